#!/usr/bin/env bash
# Workloads of the engine against peer interpreters and C, side by side.
#
#   bench/run.sh [--quick] [--reps R] [--workloads w1,w2,w4]
#                [--impls run,brandy,yabasic,bwbasic,lua5.4,luajit,c]
#                [--no-install]
#
# Each repetition runs every selected implementation once, in a rotating
# order, so that a slow phase of the machine hits them all alike. Every run's
# output is checked against the checksum recorded below for that
# implementation and N; the table shows the median wall time and its ratio
# to the engine's. bwbasic is far slower than the rest: it runs a fiftieth
# of N and its time is scaled up to the full N (the work is linear in N).
# Peers that are missing are installed with apt-get unless --no-install.
# Exit status 1 when a checksum is wrong or an implementation fails.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/lib.sh"
src=$here/workloads

reps=5
quick=0
install=1
workloads=(w1 w2 w4)
impls=(run c brandy yabasic bwbasic lua5.4 luajit)
while (($#)); do
    case $1 in
    --quick) quick=1 ;;
    --reps) reps=$2; shift ;;
    --workloads) IFS=, read -r -a workloads <<<"$2"; shift ;;
    --impls) IFS=, read -r -a impls <<<"$2"; shift ;;
    --no-install) install=0 ;;
    -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) die "unknown option $1 (see --help)" ;;
    esac
    shift
done

declare -A file=([w1]=w1_loop [w2]=w2_sieve [w4]=w4_gosub)
declare -A title=([w1]="W1 loop" [w2]="W2 sieve" [w4]="W4 gosub")
if ((quick)); then
    declare -A full_n=([w1]=1000000 [w2]=50 [w4]=500000)
else
    declare -A full_n=([w1]=15000000 [w2]=500 [w4]=10000000)
fi
declare -A divisor=([bwbasic]=50)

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
)

# Debian package of each peer's command.
declare -A package=([brandy]=brandy [yabasic]=yabasic [bwbasic]=bwbasic [lua5.4]=lua5.4 [luajit]=luajit [c]=gcc)
declare -A command=([brandy]=brandy [yabasic]=yabasic [bwbasic]=bwbasic [lua5.4]=lua5.4 [luajit]=luajit [c]=cc)

apt_updated=0
ensure() {
    local impl=$1
    [[ $impl == run ]] && return 0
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

# Prints the command line (one word a line) that runs workload W with N.
invocation() {
    local impl=$1 w=$2 n=$3
    case $impl in
    run) printf '%s\n' "$RUN_BIN" -NOCOPYRIGHT "$BENCH_OUT/${file[$w]}.TNC" "$n" ;;
    c) printf '%s\n' "$BENCH_OUT/${file[$w]}" "$n" ;;
    # This build draws PRINT on an emulated screen: the programs spool to stdout.
    brandy) printf '%s\n' env SDL_VIDEODRIVER=dummy brandy -quit "$src/${file[$w]}.bbc" "$n" ;;
    yabasic) printf '%s\n' yabasic "$src/${file[$w]}.yab" "$n" ;;
    # bwbasic takes no program arguments: N comes through the environment.
    bwbasic) printf '%s\n' env BENCH_N="$n" bwbasic "$src/${file[$w]}.bas" ;;
    lua5.4 | luajit) printf '%s\n' "$impl" "$src/${file[$w]}.lua" "$n" ;;
    esac
}

checksum() { awk 'NF { $1 = $1; line = $0 } END { print line }' "$1" | tr -d '\r'; }

# --- preparation ------------------------------------------------------------
need_engine=0
for impl in "${impls[@]}"; do
    case $impl in run | c | brandy | yabasic | bwbasic | lua5.4 | luajit) ;;
    *) die "unknown implementation $impl" ;; esac
    [[ $impl == run ]] && need_engine=1
done
for w in "${workloads[@]}"; do [[ -n ${file[$w]:-} ]] || die "unknown workload $w"; done
if ((need_engine)); then
    build_engine
    for w in "${workloads[@]}"; do assemble "$src/${file[$w]}.tas" "${file[$w]}" >/dev/null; done
fi
active=()
for impl in "${impls[@]}"; do
    if ensure "$impl"; then active+=("$impl"); else progress "skipping $impl: ${command[$impl]} is not available"; fi
done
if [[ " ${active[*]} " == *" c "* ]]; then
    for w in "${workloads[@]}"; do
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
            [[ ${status[$impl:$w]:-} == FAIL ]] && continue
            n=$((full_n[$w] / ${divisor[$impl]:-1}))
            nrun[$impl:$w]=$n
            mapfile -t argv < <(invocation "$impl" "$w" "$n")
            t0=$(now_us)
            rc=0
            "${argv[@]}" </dev/null >"$out.stdout" 2>"$out.stderr" || rc=$?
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
printf '\n%-9s %-8s %10s %11s %9s  %s\n' workload impl N "median s" "vs run" note
for w in "${workloads[@]}"; do
    base=""
    if [[ -n ${times[run:$w]:-} ]]; then
        # shellcheck disable=SC2086
        base=$(median ${times[run:$w]})
    fi
    for impl in "${active[@]}"; do
        note=${status[$impl:$w]:-}
        if [[ $note == FAIL ]]; then
            printf '%-9s %-8s %10s %11s %9s  %s\n' "$w" "$impl" "${nrun[$impl:$w]:-}" - - FAIL
            continue
        fi
        # shellcheck disable=SC2086
        med=$(median ${times[$impl:$w]})
        scale=${divisor[$impl]:-1}
        ((scale > 1)) && note="ran N/$scale, time x$scale${note:+; $note}"
        awk -v w="$w" -v i="$impl" -v n="${nrun[$impl:$w]}" -v m="$med" -v s="$scale" \
            -v b="$base" -v note="$note" 'BEGIN {
            t = m * s
            ratio = b == "" ? "-" : sprintf("%.2f", t / b)
            printf "%-9s %-8s %10d %11.3f %9s  %s\n", w, i, n, t, ratio, note }'
    done
done
exit "$failed"
