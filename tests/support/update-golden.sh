#!/bin/sh
# Rewrites the expected output of every golden program test (or of the tests
# named) from the dev build; review the result with git diff.
#   tests/support/update-golden.sh [TEST.tas...]
set -e
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD:-$root/build/dev}
cmake --build "$build" --target run tncasm
if [ $# -eq 0 ]; then
    set -- $(find "$root/tests/programs" -name '*.tas' -not -path '*.before/*' | sort)
fi
exec python3 "$root/tests/support/golden.py" --run "$build/engine-en/run" \
    --tncasm "$build/tncasm" --update "$@"
