#!/usr/bin/env python3
"""Every .tas under the given folders assembles, disassembles and reassembles
to the same bytes.

    round_trip.py --tncasm A --tncdis D DIR...

A file whose first line contains `; damaged` is only checked for tncdis
ending normally on its image (warnings allowed).
"""

import argparse
import os
import subprocess
import sys
import tempfile


def sources(folders):
    for folder in folders:
        for root, dirs, files in os.walk(folder):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(".tas"):
                    yield os.path.join(root, name)


def check(source, tncasm, tncdis, work):
    with open(source, "rb") as handle:
        damaged = b"; damaged" in handle.readline()
    first = os.path.join(work, "first.TNC")
    second = os.path.join(work, "second.TNC")
    text = os.path.join(work, "text.tas")
    done = subprocess.run([tncasm, source, "-o", first], capture_output=True)
    if done.returncode != 0:
        return "does not assemble:\n" + done.stderr.decode(errors="replace")
    done = subprocess.run([tncdis, first], capture_output=True, timeout=60)
    if done.returncode != 0:
        return "tncdis ended with status %d:\n%s" % (done.returncode, done.stderr.decode(errors="replace"))
    if damaged:
        return None
    with open(text, "wb") as handle:
        handle.write(done.stdout)
    done = subprocess.run([tncasm, text, "-o", second], capture_output=True)
    if done.returncode != 0:
        return "the disassembly does not assemble:\n" + done.stderr.decode(errors="replace")
    with open(first, "rb") as a, open(second, "rb") as b:
        one, two = a.read(), b.read()
    if one != two:
        at = next((i for i in range(min(len(one), len(two))) if one[i] != two[i]), min(len(one), len(two)))
        return "the reassembled image differs from offset %d (%d and %d bytes)" % (at, len(one), len(two))
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tncasm", required=True)
    parser.add_argument("--tncdis", required=True)
    parser.add_argument("folders", nargs="+", metavar="DIR")
    options = parser.parse_args()
    passed = failed = 0
    with tempfile.TemporaryDirectory(prefix="round-trip-") as work:
        for source in sources(options.folders):
            problem = check(source, options.tncasm, options.tncdis, work)
            if problem:
                failed += 1
                print("FAIL %s: %s" % (source, problem))
            else:
                passed += 1
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
