#!/usr/bin/env python3
"""File channels as the host sees them: what PRINT# wrote reaches the file
when a signal ends the engine; the read-only attribute holds even for root;
opening a host pipe for output writes to it and never deletes it.

usage: channels.py RUN_BINARY TNCASM CATALOGUE_DIR
"""
import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

from casekit import expect

RUN = os.path.abspath(sys.argv[1])
TNCASM = os.path.abspath(sys.argv[2])
MESSAGES = os.path.abspath(sys.argv[3])

# Writes one line to a channel opened on NAME, then loops until a signal.
WRITE_AND_WAIT = b"""
10 OPEN "%s", output, 1
20 PRINT# 1, "kept", nl
30 OPEN "READY.TXT", output, 2
loop:
50 GOTO loop
"""


def setup(root, source):
    work = os.path.join(root, "work")
    os.makedirs(work)
    shutil.copy(RUN, root)
    shutil.copy(os.path.join(MESSAGES, "RUN_ERRE.TXT"), root)
    subprocess.run([TNCASM, "-", "-o", os.path.join(work, "PROG.TNC")], input=source, check=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "LC_ALL": "C",
           "RUN_DRIVES": "D=" + work, "RUN_DRIVE": "D"}
    return work, env


def run(root, work, env):
    p = subprocess.run([os.path.join(root, "run"), "-NOCOPYRIGHT", "PROG.TNC"], cwd=work, env=env,
                       stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return p.stdout, p.stderr, p.returncode


def read(path):
    with open(path, "rb") as handle:
        return handle.read()


def signal_keeps_data(root, number, channel="OUT.TXT"):
    """The line reaches its file, or standard output for CON, when a signal
    ends the engine."""
    work, env = setup(root, WRITE_AND_WAIT % channel.encode())
    engine = subprocess.Popen([os.path.join(root, "run"), "-NOCOPYRIGHT", "PROG.TNC"], cwd=work, env=env,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # READY.TXT exists once the line is written.
    deadline = time.time() + 20
    while not os.path.exists(os.path.join(work, "READY.TXT")) and time.time() < deadline:
        time.sleep(0.02)
    engine.send_signal(number)
    out = engine.communicate(timeout=20)[0]
    expect(engine.returncode, -number, "ended by signal %d" % number)
    if channel == "CON":
        expect(out, b"kept\r\n", "CON after signal %d" % number)
    else:
        expect(read(os.path.join(work, channel)), b"kept\r\n", "file after signal %d" % number)


def read_only_refused(root):
    work, env = setup(root, b"""
10 ONERROR handler
20 OPEN "LOCKED.TXT", output, 1
30 OPEN "LOCKED.TXT", append, 1
40 OPEN "LOCKED.TXT", input, 1
50 PRINT "read", nl
60 END
handler:
100 PRINT "ERR=", ERR, " ERL=", ERL, nl
110 RESUMENEXT
""")
    locked = os.path.join(work, "locked.txt")
    with open(locked, "wb") as handle:
        handle.write(b"old\r\n")
    os.chmod(locked, 0o444)
    out, err, status = run(root, work, env)
    expect((out, err, status), (b"ERR=13 ERL=20\r\nERR=13 ERL=30\r\nread\r\n", b"", 0), "read-only file")
    expect(read(locked), b"old\r\n", "read-only file unchanged")


def pipe_written_not_deleted(root):
    work, env = setup(root, b"""
10 OPEN "PIPE", output, 1
20 PRINT# 1, "through", nl
30 CLOSE 1
""")
    pipe = os.path.join(work, "pipe")
    os.mkfifo(pipe)
    reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
    out, err, status = run(root, work, env)
    got = reader.communicate(timeout=20)[0]
    expect((out, err, status, got), (b"", b"", 0, b"through\r\n"), "output to a pipe")
    expect(stat.S_ISFIFO(os.lstat(pipe).st_mode), True, "the pipe is still there")


def main():
    cases = [lambda root, n=n: signal_keeps_data(root, n) for n in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT,
                                                                                  signal.SIGQUIT, signal.SIGPIPE)]
    cases += [lambda root, n=n: signal_keeps_data(root, n, "CON") for n in (signal.SIGTERM, signal.SIGHUP)]
    cases += [read_only_refused, pipe_written_not_deleted]
    failed = 0
    for case in cases:
        with tempfile.TemporaryDirectory() as root:
            try:
                case(root)
            except AssertionError as problem:
                failed += 1
                print("FAIL", problem)
    print("%d cases, %d failed" % (len(cases), failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
