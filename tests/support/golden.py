#!/usr/bin/env python3
"""Golden program tests: assemble a .tas program, run it, compare its output.

    golden.py --run RUN --tncasm TNCASM [--tncc TNCC] [--update [--agree RUN2]] TEST.tas|TEST.bas...

For tests/programs/<group>/<name>.tas the files beside it are

    <name>.stdout  <name>.stderr  <name>.status   expected output and exit status (required)
    <name>.keys     the keys: standard input reads this file (else /dev/null)
    <name>.args     one line, the words after `run` separated by blanks; PROG.TNC
                    names the image (default: -NOCOPYRIGHT PROG.TNC)
    <name>.before/  a tree copied into the working folder before the run; each
                    X.tas in it is assembled there into X.TNC (the .tas stays),
                    so that a program can start another one
    <name>.after/   when present, the working folder after the run (without
                    PROG.TNC) must equal it: the same names and the same bytes

A TEST.bas is a BASIC program, compiled by TNCC instead (its
expectations are named as a .tas test's). Each test runs in a fresh temporary folder that holds PROG.TNC, with that
folder as the current directory and as drive D: (RUN_DRIVES=D=<folder>,
RUN_DRIVE=D, so the image echoes as D:\\PROG.TNC), no other RUN_* variables,
LC_ALL=C.UTF-8, and a timeout of 20 seconds. Output is compared byte for byte.

On a mismatch the differences are shown with control bytes made visible, the
actual results are written beside the test as <name>.stdout.actual,
<name>.stderr.actual, <name>.status.actual (and <name>.after.actual/), and
the exit status is 1. With --update the expected files are written instead;
with --agree RUN2 as well, only for the tests that RUN2 runs alike (the same
output, status and files), and the others fail.
"""

import argparse
import difflib
import os
import shutil
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 20
DEFAULT_ARGS = ["-NOCOPYRIGHT", "PROG.TNC"]
IMAGE_NAME = "PROG.TNC"


def visible(data):
    """Bytes as text lines, with CR, LF, ESC and other control bytes spelled out."""
    out = []
    for byte in data:
        if byte == 0x0A:
            out.append("\\n\n")
        elif byte == 0x0D:
            out.append("\\r")
        elif byte == 0x09:
            out.append("\\t")
        elif byte == 0x5C:
            out.append("\\\\")
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append("\\x%02x" % byte)
    return "".join(out).splitlines(keepends=True)


def show_diff(what, expected, actual):
    lines = difflib.unified_diff(visible(expected), visible(actual),
                                 "expected " + what, "actual " + what, lineterm="")
    for line in lines:
        sys.stdout.write(line if line.endswith("\n") else line + "\n")


def read_tree(root):
    """Relative path -> bytes (None for a directory) of everything under root."""
    tree = {}
    for folder, dirs, files in os.walk(root):
        for name in dirs:
            tree[os.path.relpath(os.path.join(folder, name), root)] = None
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as handle:
                tree[os.path.relpath(path, root)] = handle.read()
    return tree


def copy_tree(source, destination):
    shutil.copytree(source, destination, dirs_exist_ok=True, symlinks=True)


def replace_tree(source, destination, skip=()):
    if os.path.isdir(destination):
        shutil.rmtree(destination)
    shutil.copytree(source, destination, symlinks=True,
                    ignore=lambda folder, names: [n for n in names
                                                  if folder == source and n in skip])


def read_file(path):
    with open(path, "rb") as handle:
        return handle.read()


def write_file(path, data):
    with open(path, "wb") as handle:
        handle.write(data)


def remove(path):
    if os.path.isdir(path):
        shutil.rmtree(path)
    elif os.path.exists(path):
        os.remove(path)


def engine_environment(folder):
    env = {key: value for key, value in os.environ.items() if not key.startswith("RUN_")}
    env["RUN_DRIVES"] = "D=" + folder
    env["RUN_DRIVE"] = "D"
    env["LC_ALL"] = "C.UTF-8"
    return env


def run_in(folder, test, base, name, engine, tncasm, tncc=None):
    """Runs the test's program with `engine` in `folder`: its stdout, stderr and
    status, or None when the program does not assemble."""
    if os.path.isdir(base + ".before"):
        copy_tree(base + ".before", folder)
        for root, _, files in os.walk(folder):
            for source in sorted(f for f in files if f.endswith(".tas")):
                made = subprocess.run([tncasm, os.path.join(root, source), "-o",
                                       os.path.join(root, source[:-len(".tas")] + ".TNC")],
                                      capture_output=True)
                if made.returncode != 0:
                    print("FAIL %s: tncasm failed on %s\n%s" % (name, source, made.stderr.decode(errors="replace")))
                    return None
    image = os.path.join(folder, IMAGE_NAME)
    tool = tncc if test.endswith(".bas") else tncasm
    assembled = subprocess.run([tool, test, "-o", image], capture_output=True)
    if assembled.returncode != 0:
        print("FAIL %s: %s failed\n%s" % (name, os.path.basename(tool), assembled.stderr.decode(errors="replace")))
        return None

    args = DEFAULT_ARGS
    if os.path.exists(base + ".args"):
        args = read_file(base + ".args").decode().split()
    # The keys come from the file itself, so that they are all there from
    # the start: a pipe filled after the start would race with the
    # engine's first look at the keyboard.
    keys = open(base + ".keys", "rb") if os.path.exists(base + ".keys") else subprocess.DEVNULL
    try:
        finished = subprocess.run([engine] + args, cwd=folder, env=engine_environment(folder),
                                  stdin=keys, capture_output=True, timeout=TIMEOUT_SECONDS)
        stdout, stderr, status = finished.stdout, finished.stderr, str(finished.returncode)
    except subprocess.TimeoutExpired as expired:
        stdout, stderr, status = expired.stdout or b"", expired.stderr or b"", "timeout"
    finally:
        if keys is not subprocess.DEVNULL:
            keys.close()
    return {"stdout": stdout, "stderr": stderr, "status": (status + "\n").encode()}


def agrees(folder, actual, test, base, name, twin, tncasm, tncc=None):
    """Whether `twin` writes the same bytes, ends with the same status and
    leaves the same files as the run that gave `actual` in `folder`."""
    with tempfile.TemporaryDirectory(prefix="golden-") as other:
        other = os.path.realpath(other)
        theirs = run_in(other, test, base, name, twin, tncasm, tncc)
        if theirs is None:
            return False
        differ = [part for part in ("stdout", "stderr", "status") if actual[part] != theirs[part]]
        for part in differ:
            show_diff(part + " (%s)" % os.path.basename(twin), actual[part], theirs[part])
        tree, their_tree = read_tree(folder), read_tree(other)
        for files in (tree, their_tree):
            files.pop(IMAGE_NAME, None)
        if tree != their_tree:
            differ.append("files")
        if differ:
            print("REFUSED %s: %s differs in %s" % (name, os.path.basename(twin), ", ".join(differ)))
            return False
    return True


def run_test(test, engine, tncasm, update, twin=None, tncc=None):
    base = test[:-len(".tas")] if test.endswith(".tas") else test
    if test.endswith(".bas"):
        base = test[:-len(".bas")]
    name = os.path.relpath(base)
    expected_paths = {part: base + "." + part for part in ("stdout", "stderr", "status")}
    if not update:
        missing = [p for p in expected_paths.values() if not os.path.exists(p)]
        if missing:
            print("FAIL %s: missing %s (run with --update to create)" % (name, ", ".join(missing)))
            return False

    with tempfile.TemporaryDirectory(prefix="golden-") as folder:
        folder = os.path.realpath(folder)
        actual = run_in(folder, test, base, name, engine, tncasm, tncc)
        if actual is None:
            return False
        if update and twin is not None and not agrees(folder, actual, test, base, name, twin, tncasm, tncc):
            return False

        after = base + ".after"
        after_actual = after + ".actual"
        if update:
            for part, path in expected_paths.items():
                write_file(path, actual[part])
            if os.path.isdir(after):
                replace_tree(folder, after, skip=(IMAGE_NAME,))
            for part in actual:
                remove(base + "." + part + ".actual")
            remove(after_actual)
            print("UPDATED %s" % name)
            return True

        failed = []
        for part in ("stdout", "stderr"):
            expected = read_file(expected_paths[part])
            if expected != actual[part]:
                failed.append(part)
                show_diff(part, expected, actual[part])
        expected_status = read_file(expected_paths["status"]).decode(errors="replace").strip()
        status = actual["status"].decode().strip()
        if expected_status != status:
            failed.append("status")
            print("status: expected %s, actual %s" % (expected_status, status))
        if os.path.isdir(after):
            tree = read_tree(folder)
            tree.pop(IMAGE_NAME, None)
            wanted = read_tree(after)
            if tree != wanted:
                failed.append("after")
                for path in sorted(set(tree) | set(wanted)):
                    if path not in tree:
                        print("after: missing %s" % path)
                    elif path not in wanted:
                        print("after: unexpected %s" % path)
                    elif tree[path] != wanted[path]:
                        if tree[path] is None or wanted[path] is None:
                            print("after: %s is a %s, expected a %s" % (
                                path, "folder" if tree[path] is None else "file",
                                "folder" if wanted[path] is None else "file"))
                        else:
                            show_diff(path, wanted[path], tree[path])
                replace_tree(folder, after_actual, skip=(IMAGE_NAME,))
            else:
                remove(after_actual)

        for part in actual:
            if part in failed:
                write_file(base + "." + part + ".actual", actual[part])
            else:
                remove(base + "." + part + ".actual")
        if failed:
            print("FAIL %s: %s differ%s" % (name, ", ".join(failed), "s" if len(failed) == 1 else ""))
            return False
        return True


def main():
    parser = argparse.ArgumentParser(description="Run golden program tests.")
    parser.add_argument("--run", required=True, help="the engine executable")
    parser.add_argument("--tncasm", required=True, help="the assembler executable")
    parser.add_argument("--tncc", help="the BASIC compiler, for TEST.bas")
    parser.add_argument("--update", action="store_true", help="write the expected files instead of comparing")
    parser.add_argument("--agree", metavar="RUN2",
                        help="with --update: write nothing for a test that this second engine runs differently")
    parser.add_argument("tests", nargs="+", metavar="TEST.tas")
    options = parser.parse_args()
    engine = os.path.abspath(options.run)
    tncasm = os.path.abspath(options.tncasm)
    twin = os.path.abspath(options.agree) if options.agree else None
    failures = 0
    for test in options.tests:
        tncc = os.path.abspath(options.tncc) if options.tncc else None
        if test.endswith(".bas") and tncc is None:
            parser.error("a .bas test needs --tncc")
        if not run_test(os.path.abspath(test), engine, tncasm, options.update, twin, tncc):
            failures += 1
    if len(options.tests) > 1:
        print("%d passed, %d failed" % (len(options.tests) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
