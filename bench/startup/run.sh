#!/usr/bin/env bash
# Start-up cost of the engine: `run -NOCOPYRIGHT END.TNC` (one END
# statement) against a C program that only returns 0, started alternately.
# Prints the median wall time of each, their ratio (target: at most 1.5)
# and the engine's maximum resident set size (target: below 4 MB).
#
#   bench/startup/run.sh [RUNS]      (default 300 starts of each)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../lib.sh"

runs=${1:-300}
build_engine
image=$(assemble "$here/end.tas" END)
cc -O2 -o "$BENCH_OUT/exit0" "$here/exit0.c"
cc -O2 -o "$BENCH_OUT/spawn" "$here/spawn.c"

# A failing start would be timed as a fast one: check it first.
"$RUN_BIN" -NOCOPYRIGHT "$image" || die "run -NOCOPYRIGHT END.TNC failed"

progress "timing $runs starts of each"
cd "$BENCH_OUT"
result=$("$BENCH_OUT/spawn" "$runs" "$RUN_BIN" -NOCOPYRIGHT END.TNC -- "$BENCH_OUT/exit0")
read -r _ run_us run_min run_rss <<<"$(sed -n 1p <<<"$result")"
read -r _ c_us c_min c_rss <<<"$(sed -n 2p <<<"$result")"

time_rss=""
if [[ -x /usr/bin/time ]]; then
    time_rss=$(/usr/bin/time -f %M "$RUN_BIN" -NOCOPYRIGHT END.TNC 2>&1 >/dev/null | tail -1)
fi

awk -v ru="$run_us" -v rm="$run_min" -v rr="$run_rss" -v cu="$c_us" -v cm="$c_min" \
    -v cr="$c_rss" -v tr="$time_rss" -v n="$runs" 'BEGIN {
    ratio = ru / cu
    printf "start-up, %d starts each, alternating\n", n
    printf "%-12s %12s %12s %14s\n", "program", "median ms", "min ms", "max RSS KiB"
    printf "%-12s %12.3f %12.3f %14d\n", "run END.TNC", ru / 1000, rm / 1000, rr
    printf "%-12s %12.3f %12.3f %14d\n", "C exit0", cu / 1000, cm / 1000, cr
    printf "ratio run/C: %.3f (target <= 1.5: %s)\n", ratio, ratio <= 1.5 ? "met" : "NOT met"
    printf "max RSS of run: %d KiB (target < 4096: %s)", rr, rr < 4096 ? "met" : "NOT met"
    if (tr != "") printf "; /usr/bin/time -f %%M says %s KiB", tr
    printf "\n"
}'
