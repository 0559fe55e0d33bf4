#!/usr/bin/env python3
"""Every limit of the engine at its bound and one past it: 255 pending
returns, 255 open loops, 450 variables, 450 string constants (and one
whose record lacks its terminator), the catalogue's last message, the variable
storage area filled to its last byte, the largest image (everything up to
the end of the declarations below file offset 65,535) and 255-byte strings.
The programs are generated; each case gives its status and the text its
output must hold.

    limits.py RUN TNCASM
"""
import os
import pathlib
import subprocess
import sys
import tempfile

RUN, TNCASM = (os.path.abspath(a) for a in sys.argv[1:3])
MESSAGES = (pathlib.Path(RUN).parent / "RUN_ERRE.TXT").read_bytes().decode("latin-1").split("\n")


def message(number):
    return MESSAGES[number].rstrip("\r")


def fatal(number, line):
    return f"Line:{line}\r\n  {message(number)}"


def gosub_depth(n):
    return f"""\
.var D single
10 LET D = 0
20 GOSUB down
30 PRINT "back from ", D, nl
40 END
down:
100 LET D = D + 1
110 JZ D < {n}, bottom
120 GOSUB down
bottom:
130 RETURN
"""


def loop_depth(n):
    return f"""\
.var D single
.var V single
10 LET D = 0
again:
20 FOR V, 1, 1, 1
30 LET D = D + 1
40 JZ D < {n}, deep
50 GOTO again
deep:
60 PRINT "open loops ", D, nl
"""


def variables(total):
    # 14 variables are the compiler's own.
    own = "".join(f".var V{k} single\n" for k in range(total - 14))
    return own + f'10 LET V{total - 15} = 7\n20 PRINT "last ", V{total - 15}, nl\n'


def constants(total):
    own = "".join(f'.str K{k} "c{k}"\n' for k in range(total))
    return own + f'10 PRINT K{total - 1}, nl\n'


# The storage area runs from 0x10000 to 0xA0000; the compiler's 14
# variables take 5,584 bytes of it (each block rounded up to 16 bytes), so
# an array of single elements built over bounds 7301 and 19 takes the rest:
# (7301 + 2) * (19 + 1) elements of 4 bytes = 584,240 bytes.
def storage(one_more):
    extra = ".var X integer\n" if one_more else ""
    return f""".var A single(7301, 19)
{extra}10 LET A(7301, 19) = 5
20 PRINT "last element ", A(7301, 19), nl
"""


def strings():
    text = "x" * 200
    return f"""\
.var A$ string*255
.var B$ string*255
.var C$ string*255
10 LET A$ = "{text}"
20 LET B$ = A$ + LEFT$(A$, 55)
30 PRINT LEN(B$), nl
40 LET C$ = B$ + "y"
50 PRINT LEN(C$), " ", RIGHT$(C$, 3), nl
60 LET C$ = A$ + A$
70 PRINT LEN(C$), nl
80 PRINT LEN(STRING$(255, "z")), " ", LEN(SPACE$(255)), nl
90 OPEN "LONG.TXT", output, 1
100 PRINT# 1, B$, nl
110 PRINT# 1, A$, LEFT$(A$, 100), nl
120 CLOSE 1
130 OPEN "LONG.TXT", input, 1
140 LINEINPUT# 1, C$
150 PRINT "line ", LEN(C$), nl
160 LINEINPUT# 1, C$
170 PRINT "line ", LEN(C$), nl
180 LINEINPUT# 1, C$
190 PRINT "line ", LEN(C$), nl
192 LINEINPUT# 1, C$
194 PRINT "rest ", LEN(C$), nl
200 CLOSE 1
"""


# The catalogue's last line is the report of error 30.
ON_ERROR_IN_HANDLER = """\
10 ONERROR handler
20 ERROR23
30 END
handler:
40 ONERROR handler
"""


CASES = [
    ("the catalogue's last message", ON_ERROR_IN_HANDLER, 1, [fatal(30, 40) + "\r\n"]),
    ("255 pending returns", gosub_depth(255), 0, ["back from 255"]),
    ("256 pending returns", gosub_depth(256), 1, [fatal(15, 120)]),
    ("255 open loops", loop_depth(255), 0, ["open loops 255"]),
    ("256 open loops", loop_depth(256), 1, [fatal(13, 20)]),
    ("450 variables", variables(450), 0, ["last 7"]),
    ("451 variables", variables(451), 1, ["TARNIC Source File:RUN\\R_VAL\r\n             Source Line:54"]),
    ("450 string constants", constants(450), 0, ["c449"]),
    ("451 string constants", constants(451), 1, ["TARNIC Source File:RUN\\R_STR\r\n             Source Line:34"]),
    ("storage filled", storage(False), 0, ["last element 5"]),
    ("storage one block past", storage(True), 1, [f"  {message(0)}"]),
    ("255-byte strings", strings(), 0,
     # A line that fills the variable leaves its CR LF for the next read,
     # which is an empty line; a longer one is read in two.
     ["255\r\n255 xxx\r\n255\r\n255 255\r\nline 255\r\nline 0\r\nline 255\r\nrest 45\r\n"]),
]


def run_image(folder, image):
    done = subprocess.run([RUN, "-NOCOPYRIGHT", image], cwd=folder, capture_output=True, timeout=60,
                          stdin=subprocess.DEVNULL)
    return done.returncode, (done.stdout + done.stderr).decode("latin-1")


def image_ending_at(folder, end):
    """An image whose declaration section ends at file offset `end` (the
    image has no bytes behind it): raw bytes behind the last statement pad
    the code block. Returns the image's size."""
    def assemble(pad):
        lines = [".noauto", ".var V single", '10 PRINT "big", nl', "20 END"]
        while pad > 0:
            chunk = min(pad, 200)
            lines.append(".byte " + ", ".join(["0"] * chunk))
            pad -= chunk
        source = pathlib.Path(folder, "big.tas")
        source.write_text("\n".join(lines) + "\n")
        subprocess.run([TNCASM, str(source), "-o", os.path.join(folder, "BIG.TNC")], check=True)
        return len(pathlib.Path(folder, "BIG.TNC").read_bytes())
    unpadded = assemble(0)
    size = assemble(min(end, 65534) - unpadded)
    if end == 65535:
        # The assembler refuses this one: one more code byte, the section
        # words moved along.
        image = bytearray(pathlib.Path(folder, "BIG.TNC").read_bytes())
        word = lambda at: image[at] | image[at + 1] << 8
        code_end = word(1)
        image[code_end:code_end] = b"\0"
        for at in (1, code_end + 1, word(code_end + 1) + 1):
            image[at:at + 2] = (word(at) + 1).to_bytes(2, "little")
        pathlib.Path(folder, "BIG.TNC").write_bytes(image)
        size = len(image)
    return size


def unterminated_constant(folder):
    """A string constant whose record lacks its terminating NUL (the byte
    after the text is an X): the text is still its length's bytes."""
    path = pathlib.Path(folder, "K.tas")
    path.write_text('.str K "ABC"\n.str L "DEF"\n10 PRINT K, "|", LEN(K), "|", L, nl\n')
    subprocess.run([TNCASM, str(path), "-o", os.path.join(folder, "K.TNC")], check=True)
    image = pathlib.Path(folder, "K.TNC").read_bytes()
    record = b"\x03ABC\x00"
    assert image.count(record) == 1
    pathlib.Path(folder, "K.TNC").write_bytes(image.replace(record, b"\x03ABCX"))
    return run_image(folder, "K.TNC")


def main():
    failures = []
    with tempfile.TemporaryDirectory(prefix="limits-") as folder:
        got = unterminated_constant(folder)
        if got != (0, "ABC|3|DEF\r\n"):
            failures.append(f"a constant without its NUL: {got}")
        for name, source, status, wanted in CASES:
            path = pathlib.Path(folder, "P.tas")
            path.write_text(source)
            assembled = subprocess.run([TNCASM, str(path), "-o", os.path.join(folder, "P.TNC")],
                                       capture_output=True, text=True)
            if assembled.returncode != 0:
                failures.append(f"{name}: tncasm: {assembled.stderr}")
                continue
            got_status, output = run_image(folder, "P.TNC")
            if got_status != status or not all(w in output for w in wanted):
                failures.append(f"{name}: status {got_status}, output\n{output}")
        # The largest image: its declarations end at 65,534; one byte more
        # puts their end at 65,535, which no position of the loader reaches.
        for end, status, wanted in ((65534, 0, "big\r\n"), (65535, 1, f"  {message(6)}")):
            size = image_ending_at(folder, end)
            got_status, output = run_image(folder, "BIG.TNC")
            if size != end or got_status != status or wanted not in output:
                failures.append(f"image of {size} bytes: status {got_status}, output\n{output[-300:]}")
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES) + 3} limits checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
