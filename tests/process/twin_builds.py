#!/usr/bin/env python3
"""The translated engine and run_handlers agree on images where they once
parted: each case runs through both, each in a fresh folder, and both must
write the same bytes to both streams, leave the same files and end with the
same status, which is also the one the case expects.

usage: twin_builds.py RUN RUN_HANDLERS TNCASM
"""
import itertools
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from casekit import internal_error_report, run_cases  # noqa: E402

RUN, HANDLERS, TNCASM = (os.path.abspath(a) for a in sys.argv[1:4])
ENV = {"PATH": "/usr/bin:/bin"}
FOLDERS = itertools.count()


def folder_state(work):
    """Every file under `work` with its bytes, the program's own left out."""
    state = {}
    for base, _, names in os.walk(work):
        for name in names:
            if name in ("PROG.TNC", "prog.tas"):
                continue
            path = os.path.join(base, name)
            with open(path, "rb") as f:
                state[os.path.relpath(path, work)] = f.read()
    return state


def run_both(root, source, files):
    """Runs the source's image through both engines, each in a new folder
    holding `files` (name: bytes); (status, stdout, stderr, files after),
    once both have given the same."""
    results = []
    for engine in (RUN, HANDLERS):
        work = os.path.join(root, "%d" % next(FOLDERS))
        os.mkdir(work)
        for name, data in files.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        with open(os.path.join(work, "prog.tas"), "w") as f:
            f.write(source)
        made = subprocess.run([TNCASM, "prog.tas", "-o", "PROG.TNC"], cwd=work, capture_output=True, text=True)
        if made.returncode != 0:
            raise AssertionError("does not assemble: %s\n%s" % (made.stderr.strip(), source))
        p = subprocess.run([engine, "-NOCOPYRIGHT", "PROG.TNC"], cwd=work, stdin=subprocess.DEVNULL,
                           capture_output=True, timeout=20, env=ENV)
        results.append((p.returncode, p.stdout, p.stderr, folder_state(work)))
    if results[0] != results[1]:
        raise AssertionError("the builds differ on\n%s\n  run          %r\n  run_handlers %r"
                             % (source, results[0], results[1]))
    return results[0]


def expect(root, source, status, stdout, stderr=b""):
    got = run_both(root, source, {})
    if got[:3] != (status, stdout, stderr):
        raise AssertionError("on\n%s\n  got    %r\n  wanted %r" % (source, got[:3], (status, stdout, stderr)))


# ---------------------------------------------------------------- subscripts

# A target's subscript is a value in 0..32767, truncated: 32767.5 and 32768
# are damaged references (an internal error), as is anything below 0
# (-1e-30, -0.5), while -0 and 0.999 address element 0. Probed on each kind
# of one-dimensional array with the upper bound 32767, where the subscript
# test and the bound test meet.
ARRAYS = [("A", "single(32767)", "1"), ("A", "integer(32767)", "1"), ("A$", "string*1(32767)", '"1"')]
ACCEPTED = [("32767", 32767), ("0.999", 0), ("-0.0", 0), ("I", 32767)]
REFUSED = ["32767.5", "32768", "-1e-30", "-0.5", "I + 0.5"]


def target_subscripts(root):
    for name, kind, value in ARRAYS:
        head = ".var %s %s\n.var I integer\n10 LET I = 32767\n" % (name, kind)
        for probe, element in ACCEPTED:
            expect(root, head + "20 LET %s(%s) = %s\n30 PRINT %s(%d), nl\n" % (name, probe, value, name, element),
                   0, b"1\r\n")
        for probe in REFUSED:
            expect(root, head + '15 PRINT "before", nl\n20 LET %s(%s) = %s\n30 PRINT "stored", nl\n'
                   % (name, probe, value), 1, b"before\r\n\a", internal_error_report("R_VAL", 331, 20))


# ---------------------------------------------------------------- references

# Run program writes its status into the variable that the last assignment
# named. An assignment whose subscript fails (trapped, RESUME NEXT) has
# named its variable but not yet its subscript: the element is the one of
# the reference before, also across a failed assignment to a scalar.
def status_after_failed_assignment(root):
    tail = ("40 EXEC \"false\", \"\"\n50 PRINT B(0), B(3), nl\n60 END\n"
            "trap:\n70 RESUMENEXT\n")
    head = ".var A single(5)\n.var B single(5)\n.var X single\n.var Z single\n10 ONERROR trap\n20 LET A(3) = 7\n"
    for between in ["", "25 LET X = 1 / Z\n", "25 LET X = 2\n"]:
        expect(root, head + between + "30 LET B(1 / Z) = 2\n" + tail, 0, b"01\r\n")


# ---------------------------------------------------------------- lines

# Control that leaves the code (falling off its end, or jumping, returning
# or leaving a loop to an offset with no statement there) is an internal
# error that names the line of the statement that sent it there.
OFF_THE_END = [
    ("10 BEEP 0\n20 LET X = 1\n", 20),
    ("10 BEEP 0\n20 GOTO @65535\n", 20),
    ("10 BEEP 0\n20 JZ X, @65534\n", 20),
    ("10 GOTO start\nsub:\n20 RETURN\nstart:\n30 BEEP 0\n40 GOSUB sub\n", 20),
    ("10 BEEP 0\n20 FOR I, 1, 1, 1\nhead:\n30 NEXT @65535\n40 GOTO head\n", 30),
    ("10 BEEP 0\n20 PRINT X, nl\n", 20),
]


def lines_off_the_end(root):
    for body, line in OFF_THE_END:
        expect(root, ".noend\n.var X single\n.var I integer\n" + body, 1,
               (b"0\r\n" if "PRINT" in body else b"") + b"\a", internal_error_report("RUN", 398, line))


# ---------------------------------------------------------------- damaged

# Damaged images read what an element reading leaves behind nowhere: a read
# of an array with fewer subscripts than it has dimensions takes 0 for the
# missing ones, a text where a number is wanted is 0, a number where a text
# is wanted is the empty text (so KILL removes nothing).
def damaged_reads(root):
    head = ".var A single(5)\n.var B single(5, 5)\n.var N$ string*10\n10 LET A(4) = 9\n11 LET B(2, 3) = 8\n"
    expect(root, head + "20 PRINT A(4), B(2, 3), nl\n30 PRINT rpn(0, 0: svar 0 A, end), "
           "rpn(0, 0: int 2, svar 1 B, end), nl\n", 0, b"98\r\n00\r\n")
    expect(root, head + '20 LET N$ = "12"\n30 PRINT VAL(N$) + 1, nl\n40 PRINT rpn(0, 0: const "X", end), nl\n',
           0, b"13\r\n0\r\n")
    got = run_both(root, '.var N$ string*10\n10 LET N$ = "VICTIM"\n20 KILL rpn(1, 0: int 5, end)\n',
                   {"VICTIM": b"kept"})
    if got[0] != 1 or got[3] != {"VICTIM": b"kept"}:
        raise AssertionError("KILL of a number: %r" % (got,))


def main():
    return run_cases([target_subscripts, status_after_failed_assignment, lines_off_the_end, damaged_reads],
                     "twin-")


if __name__ == "__main__":
    sys.exit(main())
