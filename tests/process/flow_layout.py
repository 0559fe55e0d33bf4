#!/usr/bin/env python3
"""Code that does not follow the layout of a selection or of the data.

A SELECT CASE while a selection is open, a CASE or CASE ELSE while none is,
a READ list item that is not of its variable's kind, a data walk that would
go round in circles or leave the image: each ends the process with its
internal error, never a foreign read, a write past a variable or a hang.
usage: flow_layout.py RUN TNCASM
"""
import os
import sys
import tempfile

from casekit import ends_with_internal_error, internal_error_report

RUN, TNCASM = (os.path.abspath(a) for a in sys.argv[1:3])

HEAD = """\
.var A single
.var S$ string*8
10 PRINT "before", nl
"""

# name, statements, module, source line, the line the report names; a
# patch (offset, bytes) is applied to the image.
CASES = [
    ("SELECT while open", "20 SELECT 1\n25 SELECT 2\n", "R_CMD", 1714, 25, None),
    ("SELECT$ while open", "20 SELECT 1\n25 SELECT$ \"a\"\n", "R_CMD", 1736, 25, None),
    ("CASE with none open", "20 CASE 1, here\n", "R_CMD", 1762, 20, None),
    ("CASE after the match", "20 SELECT 1\n22 CASE 1, here\n25 CASE 1, here\n", "R_CMD", 1762, 25, None),
    ("CASE$ with none open", "20 CASE$ \"a\", here\n", "R_CMD", 1795, 20, None),
    ("CASE ELSE with none open", "20 CASEELSE\n", "R_CMD", 1824, 20, None),
    ("CASE ELSE after CASE ELSE", "20 SELECT 1\n22 CASEELSE\n25 CASEELSE\n", "R_CMD", 1824, 25, None),
    # READ list: kind 3 on a single reference, kind 1 on a string, kind 2.
    ("READ text into a single", "20 OP 69\n.byte 3, 1\n.word 14\n.byte 4\n30 DATA \"x\"\n", "R_CMD", 1690, 20, None),
    ("READ number into a string", "20 OP 69\n.byte 1, 3\n.word 15\n.byte 4\n30 DATA 1\n", "R_CMD", 1690, 20, None),
    ("READ kind 2", "20 OP 69\n.byte 2, 1\n.word 14\n.byte 4\n30 DATA 1\n", "R_CMD", 1690, 20, None),
    # READ's own next-statement offset (file offset 20; the statement lies at
    # 18, behind the PRINT) patched to lead back to itself.
    ("data walk in a circle", "20 READ A\n30 DATA 1\n", "R_CMD", 1691, 20, (20, b"\x12\x00")),
    # The DATA statement (at 28, behind the READ) leading back to the READ.
    ("DATA leading back", "20 READ A\n30 DATA 1\n", "R_CMD", 1691, 20, (30, b"\x12\x00")),
    ("RESTORE outside the image", "20 RESTORE @60000\n30 READ A\n", "RUN", 398, 30, None),
    ("DATA constant outside the pool", "20 READ S$\n30 OP 70\n.byte 3\n.word 999\n", "R_STR", 56, 20, None),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory(prefix="layout-") as work:
        for name, statements, module, source_line, line, patch in CASES:
            source = HEAD + statements + "here:\n90 PRINT \"after\", nl\n"
            expected = internal_error_report(module, source_line, line)
            if not ends_with_internal_error(RUN, TNCASM, work, name, source, expected, patch):
                failures += 1
    print("%d passed, %d failed" % (len(CASES) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
