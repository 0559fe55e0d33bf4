# Shared by the bench scripts (sourced): paths, progress, building the
# release engine, the assembler and the compiler.
#
# RUN_BIN, TNCASM and TNCC may name prebuilt binaries; then nothing is built.
# BENCH_OUT is where images and compiled peers go (default build/bench).

BENCH_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BENCH_OUT=${BENCH_OUT:-$BENCH_ROOT/build/bench}
mkdir -p "$BENCH_OUT"
export LC_ALL=C

progress() { printf '%s\n' "$*" >&2; }
die() { printf 'bench: %s\n' "$*" >&2; exit 1; }

# Microseconds since the epoch (bash 5's EPOCHREALTIME, C locale).
now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# Median of the numbers given as arguments.
median() {
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Sets RUN_BIN, TNCASM and TNCC, building the release preset when they are
# not given.
build_engine() {
    if [[ -n ${RUN_BIN:-} && -n ${TNCASM:-} && -n ${TNCC:-} ]]; then
        [[ -x $RUN_BIN && -x $TNCASM && -x $TNCC ]] || die "RUN_BIN, TNCASM or TNCC is not executable"
        return
    fi
    (
        cd "$BENCH_ROOT" || exit 1
        if [[ ! -f build/release/CMakeCache.txt ]]; then
            progress "configuring the release build"
            cmake --preset release >&2 || exit 1
        fi
        progress "building run and tncasm (release)"
        cmake --build --preset release -j"$(nproc)" --target run >&2 || exit 1
        cmake --build --preset release -j"$(nproc)" --target tncasm >&2 ||
            [[ -x build/dev/tncasm ]] || exit 1
        cmake --build --preset release -j"$(nproc)" --target tncc >&2 ||
            [[ -x build/dev/tncc ]] || exit 1
    ) || die "the release build failed"
    RUN_BIN=${RUN_BIN:-$BENCH_ROOT/build/release/run}
    if [[ -z ${TNCASM:-} ]]; then
        TNCASM=$BENCH_ROOT/build/release/tncasm
        [[ -x $TNCASM ]] || TNCASM=$BENCH_ROOT/build/dev/tncasm
    fi
    if [[ -z ${TNCC:-} ]]; then
        TNCC=$BENCH_ROOT/build/release/tncc
        [[ -x $TNCC ]] || TNCC=$BENCH_ROOT/build/dev/tncc
    fi
}

# Assembles SOURCE.tas into $BENCH_OUT/NAME.TNC and prints the image path.
assemble() {
    local source=$1 name=$2
    "$TNCASM" "$source" -o "$BENCH_OUT/$name.TNC" || die "tncasm failed on $source"
    echo "$BENCH_OUT/$name.TNC"
}

# Compiles the BASIC program SOURCE into $BENCH_OUT/NAME.TNC and prints the
# image path.
compile() {
    local source=$1 name=$2
    "$TNCC" "$source" -o "$BENCH_OUT/$name.TNC" || die "tncc failed on $source"
    echo "$BENCH_OUT/$name.TNC"
}
