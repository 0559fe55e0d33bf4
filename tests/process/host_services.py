#!/usr/bin/env python3
"""The engine's host services as a program sees them: the drive map from
RUN_DRIVE and RUN_DRIVES, the null device, double-byte path names, the
printer pipe, the console adapter forced on a pipe, and plain text for
scripts (RUN_CONSOLE=text).

usage: host_services.py RUN_BINARY TNCASM
"""
import functools
import os
import subprocess
import sys
import tempfile

import casekit

RUN = os.path.abspath(sys.argv[1])
TNCASM = os.path.abspath(sys.argv[2])

PROGRAM = b"""
10 PRINT CURDRIVE$, "|", CURDIR$, "|\\x82\\xa0", nl
20 LPRINT "printed", nl
"""

# Colours, screen controls, a Japanese line, the cursor query, a key, a
# bell, the printer, and an error report.
SCREEN_PROGRAM = b"""
.var K$ string*2
10 CLS
20 COLOR 33
30 LOCATE 5, 2
40 PRINT "\\x93\\xfa\\x96\\x7b", nl
50 COLOR 0
60 PRINT POS, " ", CSRLIN, nl
70 LET K$ = INPUT$(1)
80 PRINT "key ", K$, nl
90 BEEP 1
100 LPRINT "printed", nl
110 PRINT 1 / 0
"""

ERROR_REPORT = (b"\n" + b"-" * 56 + b"\nExecution error:Can't continue this program.\nLine:110\n"
                b"  Division by zero\n" + b"-" * 56 + b"\n")

FAILURES = []
# Every check runs; the failures are shown together at the end.
expect = functools.partial(casekit.expect, failures=FAILURES)


def run(cwd, args, env):
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C"}
    environment.update(env)
    p = subprocess.run([RUN, "-NOCOPYRIGHT"] + args, cwd=cwd, env=environment,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    return p.stdout, p.stderr, p.returncode


def main():
    root = tempfile.mkdtemp(prefix="host-services-")
    work = os.path.join(root, "work")
    sub = os.path.join(work, "sub")
    kanji = os.path.join(work.encode(), b"\x83\x5c")  # its second byte is '\'
    for folder in (sub, kanji):
        os.makedirs(folder)
        subprocess.run([TNCASM, "-", "-o", os.path.join(folder, b"prog.tnc" if isinstance(folder, bytes) else "prog.tnc")],
                       input=PROGRAM, check=True)
    line = lambda drive, directory: drive + b"|" + directory + b"|\x82\xa0\r\n"

    # Every entry of the list counts, in either spelling of the letter; the
    # drive whose directory holds the working directory most closely has it
    # as its current directory, whatever the order of the letters: B and E
    # hold it too, but further up.
    for drives in ("A=/nowhere;b=%s;D:=%s/;E=/" % (root, work), "B=%s;D=%s;E=%s" % (work, root, "/")):
        holder = b"B" if drives.startswith("B=" + work) else b"D"
        for current in (b"B", b"D", b"E"):
            out, err, status = run(sub, ["PROG.TNC"], {"RUN_DRIVES": drives, "RUN_DRIVE": current.decode(),
                                                       "RUN_PRINTER": os.path.join(root, "prn.txt")})
            directory = b"\\SUB" if current == holder else b"\\"
            if current != holder:
                # Another drive is at its root: the program is found by its full name.
                out, err, status = run(sub, [holder.decode() + ":PROG.TNC"],
                                       {"RUN_DRIVES": drives, "RUN_DRIVE": current.decode(),
                                        "RUN_PRINTER": os.path.join(root, "prn.txt")})
            expect((out, err, status), (line(current + b":", directory), b"", 0), "%s, drive %s" % (drives, current))

    env = {"RUN_DRIVES": "D=" + work, "RUN_DRIVE": "D", "RUN_PRINTER": os.path.join(root, "prn.txt")}

    # A double-byte character is one unit of a working directory's name,
    # even one whose second byte is '\'.
    out, err, status = run(kanji, ["PROG.TNC"], env)
    expect((out, err, status), (line(b"D:", b"\\\x83\x5c"), b"", 0), "double-byte working directory")

    # On a UTF-8 locale a folder's UTF-8 name is Shift_JIS to the program:
    # in CURDIR$ and in the path echo.
    nihon = os.path.join(work, "日本")
    os.makedirs(nihon)
    subprocess.run([TNCASM, "-", "-o", os.path.join(nihon, "prog.tnc")], input=PROGRAM, check=True)
    out, err, status = run(nihon, ["PROG.TNC"], {**env, "LC_ALL": "C.UTF-8"})
    expect((out, err, status), (line(b"D:", b"\\\x93\xfa\x96\x7b"), b"", 0), "UTF-8 working directory")
    p = subprocess.run([RUN, "PROG.TNC"], cwd=nihon, env={**env, "LC_ALL": "C.UTF-8", "PATH": "/usr/bin:/bin"},
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
    expect(b"[D:\\\x93\xfa\x96\x7b\\PROG.TNC]\r\n" in p.stderr, True, "path echo: %r" % p.stderr)

    # NUL is the null device with any extension and in any folder, even one
    # that does not exist; it reads as an empty file. NULL is a file name.
    for name, message in (("NUL.TNC", b"Program file read error"), ("nul.tnc", b"Program file read error"),
                          ("NOSUCH\\NUL.TNC", b"Program file read error"), ("NULL.TNC", b"Program file not found")):
        out, err, status = run(work, [name], env)
        expect((message in err, status), (True, 1), name)

    # A printer setting that begins with | is a command that reads the
    # printed bytes; the console adapter, forced on, converts even a pipe.
    printed = os.path.join(root, "piped.txt")
    out, err, status = run(sub, ["PROG.TNC"], {**env, "RUN_PRINTER": "|cat > '%s'" % printed,
                                               "RUN_CONSOLE": "utf8"})
    expect((out, status), (b"D:|\\SUB|\xe3\x81\x82\r\n", 0), "forced console adapter")
    with open(printed, "rb") as f:
        expect(f.read(), b"printed\n", "printer pipe")

    # RUN_CONSOLE=text: both streams plain text of the locale, LF line ends,
    # no sequences and no bell, into pipes and into one pipe alike; the
    # cursor query fails at once and leaves the piped key to INPUT$; the
    # printer keeps its bytes.
    subprocess.run([TNCASM, "-", "-o", os.path.join(work, "SCREEN.TNC")], input=SCREEN_PROGRAM, check=True)
    printed = os.path.join(root, "text-printer.txt")
    for locale, japanese in (("C.UTF-8", "日本".encode()), ("C", b"\x93\xfa\x96\x7b")):
        screen = japanese + b"\n-1 -1\nkey x\n"
        for joined in (False, True):
            if os.path.exists(printed):
                os.remove(printed)
            p = subprocess.run([RUN, "-NOCOPYRIGHT", "SCREEN"], cwd=work, input=b"x", timeout=20,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT if joined else subprocess.PIPE,
                               env={"PATH": "/usr/bin:/bin", "LC_ALL": locale, "RUN_CONSOLE": "text",
                                    "RUN_PRINTER": printed})
            what = "RUN_CONSOLE=text, %s%s" % (locale, ", one pipe" if joined else "")
            if joined:
                expect((p.stdout, p.returncode), (screen + ERROR_REPORT, 1), what)
            else:
                expect((p.stdout, p.stderr, p.returncode), (screen, ERROR_REPORT, 1), what)
            with open(printed, "a+b") as f:
                f.seek(0)
                expect(f.read(), b"printed\n", what + ": printer")

    if FAILURES:
        print("\n".join(FAILURES))
        return 1
    print("host services: all passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
