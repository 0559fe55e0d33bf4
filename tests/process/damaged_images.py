#!/usr/bin/env python3
"""Damaged images never crash the engine.

Assembles every golden program, then runs the engine on copies with bytes
changed, cut or added (a fixed seed, so a failure repeats). Each run must end
by itself with status 0 or 1 and without a signal or a sanitizer report.

A run still going after a second may be a program that the damage turned
into an endless loop, or a hang in the engine. The image then runs again
with -CTRLCHK, which looks for Ctrl-C before every statement, and gets a
Ctrl-C after a second: a program's loop (or a wait for keys) ends at once
with the break, "^C" and status 0; an engine stuck inside one statement
never looks and is a failure.
usage: damaged_images.py RUN TNCASM PROGRAMS_DIR [MUTATIONS_PER_IMAGE]
"""
import glob
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

RUN, TNCASM, PROGRAMS = (os.path.abspath(a) for a in sys.argv[1:4])
PER_IMAGE = int(sys.argv[4]) if len(sys.argv) > 4 else 12


def mutate(data, rng):
    data = bytearray(data)
    kind = rng.randrange(4)
    if kind == 0 and data:  # change a few bytes
        for _ in range(rng.randint(1, 4)):
            data[rng.randrange(len(data))] = rng.randrange(256)
    elif kind == 1 and len(data) > 1:  # cut the file
        del data[rng.randrange(1, len(data)):]
    elif kind == 2 and len(data) > 3:  # a section end word or S goes wrong
        at = rng.choice([1, 2])
        data[at] = rng.randrange(256)
    else:  # bytes added or removed in the middle
        at = rng.randrange(len(data) + 1)
        if rng.random() < 0.5:
            data[at:at] = bytes(rng.randrange(256) for _ in range(rng.randint(1, 8)))
        else:
            del data[at:at + rng.randint(1, 8)]
    return bytes(data)


ENV = {"PATH": "/usr/bin:/bin", "RUN_PRINTER": os.devnull}


def breaks_off(work):
    """The image in work runs with -CTRLCHK and gets a Ctrl-C after a second:
    None when it ends with the break, else what it did instead."""
    p = subprocess.Popen([RUN, "-NOCOPYRIGHT", "-CTRLCHK", "PROG.TNC"], cwd=work, env=ENV,
                         stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    time.sleep(1)
    try:
        p.stdin.write(b"\x03")
        p.stdin.flush()
    except BrokenPipeError:
        pass
    try:
        _, err = p.communicate(timeout=5)
    except subprocess.TimeoutExpired:
        p.kill()
        p.communicate()
        return "still running after Ctrl-C: a hang in the engine"
    if p.returncode == 0 and err.endswith(b"^C\r\n"):
        return None
    # Ended by itself before the break: the first run was only slow (a
    # loaded machine, a sanitizer build), not stuck. It still may not crash.
    report = err.decode("latin-1")
    if p.returncode in (0, 1) and "Sanitizer" not in report and "runtime error" not in report:
        return None
    return "ended with status %d before the break:\n%s" % (p.returncode, report[-2000:])


def main():
    rng = random.Random(1987)
    work = tempfile.mkdtemp(prefix="damaged-")
    # The images delete and rename files by name: a damaged name must not
    # reach anything outside the work folder, which is the whole of C:.
    ENV["RUN_DRIVES"] = "C=" + work
    failures = 0
    runs = 0
    try:
        sources = sorted(glob.glob(os.path.join(PROGRAMS, "**", "*.tas"), recursive=True))
        for source in sources:
            image = os.path.join(work, "ORIG.TNC")
            if subprocess.run([TNCASM, source, "-o", image], capture_output=True).returncode != 0:
                continue
            with open(image, "rb") as f:
                original = f.read()
            for _ in range(PER_IMAGE):
                with open(os.path.join(work, "PROG.TNC"), "wb") as f:
                    f.write(mutate(original, rng))
                runs += 1
                try:
                    p = subprocess.run([RUN, "-NOCOPYRIGHT", "PROG.TNC"], cwd=work, stdin=subprocess.DEVNULL,
                                       capture_output=True, timeout=1, env=ENV)
                    report = p.stderr.decode("latin-1")
                    failed = p.returncode not in (0, 1) or "Sanitizer" in report or "runtime error" in report
                    status = p.returncode
                except subprocess.TimeoutExpired:
                    report = breaks_off(work)
                    failed = report is not None
                    status = -1
                if failed:
                    failures += 1
                    keep = os.path.join(tempfile.gettempdir(), "damaged-%d.TNC" % failures)
                    shutil.copy(os.path.join(work, "PROG.TNC"), keep)
                    print("FAIL %s: status %d, kept as %s\n%s" % (os.path.relpath(source, PROGRAMS), status,
                                                                  keep, report[-2000:]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d passed, %d failed" % (runs - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
