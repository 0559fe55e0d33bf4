#!/usr/bin/env python3
"""Every limit of the engine at its bound and one past it: 255 pending
returns, 255 open loops, 450 variables, 450 string constants (and one
whose record lacks its terminator), the catalogue's last message, the variable
storage area filled to its last byte, the largest image (everything up to
the end of the declarations below file offset 65,535) and 255-byte strings.
The programs are generated; each case gives its status and the text its
output must hold.

Then the limits of the host (setrlimit): a file size limit, a limit of the
address space, of the processor time and of the open descriptors. Each
refusal is the system error a program can trap, or ends the engine as a
signal does, with what it wrote in its files.

    limits.py RUN TNCASM
"""
import os
import errno
import pathlib
import resource
import signal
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


# Writes `lines` lines of 42 bytes to a file; with `trap` the handler prints
# the error and the line count reached.
def big_file(trap, lines):
    handler = "10 ONERROR trap\n" if trap else ""
    return handler + f"""\
.var I single
20 OPEN "BIG.TXT", output, 1
30 FOR I, 1, {lines}, 1
loop:
30 NEXT done
40 PRINT# 1, "0123456789012345678901234567890123456789", nl
50 GOTO loop
done:
60 CLOSE 1
70 PRINT "written", nl
80 END
trap:
90 PRINT "error ", ERR, " at ", I, nl
"""


HELLO = '10 PRINT "hello", nl\n'

# A program run by run program under a file size limit must meet it as any
# program does: the default action of SIGXFSZ ends it (a shell reports 153).
GROW_SCRIPT = "#!/bin/sh\nhead -c 20000 /dev/zero > GROWN.BIN\necho \"head $?\"\n"
GROW = """\
.var ST integer
10 LET ST = -1
20 EXEC "grow.sh", ""
30 PRINT "status ", ST, nl
"""

# Sums 1 to 1000 in a loop that the engine translates; `pad` bytes behind
# the end make the image as large as that.
def summing(pad):
    lines = [".var I single", ".var S single", "10 LET S = 0", "20 FOR I, 1, 1000, 1", "loop:", "20 NEXT done",
             "30 LET S = S + I", "40 GOTO loop", "done:", '50 PRINT "sum ", S, nl', "60 END"]
    lines += [".byte " + ", ".join(["0"] * 200)] * (pad // 200)
    return "\n".join(lines) + "\n"


# Writes a line to a file and loops until a signal ends it.
SPINNING = """\
10 OPEN "KEPT.TXT", output, 1
20 PRINT# 1, "kept", nl
30 PRINT "looping", nl
spin:
40 GOTO spin
"""

# Opens channels 1 to 20 on files of their own.
CHANNELS = """\
.var N single
10 ONERROR trap
20 LET N = 1
again:
30 OPEN "F" + STR$(N), output, N
40 LET N = N + 1
50 JZ N > 20, again
60 PRINT "all open", nl
70 END
trap:
80 PRINT "error ", ERR, " at channel ", N, nl
"""

STARTING = """\
.var ST integer
10 ONERROR trap
20 LET ST = -1
30 EXEC "/bin/true", ""
40 PRINT "status ", ST, nl
50 END
trap:
60 PRINT "error ", ERR, nl
"""

KB = 1024
# A user of its own for the process count limit, which does not hold for
# root.
OTHER_USER = 54321
# name, limits, source, status (negative: the signal that ends it), text the
# output holds, the file the program writes and its size or bytes afterwards
# (None: not looked at).
HOST_CASES = [
    ("hello under a file size limit", {resource.RLIMIT_FSIZE: 64 * KB}, HELLO, 0, ["hello\r\n"], None),
    # A buffer of 97 lines goes out whole 514 times; the next one meets the
    # limit (a limit above the address space's size, so that this holds
    # apart from the start-up).
    ("PRINT# past the file size limit, trapped", {resource.RLIMIT_FSIZE: 2048 * KB}, big_file(True, 60000), 0,
     [f"error {errno.EFBIG} at {97 * 515 + 1}\r\n"], ("BIG.TXT", 2048 * KB)),
    ("PRINT# past the file size limit", {resource.RLIMIT_FSIZE: 8 * KB}, big_file(False, 400), 1,
     [f"Line:40\r\n  {os.strerror(errno.EFBIG)}\r\n"], ("BIG.TXT", 8 * KB)),
    ("a started program under the file size limit", {resource.RLIMIT_FSIZE: 8 * KB}, GROW, 0,
     ["head 153\n", "status 0\r\n"], None),
    # The engine's own memory is what the program needs: a small image
    # starts in a few megabytes, and the tables of a large image's
    # translation, when refused, leave its statements to their handlers.
    ("hello under an address space limit", {resource.RLIMIT_AS: 8000 * KB}, HELLO, 0, ["hello\r\n"], None),
    ("a loop under an address space limit", {resource.RLIMIT_AS: 8000 * KB}, summing(0), 0, ["sum 500500\r\n"],
     None),
    ("a large image under an address space limit", {resource.RLIMIT_AS: 8000 * KB}, summing(60000), 0,
     ["sum 500500\r\n"], None),
    # The processor time: SIGXCPU ends the engine with its files written
    # out, also where a shell set the soft and the hard limit alike (the
    # hard one sends SIGKILL).
    ("processor time, soft below hard", {resource.RLIMIT_CPU: (1, 10)}, SPINNING, -signal.SIGXCPU,
     ["looping\r\n"], ("KEPT.TXT", b"kept\r\n")),
    ("processor time, soft and hard alike", {resource.RLIMIT_CPU: 2}, SPINNING, -signal.SIGXCPU,
     ["looping\r\n"], ("KEPT.TXT", b"kept\r\n")),
    ("open files", {resource.RLIMIT_NOFILE: 8}, CHANNELS, 0, [f"error {errno.EMFILE} at channel "], None),
    ("processes", {resource.RLIMIT_NPROC: 1}, STARTING, 0, [f"error {errno.EAGAIN}\r\n"], None),
]
# A sanitizer's shadow memory cannot live under a limit of the address
# space, its checks of object types need descriptors of their own, and its
# leak check a thread.
SANITIZED = b"__asan_init" in pathlib.Path(RUN).read_bytes()
SANITIZER_ENV = {"ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "detect_leaks=0"]))}


def set_limits(limits):
    def apply():
        resource.setrlimit(resource.RLIMIT_CORE, (0, 0))
        for which, value in limits.items():
            resource.setrlimit(which, value if isinstance(value, tuple) else (value, value))
        if resource.RLIMIT_NPROC in limits and os.geteuid() == 0:
            os.setgroups([])
            os.setgid(OTHER_USER)
            os.setuid(OTHER_USER)
        # Python ignores these; the engine starts as from a shell.
        for ignored_by_python in (signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(ignored_by_python, signal.SIG_DFL)
    return apply


def host_limits(folder):
    failures = []
    pathlib.Path(folder, "grow.sh").write_text(GROW_SCRIPT)
    os.chmod(os.path.join(folder, "grow.sh"), 0o755)
    # Readable by the other user.
    os.chmod(folder, 0o755)
    for name, limits, source, status, wanted, written in HOST_CASES:
        if SANITIZED and (resource.RLIMIT_AS in limits or resource.RLIMIT_NOFILE in limits):
            continue
        pathlib.Path(folder, "H.tas").write_text(source)
        subprocess.run([TNCASM, os.path.join(folder, "H.tas"), "-o", os.path.join(folder, "H.TNC")], check=True)
        for old in ("BIG.TXT", "KEPT.TXT"):
            if pathlib.Path(folder, old).exists():
                pathlib.Path(folder, old).unlink()
        done = subprocess.run([RUN, "-NOCOPYRIGHT", "H.TNC"], cwd=folder, capture_output=True, timeout=60,
                              stdin=subprocess.DEVNULL, preexec_fn=set_limits(limits),
                              env={**os.environ, **SANITIZER_ENV} if SANITIZED else None)
        output = (done.stdout + done.stderr).decode("latin-1")
        got = None
        if written is not None and pathlib.Path(folder, written[0]).exists():
            path = pathlib.Path(folder, written[0])
            got = path.read_bytes() if isinstance(written[1], bytes) else path.stat().st_size
        if done.returncode != status or not all(w in output for w in wanted) or \
                (written is not None and got != written[1]):
            failures.append(f"{name}: status {done.returncode}, {written and written[0]} {got!r}, output\n{output}")
    return failures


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
        failures += host_limits(folder)
    for failure in failures:
        print("FAIL", failure)
    print(f"{len(CASES) + 3} limits and {len(HOST_CASES)} limits of the host checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
