#!/bin/sh
# Rewrites the expected output of every golden program test (or of the tests
# named) from the dev build's run_handlers, the engine that runs every
# statement through its handler; a test that run (the translated engine)
# runs differently is refused and keeps its expectations. Review the result
# with git diff.
#   tests/support/update-golden.sh [TEST.tas...]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/dev}
cmake --build "$build" --target run run_handlers tncasm
if [ $# -eq 0 ]; then
    set -- $(find "$root/tests/programs" -name '*.tas' -not -path '*.before/*' | sort)
fi
exec python3 "$root/tests/support/golden.py" --run "$build/engine-en/run_handlers" \
    --agree "$build/engine-en/run" --tncasm "$build/tncasm" --update "$@"
