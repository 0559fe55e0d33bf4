#!/usr/bin/env python3
"""The engine's streams and names on the host: failed writes of standard
output and the printer, a printer command that ends early or late, closed
standard descriptors, and the engine and its programs in folders whose
names are not plain ASCII or that no drive maps.

usage: host_streams.py RUN_BINARY TNCASM CATALOGUE_DIR
"""
import fcntl
import os
import resource
import shutil
import signal
import subprocess
import sys
import threading
import time

from casekit import expect, run_cases

RUN = os.fsencode(os.path.abspath(sys.argv[1]))
TNCASM = os.path.abspath(sys.argv[2])
MESSAGES = os.fsencode(os.path.abspath(sys.argv[3]))

LINE = b"0123456789" * 10
# 5000 lines of 100 characters to standard output and to the printer.
BIG_TAS = b"""
.var I integer
10 FOR I, 1, 5000, 1
loop:
20 NEXT done
30 PRINT "%s", nl
40 LPRINT "%s", nl
50 GOTO loop
done:
60 PRINT "end", nl
""" % (LINE, LINE)
BIG_OUT = (LINE + b"\r\n") * 5000 + b"end\r\n"
BIG_PRINTED = (LINE + b"\n") * 5000
SMALL_TAS = b"""
10 PRINT "hello", nl
20 LPRINT "p", nl
"""


def assemble(source, path):
    subprocess.run([TNCASM, "-", "-o", path], input=source, check=True)


class Folder:
    """A copy of the engine in bin_name under root, and a work folder."""

    def __init__(self, root, bin_name="bin", work_name="work", catalogue=True):
        self.bin = os.path.join(root.encode(), bin_name.encode() if isinstance(bin_name, str) else bin_name)
        self.work = os.path.join(root.encode(), work_name.encode() if isinstance(work_name, str) else work_name)
        os.makedirs(self.bin, exist_ok=True)
        os.makedirs(self.work, exist_ok=True)
        self.run = os.path.join(self.bin, b"run")
        shutil.copy(RUN, self.run)
        if catalogue:
            shutil.copy(os.path.join(MESSAGES, b"RUN_ERRE.TXT"), self.bin)

    def program(self, name, source):
        assemble(source, os.path.join(self.work, name))

    def env(self, **more):
        environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
                       "RUN_DRIVES": b"D=" + self.work, "RUN_DRIVE": "D"}
        environment.update(more)
        return environment


def run(folder, args, env=None, **popen):
    popen.setdefault("stdin", subprocess.DEVNULL)
    popen.setdefault("capture_output", True)
    p = subprocess.run([folder.run] + args, cwd=popen.pop("cwd", folder.work),
                       env=env or folder.env(), timeout=60, **popen)
    return p.stdout, p.stderr, p.returncode


def printed(folder):
    with open(os.path.join(folder.work, b"PRN.TXT"), "rb") as f:
        return f.read()


CASES = []


def case(function):
    CASES.append(function)
    return function


# ---------------------------------------------------------------- output

@case
def full_standard_output_is_reported(root):
    folder = Folder(root)
    folder.program(b"big.tnc", BIG_TAS)
    with open("/dev/full", "wb") as full:
        out, err, status = run(folder, ["-NOCOPYRIGHT", "BIG"], stdout=full, stderr=subprocess.PIPE,
                               capture_output=False)
    expect((err, status), (b"Error:Can't write to standard output.\r\n    - No space left on device\r\n", 1),
           "standard output on a full device")
    expect(printed(folder), BIG_PRINTED, "the printer still gets everything")


@case
def slow_reader_of_a_non_blocking_pipe(root):
    folder = Folder(root)
    folder.program(b"big.tnc", BIG_TAS)
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETFL, fcntl.fcntl(write_end, fcntl.F_GETFL) | os.O_NONBLOCK)
    chunks = []

    def reader():
        time.sleep(0.5)
        while True:
            data = os.read(read_end, 65536)
            if not data:
                return
            chunks.append(data)
            time.sleep(0.01)

    thread = threading.Thread(target=reader)
    thread.start()
    try:
        out, err, status = run(folder, ["-NOCOPYRIGHT", "BIG"], stdout=write_end, stderr=subprocess.PIPE,
                               capture_output=False)
    finally:
        os.close(write_end)
        thread.join()
        os.close(read_end)
    expect((err, status), (b"", 0), "no failure")
    expect(b"".join(chunks), BIG_OUT, "every byte arrived")


@case
def ending_signal_keeps_the_buffered_output(root):
    folder = Folder(root)
    folder.program(b"loop.tnc", b'10 PRINT "ready", nl\nloop:\n20 GOTO loop\n')
    p = subprocess.Popen([folder.run, "-NOCOPYRIGHT", "LOOP"], cwd=folder.work, env=folder.env(),
                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    time.sleep(0.5)
    p.terminate()
    out, err = p.communicate(timeout=10)
    expect((out, err, p.returncode), (b"ready\r\n", b"", -15), "SIGTERM on a pipe")


@case
def ending_signals_keep_the_printer_output(root):
    # Each signal that ends the engine finds the printer file written out.
    for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT, signal.SIGPIPE):
        folder = Folder(root, work_name="work-%d" % sig)
        folder.program(b"loop.tnc", b'10 LPRINT "paper ", 5, nl\n20 PRINT "ready", nl\nloop:\n30 GOTO loop\n')
        p = subprocess.Popen([folder.run, "-NOCOPYRIGHT", "LOOP"], cwd=folder.work, env=folder.env(),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        time.sleep(0.5)
        p.send_signal(sig)
        out, err = p.communicate(timeout=10)
        expect((out, err, p.returncode, printed(folder)), (b"ready\r\n", b"", -sig, b"paper 5\n"),
               "after %s" % sig.name)


@case
def too_many_open_files(root):
    # Three descriptors: not even the catalogue opens. Four: the catalogue
    # is read and closed, the null device of -NOCOPYRIGHT stays open, and
    # the program cannot be opened.
    folder = Folder(root)
    folder.program(b"small.tnc", SMALL_TAS)
    for limit, report in ((3, b"Error:Can't find ["), (4, b"  Program file not found\r\n")):
        limited = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        out, err, status = run(folder, ["-NOCOPYRIGHT", "SMALL"], preexec_fn=limited)
        if status == 127 and b"error while loading shared libraries" in err:
            # A sanitizer build: the loader and the sanitizers' own checks
            # need descriptors too, so the case says nothing there.
            return
        expect((status, report in err), (1, True), "%d descriptors: %r" % (limit, err))
    # Seven: the program runs, and a channel it opens after the first few
    # fails with the system's error (24, too many open files), which its
    # handler traps; what the channels opened before wrote is kept.
    folder.program(b"chan.tnc", b""".var K integer
10 ONERROR full
20 FOR K, 1, 20, 1
again:
30 NEXT done
40 OPEN "F" + STR$(K) + ".TXT", output, K
50 PRINT# K, "channel ", K, nl
60 GOTO again
done:
70 END
full:
100 PRINT "ERR=", ERR, " at ", K, nl
""")
    limited = lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (7, 7))
    out, err, status = run(folder, ["-NOCOPYRIGHT", "CHAN"], preexec_fn=limited)
    failed_at = int(out.split(b" at ")[-1]) if out.startswith(b"ERR=24 at ") else 0
    files = {name: open(os.path.join(folder.work, name), "rb").read()
             for name in os.listdir(folder.work) if name.startswith(b"F")}
    wanted = {b"F%d.TXT" % k: b"channel %d\r\n" % k for k in range(1, failed_at)}
    expect((err, status, failed_at >= 2, files), (b"", 0, True, wanted), "channels past the descriptor limit: %r" % out)


@case
def printer_that_refuses_writes(root):
    # A file no one may write, also as root; and, when not root, a folder
    # that is read-only.
    folder = Folder(root)
    folder.program(b"small.tnc", SMALL_TAS + b'30 LPRINT "q", nl\n40 PRINT "after", nl\n')
    targets = [b"/proc/version"]
    if os.geteuid() != 0:
        locked = os.path.join(folder.work, b"locked")
        os.mkdir(locked, 0o555)
        targets.append(os.path.join(locked, b"PRN.TXT"))
    for target in targets:
        out, err, status = run(folder, ["-NOCOPYRIGHT", "SMALL"], env=folder.env(RUN_PRINTER=target))
        expect((out, status, err.startswith(b"Error:Can't write to printer [" + target + b"].\r\n    - ")),
               (b"hello\r\nafter\r\n", 1, True), "printer %r: %r" % (target, err))


# ---------------------------------------------------------------- printer

@case
def printer_that_cannot_be_opened(root):
    folder = Folder(root)
    folder.program(b"small.tnc", SMALL_TAS + b'30 LPRINT "q", nl\n40 PRINT "after", nl\n')
    out, err, status = run(folder, ["-NOCOPYRIGHT", "SMALL"], env=folder.env(RUN_PRINTER="/nonexistent/prn"))
    expect((out, err, status),
           (b"hello\r\nafter\r\n",
            b"Error:Can't write to printer [/nonexistent/prn].\r\n    - No such file or directory\r\n", 1),
           "reported once, the program runs on")


@case
def printer_command_that_ends_early(root):
    folder = Folder(root)
    folder.program(b"big.tnc", BIG_TAS)
    out, err, status = run(folder, ["-NOCOPYRIGHT", "BIG"], env=folder.env(RUN_PRINTER="|true"))
    expect((out, err, status), (BIG_OUT, b"Error:Can't write to printer [|true].\r\n    - Broken pipe\r\n", 1),
           "no SIGPIPE: the program runs to its end")


@case
def printer_command_is_waited_for(root):
    folder = Folder(root)
    folder.program(b"small.tnc", SMALL_TAS)
    out, err, status = run(folder, ["-NOCOPYRIGHT", "SMALL"],
                           env=folder.env(RUN_PRINTER="|sleep 0.5; cat > printed.txt; echo done >> printed.txt"))
    expect((out, err, status), (b"hello\r\n", b"", 0), "run")
    with open(os.path.join(folder.work, b"printed.txt"), "rb") as f:
        expect(f.read(), b"p\ndone\n", "the command finished before the engine")
    out, err, status = run(folder, ["-NOCOPYRIGHT", "SMALL"], env=folder.env(RUN_PRINTER="|cat >/dev/null; exit 3"))
    expect((err, status),
           (b"Error:Can't write to printer [|cat >/dev/null; exit 3].\r\n"
            b"    - The printer command ended with status 3\r\n", 1), "a failing command")


# ---------------------------------------------------------------- descriptors

@case
def closed_standard_descriptors(root):
    folder = Folder(root)
    folder.program(b"small.tnc", SMALL_TAS)
    for closed in ((1,), (1, 2), (0, 1, 2), (2,)):
        prn = os.path.join(folder.work, b"PRN.TXT")
        if os.path.exists(prn):
            os.remove(prn)
        out, err, status = run(folder, ["-NOCOPYRIGHT", "SMALL"], capture_output=False,
                               stdin=None if 0 in closed else subprocess.DEVNULL,
                               stdout=None if 1 in closed else subprocess.PIPE,
                               stderr=None if 2 in closed else subprocess.PIPE,
                               preexec_fn=lambda: [os.close(fd) for fd in closed])
        expect((printed(folder), status), (b"p\n", 0), "closed %s: the printer file" % (closed,))
        if 1 not in closed:
            expect(out, b"hello\r\n", "closed %s: standard output" % (closed,))


# ---------------------------------------------------------------- folders

UTF8 = {"LC_ALL": "C.UTF-8"}


@case
def engine_folder_without_a_drive(root):
    folder = Folder(root)
    folder.program(b"prog.tnc", SMALL_TAS)
    env = folder.env(RUN_DRIVES=b"C=" + folder.work, RUN_DRIVE="C")
    expect(run(folder, ["-NOCOPYRIGHT", "PROG"], env=env), (b"hello\r\n", b"", 0), "catalogue in host form")
    os.remove(os.path.join(folder.bin, b"RUN_ERRE.TXT"))
    expect(run(folder, ["-NOCOPYRIGHT", "PROG"], env=env),
           (b"", b"Error:Can't find [" + folder.bin + b"/RUN_ERRE.TXT]\r\n", 1), "the missing catalogue's path")


@case
def engine_folder_with_a_japanese_name(root):
    for name in ("\u65e5\u672c", "\u0434\u043e\u043c"):  # 日本, дом
        folder = Folder(root, bin_name=name)
        folder.program(b"prog.tnc", SMALL_TAS)
        for env in (folder.env(), folder.env(**UTF8)):
            expect(run(folder, ["-NOCOPYRIGHT", "PROG"], env=env), (b"hello\r\n", b"", 0),
                   "engine in %s, %s" % (name, env["LC_ALL"]))
        shutil.rmtree(folder.bin)


@case
def program_in_a_japanese_folder(root):
    folder = Folder(root)
    here = os.path.join(folder.work, "\u3042".encode())  # あ
    os.makedirs(here)
    assemble(SMALL_TAS, os.path.join(here, b"prog.tnc"))
    want = b"[D:\\\x82\xa0\\PROG.TNC]\r\n"
    out, err, status = run(folder, ["-NOINITVAL", "PROG"], env=folder.env(**UTF8), cwd=here)
    expect((out, err.split(b"\r\n", 2)[2], status), (b"hello\r\n", want, 0), "the path in Shift_JIS")


@case
def half_width_kana_image_name(root):
    folder = Folder(root)
    assemble(SMALL_TAS, os.path.join(folder.work, "p\uff71.tnc".encode()))  # pｱ.tnc
    out, err, status = run(folder, ["-NOINITVAL", b"p\xb1"], env=folder.env(**UTF8))
    expect((out, err.split(b"\r\n", 2)[2], status), (b"hello\r\n", b"[D:\\P\xb1.TNC]\r\n", 0), "p\\xb1")


def main():
    return run_cases(CASES, "host-streams-")


if __name__ == "__main__":
    sys.exit(main())
