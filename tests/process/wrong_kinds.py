#!/usr/bin/env python3
"""Operands of the wrong kind in a damaged image.

An expression whose kind byte says string where a statement takes a number
(or the reverse), and a reference whose type is not its variable's, would
make the engine write more bytes than the destination holds. Each is an
internal error before anything is written, never a write past the
destination; under the sanitizers no report may appear.
usage: wrong_kinds.py RUN TNCASM
"""
import os
import sys
import tempfile

from casekit import ends_with_internal_error, internal_error_report

RUN, TNCASM = (os.path.abspath(a) for a in sys.argv[1:3])

HEAD = """\
.str K "0123456789ABCDEF"
.var A single
.var I integer
.var B$ string*20
.var V single(5)
"""
TEXT = "rpn(1, 0: const K, end)"         # a 16-byte text
NUMBER = "rpn(0, 0: int 5, end)"         # a number that runs translated
SLOW_NUMBER = "rpn(0, 0: const K, un LEN, end)"  # a number read element by element

# name, statement (line 20), module, source line
CASES = [
    ("LOCATE column", "LOCATE %s, 0" % TEXT, "R_CAL", 190),
    ("LOCATE row", "LOCATE 0, %s" % TEXT, "R_CAL", 190),
    ("COLOR", "COLOR %s" % TEXT, "R_CAL", 190),
    ("SCREEN lines", "SCREEN %s, 0" % TEXT, "R_CAL", 190),
    ("SCREEN function line", "SCREEN 24, %s" % TEXT, "R_CAL", 190),
    ("JZ", "JZ %s, 3" % TEXT, "R_CAL", 190),
    ("JZ26", "JZ26 %s, 3" % TEXT, "R_CAL", 190),
    ("JZ54", "JZ54 %s, 3" % TEXT, "R_CAL", 190),
    ("ON GOTO", "ONGOTO %s, here" % TEXT, "R_CAL", 190),
    ("ON GOSUB", "ONGOSUB %s, here" % TEXT, "R_CAL", 190),
    ("FOR start", "FOR A, %s, 2, 1" % TEXT, "R_CAL", 190),
    ("FOR limit", "FOR A, 1, %s, 1" % TEXT, "R_CAL", 190),
    ("FOR step", "FOR A, 1, 2, %s" % TEXT, "R_CAL", 190),
    ("target subscript", "LET V(%s) = 1" % TEXT, "R_CAL", 190),
    ("text into a single", "LET A = %s" % TEXT, "R_CAL", 190),
    ("text into an integer", "LET I = %s" % TEXT, "R_CAL", 190),
    ("quick number into a string", "LET B$ = %s" % NUMBER, "R_CAL", 190),
    ("number into a string", "LET B$ = %s" % SLOW_NUMBER, "R_CAL", 190),
    ("single reference to an integer", "LET ref(1, I) = 1", "R_VAL", 340),
    ("string reference to a single", "LET ref(3, A) = %s" % TEXT, "R_VAL", 340),
    ("single element reference to an integer", "LET ref(2, I: 0) = 1", "R_VAL", 340),
    ("FOR single reference to an integer", "FOR ref(1, I), 1, 2, 1", "R_VAL", 340),
    ("SWAP single with integer", "SWAP A, I", "R_CMD", 1278),
    ("SWAP integer with single", "SWAP I, A", "R_CMD", 1278),
    ("find first into a single", "FINDFIRST \"*.*\", A, 0", "R_CMD", 1320),
    ("find next into an integer", "FINDNEXT I", "R_CMD", 1320),
    ("find first mask of text", "FINDFIRST \"*.*\", B$, %s" % TEXT, "R_CAL", 190),
    ("KILL of a number", "KILL %s" % NUMBER, "R_CAL", 190),
    ("NAME to a number", "NAME \"A\", %s" % NUMBER, "R_CAL", 190),
]
# SWAP with a string kind byte and two single references: raw bytes.
RAW_SWAP = "20 OP 37\n.byte 3, 1\n.word 14\n.byte 1\n.word 14\n"


def main():
    failures = 0
    cases = [(name, "20 " + statement + "\n", module, line) for name, statement, module, line in CASES]
    cases.append(("SWAP string kind on singles", RAW_SWAP, "R_CMD", 1278))
    with tempfile.TemporaryDirectory(prefix="kinds-") as work:
        for name, statement, module, line in cases:
            source = HEAD + "10 PRINT \"before\", nl\n" + statement + "here:\n30 PRINT \"after\", nl\n"
            if not ends_with_internal_error(RUN, TNCASM, work, name, source, internal_error_report(module, line, 20)):
                failures += 1
    print("%d passed, %d failed" % (len(cases) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
