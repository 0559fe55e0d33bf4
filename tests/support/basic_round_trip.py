#!/usr/bin/env python3
"""Every program image the tests, the examples and the fuzz seeds hold goes
to BASIC and back: `tncdis --basic P.TNC | tncc - -o Q.TNC`, then P and Q
run as golden tests run (the same keys, arguments and starting folder) and
must give the same standard output, standard error, exit status and files.

    basic_round_trip.py --run RUN --tncasm A --tncc C --tncdis D FILE_OR_DIR...

Programs are .tas (assembled), .bas (compiled) and .TNC files. A program
with no expectations beside it runs with no keys and the default words.
The counts are printed at the end: how many compiled back to the same bytes,
how many to other bytes that behave the same, how many images tncdis
refused to write as BASIC (only damaged images may be refused: those whose
first line says `; damaged`, and raw .TNC seeds).
"""

import argparse
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import golden  # noqa: E402


def programs(paths):
    for path in paths:
        if os.path.isfile(path):
            yield path
            continue
        for root, dirs, files in os.walk(path):
            dirs[:] = sorted(d for d in dirs if not d.endswith((".before", ".after", ".actual")))
            for name in sorted(files):
                if name.endswith((".tas", ".bas", ".TNC")):
                    yield os.path.join(root, name)


def build(program, tools, image):
    if program.endswith(".TNC"):
        with open(program, "rb") as source, open(image, "wb") as target:
            target.write(source.read())
        return None
    tool = tools.tncc if program.endswith(".bas") else tools.tncasm
    done = subprocess.run([tool, program, "-o", image], capture_output=True)
    return None if done.returncode == 0 else done.stderr.decode(errors="replace")


def run(program, tools, image_bytes):
    """Runs an image as the golden test of `program` would: (stdout, stderr, status, files)."""
    base = os.path.splitext(program)[0]
    with tempfile.TemporaryDirectory(prefix="basic-trip-") as folder:
        folder = os.path.realpath(folder)
        if os.path.isdir(base + ".before"):
            golden.copy_tree(base + ".before", folder)
            for root, _, files in os.walk(folder):
                for source in sorted(f for f in files if f.endswith(".tas")):
                    subprocess.run([tools.tncasm, os.path.join(root, source), "-o",
                                    os.path.join(root, source[:-len(".tas")] + ".TNC")], capture_output=True)
        golden.write_file(os.path.join(folder, golden.IMAGE_NAME), image_bytes)
        args = golden.DEFAULT_ARGS
        if os.path.exists(base + ".args"):
            args = golden.read_file(base + ".args").decode().split()
        keys = open(base + ".keys", "rb") if os.path.exists(base + ".keys") else subprocess.DEVNULL
        try:
            done = subprocess.run([tools.run] + args, cwd=folder, env=golden.engine_environment(folder),
                                  stdin=keys, capture_output=True, timeout=golden.TIMEOUT_SECONDS)
            result = (done.stdout, done.stderr, str(done.returncode))
        except subprocess.TimeoutExpired as expired:
            result = (expired.stdout or b"", expired.stderr or b"", "timeout")
        finally:
            if keys is not subprocess.DEVNULL:
                keys.close()
        tree = golden.read_tree(folder)
        tree.pop(golden.IMAGE_NAME, None)
        return result + (tree,)


def damaged(program):
    if program.endswith(".TNC"):
        return True
    with open(program, "rb") as handle:
        return b"; damaged" in handle.readline()


def check(program, tools, work, counts):
    """None when the round trip holds, else what went wrong."""
    first = os.path.join(work, "P.TNC")
    second = os.path.join(work, "Q.TNC")
    error = build(program, tools, first)
    if error is not None:
        counts["skipped"] += 1
        return None  # not a program of its own (a failing-assembly fixture)
    decompiled = subprocess.run([tools.tncdis, "--basic", "--encoding", "utf-8", first], capture_output=True,
                                timeout=120)
    if decompiled.returncode == 1 and b"cannot be written as BASIC" in decompiled.stderr:
        counts["refused"] += 1
        if damaged(program):
            return None
        return "tncdis refused it:\n" + decompiled.stderr.decode(errors="replace")
    if decompiled.returncode != 0:
        return "tncdis --basic ended with status %d:\n%s" % (decompiled.returncode,
                                                             decompiled.stderr.decode(errors="replace"))
    compiled = subprocess.run([tools.tncc, "-", "-o", second], input=decompiled.stdout, capture_output=True)
    if compiled.returncode != 0:
        return "the BASIC does not compile:\n%s\n%s" % (compiled.stderr.decode(errors="replace"),
                                                        decompiled.stdout.decode(errors="replace"))
    one, two = golden.read_file(first), golden.read_file(second)
    if one == two:
        counts["identical"] += 1
        return None
    ran_one, ran_two = run(program, tools, one), run(program, tools, two)
    for what, a, b in zip(("stdout", "stderr", "status", "files"), ran_one, ran_two):
        if a != b:
            return "%s differ between the image and its BASIC:\n%r\n%r\n%s" % (
                what, a, b, decompiled.stdout.decode(errors="replace"))
    counts["same behaviour"] += 1
    return None


def main():
    parser = argparse.ArgumentParser()
    for tool in ("run", "tncasm", "tncc", "tncdis"):
        parser.add_argument("--" + tool, required=True)
    parser.add_argument("paths", nargs="+")
    tools = parser.parse_args()
    counts = {"identical": 0, "same behaviour": 0, "refused": 0, "skipped": 0}
    failures = 0
    total = 0
    with tempfile.TemporaryDirectory(prefix="basic-trip-") as work:
        for program in programs(tools.paths):
            total += 1
            problem = check(program, tools, work, counts)
            if problem:
                failures += 1
                print("FAIL %s: %s" % (os.path.relpath(program), problem))
    print("%d programs: %d compile back to the same bytes, %d to other bytes that behave the same, "
          "%d refused (damaged), %d not programs" % (total, counts["identical"], counts["same behaviour"],
                                                      counts["refused"], counts["skipped"]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
