#!/usr/bin/env bash
# Workloads of the engine against peer interpreters and C, side by side.
#
#   bench/run.sh [--quick] [--reps R] [--workloads w1,w2,...,w10]
#                [--impls run,run-raw,c,brandy,yabasic,bwbasic,lua5.4,luajit,luajit-joff]
#                [--callgrind] [--no-install] [--run-options 'OPTIONS']
#
# W1 loop, W2 sieve, W3 strings, W4 gosub, W5 print (to a pipe), W6 math,
# W7 records (PRINT# to a data file, INPUT# and LINE INPUT# back), W8 board
# (life on a 2-D integer array), W9 parse (lines taken apart with INSTR,
# MID$ and VAL) and W10 screen (frames of LOCATE, COLOR and Japanese text on
# a pseudo-terminal of 25 x 80, through the console adapter; run-raw is the
# engine with RUN_CONSOLE=raw, and Lua writes the bytes the adapter makes).
# An implementation runs the workloads it has a program for; the engine's
# are the .tas files (assembled) or, without one, NAME.run.bas (compiled by
# tncc). Every command runs in $BENCH_OUT/work, where W7's data file goes.
#
# Each repetition runs every selected implementation once, in a rotating
# order, so that a slow phase of the machine hits them all alike. Every run's
# output is checked against the checksum recorded below for that
# implementation and N; the table shows the median wall time and its ratio
# to the engine's. bwbasic is far slower than the rest: it runs a fiftieth
# of N and its time is scaled up to the full N (the work is linear in N);
# so does brandy on W5, with a twentieth.
# W5 prints N lines into a pipe: its checksum is cksum's of the whole output,
# and so is W10's of what the pseudo-terminal received.
# luajit-joff is luajit with its JIT compiler off (luajit -joff).
#
# --callgrind adds a second table: instructions per iteration (per pass for
# W2, per line for W5, per generation for W8, per frame for W10), counted
# by valgrind's callgrind. Each implementation runs each workload once at a
# small N and once at twice that N; the
# difference divided by N leaves out start-up and the final output.
# Peers that are missing are installed with apt-get unless --no-install.
# --run-options passes engine options to every run of the engine, e.g.
# --run-options -CTRLCHK (checksums and the table as without).
# Exit status 1 when a checksum is wrong or an implementation fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
src=$here/workloads

reps=5
quick=0
install=1
workloads=(w1 w2 w3 w4 w5 w6 w7 w8 w9 w10)
impls=(run run-raw c brandy yabasic bwbasic lua5.4 luajit luajit-joff)
callgrind=0
run_options=()
while (($#)); do
    case $1 in
    --quick) quick=1 ;;
    --reps) reps=$2; shift ;;
    --workloads) IFS=, read -r -a workloads <<<"$2"; shift ;;
    --impls) IFS=, read -r -a impls <<<"$2"; shift ;;
    --callgrind) callgrind=1 ;;
    --no-install) install=0 ;;
    --run-options) read -r -a run_options <<<"$2"; shift ;;
    -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
    esac
    shift
done

declare -A file=([w1]=w1_loop [w2]=w2_sieve [w3]=w3_strings [w4]=w4_gosub [w5]=w5_print [w6]=w6_math
                 [w7]=w7_records [w8]=w8_board [w9]=w9_parse [w10]=w10_screen)
if ((quick)); then
    declare -A full_n=([w1]=1000000 [w2]=50 [w3]=100000 [w4]=500000 [w5]=200000 [w6]=400000
                       [w7]=20000 [w8]=50 [w9]=50000 [w10]=2000)
else
    declare -A full_n=([w1]=15000000 [w2]=500 [w3]=1000000 [w4]=10000000 [w5]=2000000 [w6]=4000000
                       [w7]=200000 [w8]=500 [w9]=500000 [w10]=20000)
fi
# N under callgrind (and twice that).
declare -A callgrind_n=([w1]=100000 [w2]=4 [w3]=20000 [w4]=100000 [w5]=50000 [w6]=50000
                        [w7]=5000 [w8]=2 [w9]=5000 [w10]=500)
# A fraction of N for the slowest: by implementation, or implementation and
# workload (brandy draws every printed line on its emulated screen).
declare -A divisor=([bwbasic]=50 [brandy:w5]=20)
share() { echo "${divisor[$1:$2]:-${divisor[$1]:-1}}"; }

# Expected last output line (blanks collapsed) per implementation, workload
# and N. Singles (run, C) and doubles (the rest) give different sums.
declare -A expect=(
    [run:w1:15000000]="5.83968E+013"     [run:w1:1000000]="2.49971E+011"
    [run:w2:500]="1899 949500"           [run:w2:50]="1899 94950"
    [run:w4:10000000]="1E+007"           [run:w4:500000]="500001"
    [c:w1:15000000]="5.83968E+13"        [c:w1:1000000]="2.49971E+11"
    [c:w2:500]="1899 949500"             [c:w2:50]="1899 94950"
    [c:w4:10000000]="1E+07"              [c:w4:500000]="500001"
    [brandy:w1:15000000]="5.62499588E13" [brandy:w1:1000000]="2.4999725E11"
    [brandy:w2:500]="1899 949500"        [brandy:w2:50]="1899 94950"
    [brandy:w4:10000000]="10000000"      [brandy:w4:500000]="500001"
    [yabasic:w1:15000000]="56249958750002" [yabasic:w1:1000000]="249997250002"
    [yabasic:w2:500]="1899 949500"       [yabasic:w2:50]="1899 94950"
    [yabasic:w4:10000000]="10000000"     [yabasic:w4:500000]="500001"
    [bwbasic:w1:300000]="22499175002"    [bwbasic:w1:20000]="99945002"
    [bwbasic:w2:10]="1899 18990"         [bwbasic:w2:1]="1899 1899"
    [bwbasic:w4:200000]="200001"         [bwbasic:w4:10000]="10000"
    [lua5.4:w1:15000000]="56249958750002.0" [lua5.4:w1:1000000]="249997250002.0"
    [lua5.4:w2:500]="1899 949500"        [lua5.4:w2:50]="1899 94950"
    [lua5.4:w4:10000000]="10000000"      [lua5.4:w4:500000]="500001"
    [luajit:w1:15000000]="56249958750002" [luajit:w1:1000000]="249997250002"
    [luajit:w2:500]="1899 949500"        [luajit:w2:50]="1899 94950"
    [luajit:w4:10000000]="10000000"      [luajit:w4:500000]="500001"
    [luajit-joff:w1:15000000]="56249958750002" [luajit-joff:w1:1000000]="249997250002"
    [luajit-joff:w2:500]="1899 949500"   [luajit-joff:w2:50]="1899 94950"
    [luajit-joff:w4:10000000]="10000000" [luajit-joff:w4:500000]="500001"
    # W3: C counts the windows holding XYZ (N - 24), L the lengths and codes.
    [run:w3:1000000]="999976 1.17026E+008"   [run:w3:100000]="99976 1.17489E+007"
    [c:w3:1000000]="999976 1.17026E+08"      [c:w3:100000]="99976 1.17489E+07"
    [brandy:w3:1000000]="999976 117498850"   [brandy:w3:100000]="99976 11748866"
    [yabasic:w3:1000000]="999976 117498850"  [yabasic:w3:100000]="99976 11748866"
    [bwbasic:w3:20000]="19976 2348886"       [bwbasic:w3:2000]="1976 233830"
    [lua5.4:w3:1000000]="999976 117498850"   [lua5.4:w3:100000]="99976 11748866"
    [luajit:w3:1000000]="999976 117498850"   [luajit:w3:100000]="99976 11748866"
    [luajit-joff:w3:1000000]="999976 117498850" [luajit-joff:w3:100000]="99976 11748866"
    # W5: cksum of the whole output (CRC and bytes); each prints numbers its own way.
    [run:w5:2000000]="652904853 29844436"    [run:w5:200000]="2915304486 2192596"
    [c:w5:2000000]="2213198168 26503692"     [c:w5:200000]="366275773 1992596"
    [brandy:w5:100000]="315224383 1125930"   [brandy:w5:10000]="59857448 102596"
    [yabasic:w5:2000000]="639757894 26503692" [yabasic:w5:200000]="366275773 1992596"
    [bwbasic:w5:40000]="1212185496 552739"   [bwbasic:w5:4000]="2397777570 51405"
    [lua5.4:w5:2000000]="4225306562 23259264" [lua5.4:w5:200000]="1983810373 2125930"
    [luajit:w5:2000000]="4225306562 23259264" [luajit:w5:200000]="1983810373 2125930"
    [luajit-joff:w5:2000000]="4225306562 23259264" [luajit-joff:w5:200000]="1983810373 2125930"
    [run:w6:4000000]="2.68561E+012"          [run:w6:400000]="2.66666E+010"
    [c:w6:4000000]="2.68561E+12"             [c:w6:400000]="2.66666E+10"
    [brandy:w6:4000000]="2.666666E12"        [brandy:w6:400000]="2.66665994E10"
    [yabasic:w6:4000000]="2666665998754"     [yabasic:w6:400000]="26666599383"
    [bwbasic:w6:80000]="1066653624.9579265"  [bwbasic:w6:8000]="10665372.857538"
    [lua5.4:w6:4000000]="2666665998754"      [lua5.4:w6:400000]="26666599383"
    [luajit:w6:4000000]="2666665998754"      [luajit:w6:400000]="26666599383"
    [luajit-joff:w6:4000000]="2666665998754" [luajit-joff:w6:400000]="26666599383"
    # W7: the sum of the scores, the lines and their bytes.
    [run:w7:200000]="9.9E+006 200000 1.8689E+006" [run:w7:20000]="990000 20000 166894"
    [c:w7:200000]="9.9E+06 200000 1.8689E+06"     [c:w7:20000]="990000 20000 166894"
    [brandy:w7:200000]="9900000 200000 1868895"   [brandy:w7:20000]="990000 20000 166894"
    [yabasic:w7:200000]="9900000 200000 1868895"  [yabasic:w7:20000]="990000 20000 166894"
    [lua5.4:w7:200000]="9900000 200000 1868895"   [lua5.4:w7:20000]="990000 20000 166894"
    [luajit:w7:200000]="9900000 200000 1868895"   [luajit:w7:20000]="990000 20000 166894"
    [luajit-joff:w7:200000]="9900000 200000 1868895" [luajit-joff:w7:20000]="990000 20000 166894"
    # W8: the last population and the sum of all; the engine's board comes
    # from its RND, the others' from one small generator.
    [run:w8:500]="49 49254"          [run:w8:50]="166 13743"
    [c:w8:500]="47 54957"            [c:w8:50]="172 16987"
    [brandy:w8:500]="47 54957"       [brandy:w8:50]="172 16987"
    [yabasic:w8:500]="47 54957"      [yabasic:w8:50]="172 16987"
    [lua5.4:w8:500]="47 54957"       [lua5.4:w8:50]="172 16987"
    [luajit:w8:500]="47 54957"       [luajit:w8:50]="172 16987"
    [luajit-joff:w8:500]="47 54957"  [luajit-joff:w8:50]="172 16987"
    # W9: the sum of the item numbers and the total of price times quantity.
    [run:w9:500000]="2.4995E+009 3.72985E+007"  [run:w9:50000]="2.49953E+008 3.73115E+006"
    [c:w9:500000]="2.4995E+09 3.72985E+07"      [c:w9:50000]="2.49953E+08 3.73115E+06"
    [brandy:w9:500000]="2.49975E9 37312401"     [brandy:w9:50000]="249975000 3731151"
    [yabasic:w9:500000]="2499750000 37312401"   [yabasic:w9:50000]="249975000 3731151"
    [lua5.4:w9:500000]="2499750000 37312401"    [lua5.4:w9:50000]="249975000 3731151"
    [luajit:w9:500000]="2499750000 37312401"    [luajit:w9:50000]="249975000 3731151"
    [luajit-joff:w9:500000]="2499750000 37312401" [luajit-joff:w9:50000]="249975000 3731151"
    # W10: cksum of what the terminal received; Lua writes the adapter's
    # bytes for the frames, without the function-key line around them.
    [run:w10:20000]="2988111545 9267484"        [run:w10:2000]="2621155795 925025"
    [run-raw:w10:20000]="571957895 6872898"     [run-raw:w10:2000]="3905374707 685297"
    [lua5.4:w10:20000]="1479084860 9267185"     [lua5.4:w10:2000]="2006143938 924726"
    [luajit:w10:20000]="1479084860 9267185"     [luajit:w10:2000]="2006143938 924726"
    [luajit-joff:w10:20000]="1479084860 9267185" [luajit-joff:w10:2000]="2006143938 924726"
)

# Debian package of each peer's command.
declare -A package=([run-raw]=- [brandy]=brandy [yabasic]=yabasic [bwbasic]=bwbasic [lua5.4]=lua5.4 [luajit]=luajit
                    [luajit-joff]=luajit [c]=gcc [valgrind]=valgrind)
declare -A command=([run-raw]=run [brandy]=brandy [yabasic]=yabasic [bwbasic]=bwbasic [lua5.4]=lua5.4 [luajit]=luajit
                    [luajit-joff]=luajit [c]=cc [valgrind]=valgrind)

apt_updated=0
ensure() {
    local impl=$1
    [[ $impl == run || $impl == run-raw ]] && return 0
    command -v "${command[$impl]}" >/dev/null && return 0
    ((install)) && command -v apt-get >/dev/null || return 1
    progress "installing ${package[$impl]}"
    if ! apt-get install -y -qq "${package[$impl]}" >&2; then
        ((apt_updated)) && return 1
        apt_updated=1
        apt-get update -qq >&2 || return 1
        apt-get install -y -qq "${package[$impl]}" >&2 || return 1
    fi
    command -v "${command[$impl]}" >/dev/null
}

# The program of IMPL for workload W, or nothing when it has none.
program() {
    local impl=$1 w=$2 base=$src/${file[$w]}
    case $impl in
    run) [[ -f $base.tas || -f $base.run.bas ]] && echo "$BENCH_OUT/${file[$w]}.TNC" ;;
    run-raw) [[ $w == w10 ]] && echo "$BENCH_OUT/${file[$w]}.TNC" ;;
    c) [[ -f $base.c ]] && echo "$BENCH_OUT/${file[$w]}" ;;
    brandy) [[ -f $base.bbc ]] && echo "$base.bbc" ;;
    yabasic) [[ -f $base.yab ]] && echo "$base.yab" ;;
    bwbasic) [[ -f $base.bas ]] && echo "$base.bas" ;;
    lua5.4 | luajit | luajit-joff) [[ -f $base.lua ]] && echo "$base.lua" ;;
    esac
    return 0
}

# Prints the command line (one word a line) that runs workload W with N.
# The engine on W10 has a UTF-8 locale, so that its console adapter works.
invocation() {
    local impl=$1 w=$2 n=$3
    case $impl in
    run)
        [[ $w == w10 ]] && printf '%s\n' env LC_ALL=C.UTF-8
        printf '%s\n' "$RUN_BIN" -NOCOPYRIGHT "${run_options[@]}" "$BENCH_OUT/${file[$w]}.TNC" "$n" ;;
    run-raw)
        printf '%s\n' env LC_ALL=C.UTF-8 RUN_CONSOLE=raw "$RUN_BIN" -NOCOPYRIGHT "${run_options[@]}" \
            "$BENCH_OUT/${file[$w]}.TNC" "$n" ;;
    c) printf '%s\n' "$BENCH_OUT/${file[$w]}" "$n" ;;
    # This build draws PRINT on an emulated screen: the programs spool to stdout.
    brandy) printf '%s\n' env SDL_VIDEODRIVER=dummy brandy -quit "$src/${file[$w]}.bbc" "$n" ;;
    yabasic) printf '%s\n' yabasic "$src/${file[$w]}.yab" "$n" ;;
    # bwbasic takes no program arguments: N comes through the environment.
    bwbasic) printf '%s\n' env BENCH_N="$n" bwbasic "$src/${file[$w]}.bas" ;;
    lua5.4 | luajit) printf '%s\n' "$impl" "$src/${file[$w]}.lua" "$n" ;;
    luajit-joff) printf '%s\n' luajit -joff "$src/${file[$w]}.lua" "$n" ;;
    esac
}

checksum() { awk 'NF { $1 = $1; line = $0 } END { print line }' "$1" | tr -d '\r'; }

# Runs the command line given as arguments in $work with no input, standard
# error to $out.stderr and standard output to $out.stdout (W5's through
# cksum; W10's on a pseudo-terminal, what it received through cksum).
# Returns the command's exit status.
run_workload() {
    local w=$1
    shift
    if [[ $w == w5 ]]; then
        (cd "$work" && exec "$@") </dev/null 2>"$out.stderr" | cksum >"$out.stdout"
        return "${PIPESTATUS[0]}"
    fi
    if [[ $w == w10 ]]; then
        (cd "$work" && exec "$BENCH_OUT/pty" "$@") </dev/null 2>"$out.stderr" | cksum >"$out.stdout"
        return "${PIPESTATUS[0]}"
    fi
    (cd "$work" && exec "$@") </dev/null >"$out.stdout" 2>"$out.stderr"
}

# --- preparation ------------------------------------------------------------
need_engine=0
for impl in "${impls[@]}"; do
    case $impl in run | run-raw | c | brandy | yabasic | bwbasic | lua5.4 | luajit | luajit-joff) ;;
    *) die "unknown implementation $impl" ;; esac
    [[ $impl == run || $impl == run-raw ]] && need_engine=1
done
for w in "${workloads[@]}"; do [[ -n ${file[$w]:-} ]] || die "unknown workload $w"; done
work=$BENCH_OUT/work
mkdir -p "$work"
if ((need_engine)); then
    build_engine
    for w in "${workloads[@]}"; do
        if [[ -f $src/${file[$w]}.tas ]]; then
            assemble "$src/${file[$w]}.tas" "${file[$w]}" >/dev/null
        else
            compile "$src/${file[$w]}.run.bas" "${file[$w]}" >/dev/null
        fi
    done
fi
if [[ " ${workloads[*]} " == *" w10 "* ]]; then
    cc -O2 -o "$BENCH_OUT/pty" "$here/pty.c" -lutil || die "cc failed on pty.c"
fi
active=()
for impl in "${impls[@]}"; do
    if ensure "$impl"; then active+=("$impl"); else progress "skipping $impl: ${command[$impl]} is not available"; fi
done
if [[ " ${active[*]} " == *" c "* ]]; then
    for w in "${workloads[@]}"; do
        [[ -f $src/${file[$w]}.c ]] || continue
        cc -O2 -o "$BENCH_OUT/${file[$w]}" "$src/${file[$w]}.c" -lm || die "cc failed on ${file[$w]}.c"
    done
fi

# --- measurement --------------------------------------------------------------
failed=0
declare -A times status nrun
out=$BENCH_OUT/out
for w in "${workloads[@]}"; do
    for ((r = 1; r <= reps; r++)); do
        count=${#active[@]}
        for ((k = 0; k < count; k++)); do
            impl=${active[$(((k + r - 1) % count))]}
            [[ ${status[$impl:$w]:-} == FAIL || -z $(program "$impl" "$w") ]] && continue
            n=$((full_n[$w] / $(share "$impl" "$w")))
            nrun[$impl:$w]=$n
            mapfile -t argv < <(invocation "$impl" "$w" "$n")
            t0=$(now_us)
            rc=0
            run_workload "$w" "${argv[@]}" || rc=$?
            t1=$(now_us)
            got=$(checksum "$out.stdout")
            want=${expect[$impl:$w:$n]:-}
            seconds=$(awk -v d=$((t1 - t0)) 'BEGIN { printf "%.3f", d / 1e6 }')
            if ((rc != 0)) || [[ -n $want && $got != "$want" ]]; then
                progress "FAIL $w $impl N=$n: exit status $rc, printed '$got', expected '${want:-?}'"
                sed 's/^/    /' "$out.stderr" | tail -5 >&2
                status[$impl:$w]=FAIL
                failed=1
                continue
            fi
            [[ -z $want ]] && status[$impl:$w]="unchecked: $got"
            progress "$w rep $r/$reps $impl N=$n: ${seconds}s ($got)"
            times[$impl:$w]+="$seconds "
        done
    done
done

# --- table ----------------------------------------------------------------------
printf '\n%-9s %-12s %10s %11s %9s  %s\n' workload impl N "median s" "vs run" note
for w in "${workloads[@]}"; do
    base=""
    if [[ -n ${times[run:$w]:-} ]]; then
        # shellcheck disable=SC2086
        base=$(median ${times[run:$w]})
    fi
    for impl in "${active[@]}"; do
        [[ -n $(program "$impl" "$w") ]] || continue
        note=${status[$impl:$w]:-}
        if [[ $note == FAIL ]]; then
            printf '%-9s %-12s %10s %11s %9s  %s\n' "$w" "$impl" "${nrun[$impl:$w]:-}" - - FAIL
            continue
        fi
        # shellcheck disable=SC2086
        med=$(median ${times[$impl:$w]})
        scale=$(share "$impl" "$w")
        ((scale > 1)) && note="ran N/$scale, time x$scale${note:+; $note}"
        awk -v w="$w" -v i="$impl" -v n="${nrun[$impl:$w]}" -v m="$med" -v s="$scale" \
            -v b="$base" -v note="$note" 'BEGIN {
            t = m * s
            ratio = b == "" ? "-" : sprintf("%.2f", t / b)
            printf "%-9s %-12s %10d %11.3f %9s  %s\n", w, i, n, t, ratio, note }'
    done
done

# The console adapter's cost on W10: its time over the raw console's.
if [[ -n ${times[run:w10]:-} && -n ${times[run-raw:w10]:-} ]]; then
    # shellcheck disable=SC2086
    awk -v a="$(median ${times[run:w10]})" -v r="$(median ${times[run-raw:w10]})" \
        'BEGIN { printf "\nw10: the console adapter takes %.2f times the time of RUN_CONSOLE=raw\n", a / r }'
fi

# --- instructions per iteration -------------------------------------------------
if ((callgrind)); then
    ensure valgrind || die "--callgrind needs valgrind"
    # Instructions of one run of workload W by IMPL with N (callgrind's total).
    instructions() {
        local impl=$1 w=$2 n=$3 argv rc=0
        mapfile -t argv < <(invocation "$impl" "$w" "$n")
        # valgrind's report goes to a file: on W10 its standard error is the
        # pseudo-terminal.
        run_workload "$w" valgrind --tool=callgrind --trace-children=yes --callgrind-out-file=/dev/null \
            --log-file="$out.valgrind" "${argv[@]}" || rc=$?
        ((rc == 0)) || { progress "callgrind: $w $impl N=$n failed (status $rc)"; return 1; }
        sed -n 's/.*Collected : *\([0-9]*\).*/\1/p' "$out.valgrind" | tail -1
    }
    declare -A per
    for w in "${workloads[@]}"; do
        for impl in "${active[@]}"; do
            [[ ${status[$impl:$w]:-} == FAIL || -z $(program "$impl" "$w") ]] && continue
            n=$((callgrind_n[$w] / $(share "$impl" "$w")))
            ((n > 0)) || n=1
            progress "callgrind $w $impl N=$n and $((2 * n))"
            one=$(instructions "$impl" "$w" "$n") || continue
            two=$(instructions "$impl" "$w" $((2 * n))) || continue
            per[$impl:$w]=$(awk -v a="$one" -v b="$two" -v n="$n" 'BEGIN { printf "%.0f", (b - a) / n }')
        done
    done
    printf '\n%-9s %-12s %14s %9s\n' workload impl "instr/iter" "vs run"
    for w in "${workloads[@]}"; do
        for impl in "${active[@]}"; do
            [[ -n $(program "$impl" "$w") ]] || continue
            v=${per[$impl:$w]:-}
            [[ -n $v ]] || { printf '%-9s %-12s %14s %9s\n' "$w" "$impl" - -; continue; }
            awk -v w="$w" -v i="$impl" -v v="$v" -v b="${per[run:$w]:-}" 'BEGIN {
                ratio = b == "" || b == 0 ? "-" : sprintf("%.2f", v / b)
                printf "%-9s %-12s %14.0f %9s\n", w, i, v, ratio }'
        done
    done
fi
exit "$failed"
