#!/usr/bin/env python3
"""Runs the engine on a pseudo-terminal: raw mode while it runs, Ctrl-C in
the line editor and at the break poll, the terminal's key sequences, the
console adapter, the terminal settings given back on every way out, and
output on the screen while the program waits for a key or computes. The
tests of what the screen shows meanwhile and of the break poll run both
engines: run and, beside it, run_handlers.

usage: pty_test.py --run PATH/TO/run --tncasm PATH/TO/tncasm
"""
import argparse
import fcntl
import os
import pty
import resource
import re
import select
import signal
import struct
import subprocess
import sys
import tempfile
import termios
import time
import unittest

RUN = None
RUN_HANDLERS = None
TNCASM = None

# A program image, built here so that the test needs nothing but the engine.
# Variables: 0 ERR integer, 1 ERL single, 2 A$ string*20.
OP_PRINT, OP_INPUT, OP_GOTO, OP_RESUME, OP_FINALEND = 3, 4, 23, 73, 67


def image(statements, strings=()):
    """statements: (line, opcode, operand bytes); operand b'@' in a GOTO is
    replaced by the statement's own offset (a loop on itself)."""
    code = b""
    for line, opcode, operands in statements + [(0, OP_FINALEND, b"")]:
        offset = 3 + len(code)
        if operands == b"@":
            operands = struct.pack("<H", offset)
        code += struct.pack("<HHB", line, offset + 5 + len(operands), opcode) + operands
    s = 3 + len(code)
    pool = b"".join(bytes([len(t)]) + t + b"\0" for t in strings)
    e1 = s + 2 + len(pool)
    declarations = bytes([0, 15, 0, 1, 0, 3, 20])
    e2 = e1 + 2 + len(declarations)
    return bytes([12]) + struct.pack("<H", s) + code + struct.pack("<H", e1) + pool + struct.pack("<H", e2) + declarations


INPUT_A = (10, OP_INPUT, bytes([3, 3, 2, 0, 4]))  # INPUT A$
PRINT_Q = (5, OP_PRINT, bytes([1, 1, 0, 0, 5, 0, 0, 13, 3]))  # PRINT "Q"; (no line end)
PROGRAMS = {
    "INPUT.TNC": ([INPUT_A], ()),
    "ASK.TNC": ([PRINT_Q, INPUT_A], (b"Q",)),
    "LOOP.TNC": ([(10, OP_GOTO, b"@")], ()),
    "FAIL.TNC": ([INPUT_A, (20, OP_RESUME, b"")], ()),  # RESUME without an error
}

# COLOR writes to standard error, the rest to standard output.
SCREEN_TAS = b"""
10 PRINT "\\x82\\xa0\\xb1", nl
20 COLOR 44
30 CLS
40 PRINT "z", nl
"""

# Hides the cursor and sets red on standard error, leaves a line in the
# buffer of standard output and loops.
SIGNALS_TAS = b"""
10 CURSOROFF
20 COLOR 17
30 PRINT "ready", nl
loop:
40 GOTO loop
"""

# Starts a program twice: one that tells the terminal's mode, and one that
# waits to be ended by a Ctrl-C; shows each status.
PROGRAMS_TAS = b"""
.var ST integer
10 COLOR 17
20 CURSOROFF
30 PRINT "go", nl
40 LET ST = -1
50 EXEC "mode.sh", ""
60 PRINT "st=", ST, nl
70 EXEC "waits.sh", ""
80 PRINT "st=", ST, nl
90 INPUT ARGV$(1)
"""
SCRIPTS = {
    "mode.sh": b'#!/bin/sh\ncase "$(stty -a)" in *-icanon*) echo RAW;; *) echo COOKED;; esac\n',
    "waits.sh": b"#!/bin/sh\necho READY\nsleep 10\necho LATE\n",
}

# The cursor column and row, each from a query of its own.
CURSOR_TAS = b"""
.var C single
.var R single
10 LET C = POS
20 LET R = CSRLIN
30 PRINT C, " ", R, nl
"""


# Prints the code of every key it reads, until q.
KEYS_TAS = b"""
.var A$ string*4
top:
10 LET A$ = INKEY$
20 JZ A$ <> "", top
30 JZ A$ <> "q", done
40 PRINT ASC(A$), " "
50 GOTO top
done:
60 END
"""

# A prompt, then a loop that waits for a key with INKEY$.
PROMPT_TAS = b"""
.var K$ string*2
10 PRINT "Press a key", nl
wait:
60 LET K$ = INKEY$
70 JZ K$ <> "", wait
80 PRINT "got ", K$, nl
"""

# A prompt without its line end, then a key read by INPUT$(1).
PROMPT_ONE_TAS = b"""
.var K$ string*2
10 PRINT "Key? "
20 LET K$ = INPUT$(1)
30 PRINT "got ", K$, nl
"""

# A line, then seconds of computation without output (200 million rounds of
# a loop), then another line.
WORK_TAS = b"""
.var I single
.var J single
10 PRINT "Working...", nl
20 FOR J, 1, 20, 1
outer:
30 NEXT finished
40 FOR I, 1, 10000000, 1
inner:
50 NEXT outer
60 GOTO inner
finished:
70 PRINT "done", nl
"""

# Endless loops for the break poll: one whose body ends in a GOTO to its
# NEXT, and one closed by ON GOTO, which runs through its handler.
NEXT_LOOP_TAS = b"""
.var I single
.var N single
10 FOR I, 1, 2, 0
loop:
20 NEXT done
30 LET N = N + 1
40 GOTO loop
done:
50 END
"""
ON_GOTO_LOOP_TAS = b"""
.var N single
top:
10 LET N = N + 1
20 ONGOTO 1, top
"""
# 2000 lines of 60 characters, far more than a terminal's buffer holds.
MANY_LINES_TAS = b"""
.var I integer
10 FOR I, 1, 2000, 1
loop:
20 NEXT done
30 PRINT "%s", nl
40 GOTO loop
done:
50 PRINT "end", nl
""" % (b"0123456789" * 6)

# Buffered output, then a loop without -CTRLCHK.
QUIT_TAS = b"""
10 PRINT "looping"
loop:
20 GOTO loop
"""


class Session:
    """The engine on a pseudo-terminal; the test keeps the terminal's side."""

    def __init__(self, directory, *args, env=None, redirect=None, engine=None, limits=None, size=None,
                 nonblocking=False):
        """redirect: descriptor number -> a file path (1, 2) or the bytes of a
        pipe (0) that stand in for the terminal there; limits: resource ->
        (soft, hard) for the engine; size: the terminal's (rows, columns);
        nonblocking: the terminal's descriptor does not block (a write that
        does not fit fails with EAGAIN)."""
        self.master, self.slave = pty.openpty()
        if size is not None:
            self.resize(*size)
        self.before = termios.tcgetattr(self.slave)
        redirect = redirect or {}
        keys = None
        if 0 in redirect:
            keys = os.pipe()
        self.pid = os.fork()
        if self.pid == 0:
            os.setsid()
            fcntl.ioctl(self.slave, termios.TIOCSCTTY, 0)  # the terminal's keys send signals
            os.close(self.master)
            for fd in (0, 1, 2):
                os.dup2(self.slave, fd)
            # The controlling terminal, so that a Ctrl-C typed in cooked
            # mode is a signal, as in a real session.
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if keys is not None:
                os.dup2(keys[0], 0)
                os.close(keys[0])
                os.close(keys[1])
            if nonblocking:
                fcntl.fcntl(1, fcntl.F_SETFL, fcntl.fcntl(1, fcntl.F_GETFL) | os.O_NONBLOCK)
            for fd in (1, 2):
                if fd in redirect:
                    target = os.open(redirect[fd], os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
                    os.dup2(target, fd)
                    os.close(target)
            os.chdir(directory)
            for ignored_by_python in (signal.SIGPIPE, signal.SIGXFSZ):
                signal.signal(ignored_by_python, signal.SIG_DFL)
            for which, values in (limits or {}).items():
                resource.setrlimit(which, values)
            engine = engine or RUN
            os.execve(engine, [engine, "-NOCOPYRIGHT", *args], {**os.environ, **(env or {})})
        if keys is not None:
            os.close(keys[0])
            os.write(keys[1], redirect[0])
            os.close(keys[1])
        self.output = b""

    def read_until(self, marker, timeout=5.0):
        end = time.monotonic() + timeout
        while marker not in self.output:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"no {marker!r} in {self.output!r}")
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    self.output += os.read(self.master, 1024)
                except OSError:
                    raise AssertionError(f"ended without {marker!r}: {self.output!r}")

    def type(self, keys):
        os.write(self.master, keys)

    def resize(self, rows, columns):
        """A new window size: the engine, in the foreground, gets SIGWINCH."""
        fcntl.ioctl(self.master, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))

    def settings(self):
        return termios.tcgetattr(self.slave)

    def wait(self, timeout=5.0):
        """Exit status, or -signal; also drains what is left to read."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid:
                while select.select([self.master], [], [], 0.05)[0]:
                    try:
                        self.output += os.read(self.master, 1024)
                    except OSError:
                        break
                return os.waitstatus_to_exitcode(status)
            if select.select([self.master], [], [], 0.05)[0]:
                try:
                    self.output += os.read(self.master, 1024)
                except OSError:
                    pass
        os.kill(self.pid, signal.SIGKILL)
        raise AssertionError(f"still running: {self.output!r}")

    def close(self):
        os.close(self.master)
        os.close(self.slave)


class TerminalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        for name, (statements, strings) in PROGRAMS.items():
            with open(os.path.join(cls.directory, name.lower()), "wb") as f:
                f.write(image(statements, strings))
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "screen.tnc")],
                       input=SCREEN_TAS, check=True)
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "keys.tnc")],
                       input=KEYS_TAS, check=True)
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "quit.tnc")],
                       input=QUIT_TAS, check=True)
        for name, source in (("prompt", PROMPT_TAS), ("prompt_one", PROMPT_ONE_TAS), ("work", WORK_TAS), ("next_loop", NEXT_LOOP_TAS),
                             ("on_goto_loop", ON_GOTO_LOOP_TAS)):
            subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, name + ".tnc")],
                           input=source, check=True)
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "many.tnc")],
                       input=MANY_LINES_TAS, check=True)
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "signals.tnc")],
                       input=SIGNALS_TAS, check=True)
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "programs.tnc")],
                       input=PROGRAMS_TAS, check=True)
        for name, text in SCRIPTS.items():
            path = os.path.join(cls.directory, name)
            with open(path, "wb") as f:
                f.write(text)
            os.chmod(path, 0o755)
        subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, "cursor.tnc")],
                       input=CURSOR_TAS, check=True)

    def session(self, *args, env=None, redirect=None, engine=None, limits=None, size=None, nonblocking=False):
        s = Session(self.directory, *args, env=env, redirect=redirect, engine=engine, limits=limits, size=size,
                    nonblocking=nonblocking)
        self.addCleanup(s.close)
        return s

    def assert_given_back(self, s):
        self.assertEqual(s.settings(), s.before, "terminal settings after the engine ended")

    def test_raw_mode_while_editing(self):
        s = self.session("INPUT.TNC")
        s.read_until(b"? ")
        iflag, _, _, lflag, _, _, cc = s.settings()
        self.assertFalse(lflag & termios.ECHO, "echo")
        self.assertFalse(lflag & termios.ICANON, "line buffering")
        # Signals only from the quit key: Ctrl-C and the suspend key are bytes.
        self.assertTrue(lflag & termios.ISIG, "the quit key as a signal")
        self.assertEqual(cc[termios.VINTR], b"\0", "Ctrl-C as a signal")
        self.assertEqual(cc[termios.VSUSP], b"\0", "the suspend key as a signal")
        self.assertFalse(iflag & termios.ICRNL, "CR turned into LF")
        s.type(b"hi\r")
        self.assertEqual(s.wait(), 0)
        self.assertIn(b"? hi\r\n", s.output)
        self.assert_given_back(s)

    def test_output_before_the_dialogue(self):
        # PRINT's buffered text reaches the screen before the "? ".
        s = self.session("ASK.TNC")
        s.read_until(b"? ")
        self.assertIn(b"Q? ", s.output)
        s.type(b"\r")
        self.assertEqual(s.wait(), 0)

    def test_key_sequences(self):
        # Left arrow is the PC-9801 cursor-left key, which erases like
        # Backspace; so does the terminal's Backspace (127). F1 erases the
        # line (its first byte is ESC) and types its letter.
        s = self.session("INPUT.TNC")
        s.read_until(b"? ")
        s.type(b"AB\x1b[DC\x7fD\r")
        self.assertEqual(s.wait(), 0)
        self.assertIn(b"? AB\b \bC\b \bD\r\n", s.output)

    def test_key_sequences_as_the_program_reads_them(self):
        # ESC O A and ESC O P (application mode), numbered keys ending in ~
        # (one or two digits; Shift-Delete is Delete), Shift-Home, the
        # cursor report in the console's two-digit form, and Alt-x (the byte
        # after ESC that is no sequence passes on).
        cases = [
            (b"\x1bOA\x1bOP\x1bOS", b"11 27 83 27 86 "),
            (b"\x1b[2~\x1b[3~\x1b[11~\x1b[15~\x1b[21~\x1b[3;2~\x1b[1;2H", b"27 80 27 68 27 83 27 87 27 90 27 68 30 "),
            (b"\x1b[5;12R\x1b[25;80R", b"27 91 48 53 59 49 50 82 27 91 50 53 59 56 48 82 "),
            (b"\x1bx", b"27 120 "),
        ]
        for keys, codes in cases:
            with self.subTest(keys=keys):
                s = self.session("KEYS.TNC")
                time.sleep(0.1)
                s.type(keys + b"q")
                self.assertEqual(s.wait(), 0)
                self.assertEqual(s.output, codes)

    def test_suspended_and_continued(self):
        # Stopped from outside, the engine gives the shell its settings back
        # and takes raw mode again when continued. (The session's process
        # group has no shell, so the stop itself is discarded; the handler
        # still runs.)
        def settings_become(want_given_back):
            end = time.monotonic() + 5
            while (s.settings() == s.before) != want_given_back and time.monotonic() < end:
                time.sleep(0.02)
            return (s.settings() == s.before) == want_given_back

        s = self.session("INPUT.TNC")
        s.read_until(b"? ")
        self.assertNotEqual(s.settings(), s.before)
        os.kill(s.pid, signal.SIGTSTP)
        self.assertTrue(settings_become(True), "settings given back on the stop")
        os.kill(s.pid, signal.SIGCONT)
        self.assertTrue(settings_become(False), "raw mode again on the continue")
        s.type(b"x\r")
        self.assertEqual(s.wait(), 0)
        self.assert_given_back(s)

    def test_shifted_and_modified_keys(self):
        # Shift+F1-F10 type the PC-9801 keyboard's strings, in the
        # encodings of xterm, old xterm and rxvt; modified arrows, Insert and
        # Delete are the plain keys; Ctrl+F-keys and Page Up give nothing.
        cases = [
            (b"\x1b[1;2P", b"? dir a:\r\n"),
            (b"\x1bO2Q", b"? dir b:\r\n"),
            (b"\x1b[1;2Sx\r", b"? del x\r\n"),
            (b"\x1b[25~x\r", b"? copy x\r\n"),
            (b"\x1b[21;2~", b"? time\r\n"),
            (b"ab\x1b[1;5D\x1b[1;5Pc\x1b[5~\x1bOM", b"? ab\b \bc\r\n"),
        ]
        for keys, echoed in cases:
            with self.subTest(keys=keys):
                s = self.session("INPUT.TNC")
                s.read_until(b"? ")
                s.type(keys)
                self.assertEqual(s.wait(), 0)
                self.assertIn(echoed, s.output)

    def test_a_character_without_shift_jis_rings_the_bell(self):
        s = self.session("INPUT.TNC", env={"RUN_CONSOLE": "utf8"})
        s.read_until(b"? ")
        s.type("\U0001F600".encode())
        s.read_until(b"\a")
        s.type(b"x\r")
        self.assertEqual(s.wait(), 0)
        self.assertIn(b"? \ax\r\n", s.output)

    def test_typed_utf8_becomes_shift_jis(self):
        # U+3042 arrives as one double-byte character (0x82 0xA0), so
        # Backspace erases two columns.
        s = self.session("INPUT.TNC", env={"RUN_CONSOLE": "utf8"})
        s.read_until(b"? ")
        s.type("\u3042".encode() + b"\x7f" + b"x\r")
        self.assertEqual(s.wait(), 0)
        self.assertIn(b"\b \b\b \bx\r\n", s.output)

    def test_console_adapter(self):
        # On a UTF-8 terminal: Shift_JIS text as UTF-8 (the kana half-width),
        # CLS also homes the cursor, and the attribute that COLOR set on
        # standard error holds across the clear on standard output, as on
        # one console. The colours are given back at the end.
        adapted = ("\u3042\uff71\r\n".encode() + b"\x1b[0;30;44m"
                   b"\x1b[0m\x1b[2J\x1b[H\x1b[0;30;44m" b"z\r\n" b"\x1b[0m")
        raw = b"\x82\xa0\xb1\r\n\x1b[44m\x1b[2Jz\r\n"
        utf8_locale = {"LC_ALL": "C.UTF-8", "RUN_CONSOLE": ""}
        cases = [
            ("forced", {"LC_ALL": "C", "RUN_CONSOLE": "utf8"}, adapted),
            ("UTF-8 locale", utf8_locale, adapted),
            ("turned off", {**utf8_locale, "RUN_CONSOLE": "raw"}, raw),
            ("other locale", {"LC_ALL": "C", "RUN_CONSOLE": ""}, raw),
            # Plain text writes LF alone; the terminal's driver adds the CR.
            ("plain text", {"LC_ALL": "C.UTF-8", "RUN_CONSOLE": "text"}, "\u3042\uff71\r\nz\r\n".encode()),
        ]
        for name, env, expected in cases:
            with self.subTest(name):
                s = self.session("SCREEN.TNC", env=env)
                self.assertEqual(s.wait(), 0)
                self.assertEqual(s.output, expected)

    def test_ctrl_c_in_the_line_editor(self):
        s = self.session("INPUT.TNC")
        s.read_until(b"? ")
        s.type(b"ab\x03")
        self.assertEqual(s.wait(), 0)
        self.assertTrue(s.output.endswith(b"? ab\r\n^C\r\n"), s.output)
        self.assert_given_back(s)

    def test_ctrl_c_among_keys_thrown_away(self):
        # A refused key throws the type-ahead away; a Ctrl-C in it is still
        # the break, not a key lost with the rest.
        s = self.session("INPUT.TNC")
        s.read_until(b"? ")
        s.type(b"ab\x01cd\x03ef")
        time.sleep(0.3)
        s.type(b"gh\r")  # only read if the break was lost
        self.assertEqual(s.wait(), 0)
        # (The terminal itself echoes "gh" once the engine is gone.)
        self.assertIn(b"? ab\a\r\n^C\r\n", s.output)
        self.assert_given_back(s)

    def test_function_key_line_follows_a_resize(self):
        # The line stands in the last row; after the window grows, the next
        # output erases it there and draws it in the new last row, with the
        # scroll region above it.
        s = self.session("INPUT.TNC", env={"RUN_CONSOLE": "utf8", "LC_ALL": "C.UTF-8"}, size=(25, 80))
        s.read_until(b"? ")
        self.assertIn(b"\x1b[25;5H", s.output)
        s.output = b""
        s.resize(30, 80)
        time.sleep(0.2)
        s.type(b"x")
        s.read_until(b"x")
        self.assertIn(b"\x1b[25;1H\x1b[0m\x1b[2K", s.output)
        self.assertIn(b"\x1b[1;29r", s.output)
        self.assertIn(b"\x1b[30;5H\x1b[0;30;47m  C1  ", s.output)
        s.type(b"\r")
        self.assertEqual(s.wait(), 0)

    def test_signal_while_output_waits(self):
        # Standard output does not block and the terminal is not read: the
        # engine waits for room. A signal meanwhile (SIGWINCH from a resize)
        # interrupts the wait, which goes on; nothing is reported or lost.
        s = self.session("MANY.TNC", env={"RUN_CONSOLE": "utf8", "LC_ALL": "C.UTF-8"}, size=(25, 80),
                         nonblocking=True)
        time.sleep(0.5)  # the terminal's buffer is full
        for rows in (26, 27, 28):
            s.resize(rows, 80)
            time.sleep(0.1)
        s.read_until(b"end\r\n", timeout=20)
        self.assertEqual(s.wait(), 0)
        # (A redrawn key line may stand between any two writes.)
        text = re.sub(rb"\x1b7.*?\x1b8", b"", s.output)
        self.assertEqual(text.count(b"0123456789" * 6 + b"\r\n"), 2000)
        self.assertNotIn(b"Error", s.output)

    def test_ctrl_c_at_the_break_poll(self):
        s = self.session("-CTRLCHK", "LOOP.TNC")
        time.sleep(0.3)
        s.type(b"\x03")
        self.assertEqual(s.wait(), 0)
        self.assertTrue(s.output.endswith(b"\r\n^C\r\n"), s.output)
        self.assert_given_back(s)

    def test_ctrl_c_while_a_loop_runs(self):
        # The countdown of the poll starts again after every poll, also on a
        # GOTO straight into a NEXT and through handler statements.
        for engine in (RUN, RUN_HANDLERS):
            for program in ("NEXT_LOOP.TNC", "ON_GOTO_LOOP.TNC"):
                with self.subTest(engine=os.path.basename(engine), program=program):
                    s = self.session("-CTRLCHK", program, engine=engine)
                    time.sleep(0.3)
                    s.type(b"\x03")
                    self.assertEqual(s.wait(), 0)
                    self.assertTrue(s.output.endswith(b"\r\n^C\r\n"), s.output)

    def test_prompt_shows_while_a_key_is_awaited(self):
        # By INKEY$ in a loop, and by INPUT$(1), which waits.
        for program, prompt in (("PROMPT.TNC", b"Press a key\r\n"), ("PROMPT_ONE.TNC", b"Key? ")):
            for engine in (RUN, RUN_HANDLERS):
                with self.subTest(program=program, engine=os.path.basename(engine)):
                    s = self.session(program, engine=engine)
                    s.read_until(prompt, timeout=2.0)
                    self.assertNotIn(b"got", s.output)
                    time.sleep(0.1)
                    s.type(b"x")
                    self.assertEqual(s.wait(), 0)
                    self.assertTrue(s.output.endswith(prompt + b"got x\r\n"), s.output)

    def test_text_shows_while_the_program_computes(self):
        # The line is on the screen long before the computation ends; the
        # quit key then ends the program.
        for engine in (RUN, RUN_HANDLERS):
            with self.subTest(engine=os.path.basename(engine)):
                s = self.session("WORK.TNC", engine=engine)
                s.read_until(b"Working...\r\n", timeout=1.0)
                self.assertNotIn(b"done", s.output)
                s.type(b"\x1c")
                self.assertEqual(s.wait(), -signal.SIGQUIT)
                self.assertNotIn(b"done", s.output)

    def test_fatal_error(self):
        s = self.session("FAIL.TNC")
        s.read_until(b"? ")
        s.type(b"x\r")
        self.assertEqual(s.wait(), 1)
        self.assertIn(b"Execution error", s.output)
        self.assert_given_back(s)

    def test_a_started_program_has_the_terminal(self):
        # While it runs: the terminal's own settings (so its output gets CR
        # LF from the terminal), default colours and a visible cursor, and a
        # Ctrl-C is its own (status: signal 2 in the low byte, 1 above).
        # Afterwards the program's colour, hidden cursor and raw mode are
        # back.
        s = self.session("PROGRAMS.TNC", env={"RUN_CONSOLE": "utf8"})
        s.read_until(b"READY")
        time.sleep(0.2)
        s.type(b"\x03")
        s.read_until(b"? ")
        iflag, _, _, lflag = s.settings()[:4]
        self.assertFalse(lflag & termios.ICANON, "raw mode again")
        s.type(b"x\r")
        self.assertEqual(s.wait(), 0)
        self.assertIn(b"go\r\n\x1b[0m\x1b[?25hCOOKED\r\n\x1b[0;31m\x1b[?25lst=0\r\n", s.output)
        self.assertIn(b"READY\r\n", s.output)
        self.assertIn(b"st=258\r\n", s.output)
        self.assertNotIn(b"LATE", s.output)
        self.assert_given_back(s)

    def test_ending_signals(self):
        for sig in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
            with self.subTest(signal=sig.name):
                s = self.session("INPUT.TNC")
                s.read_until(b"? ")
                os.kill(s.pid, sig)
                self.assertEqual(s.wait(), -sig)
                self.assert_given_back(s)

    def test_quit_key_ends_a_loop_and_an_input(self):
        # Ctrl-\\ is the terminal's quit key: a signal, not a key, that ends
        # the engine as SIGQUIT does, with its output written out.
        for program in ("QUIT.TNC", "INPUT.TNC"):
            with self.subTest(program=program):
                s = self.session(program)
                if program == "INPUT.TNC":
                    s.read_until(b"? ")
                time.sleep(0.3)
                s.type(b"\x1c")
                self.assertEqual(s.wait(), -signal.SIGQUIT)
                self.assert_given_back(s)
                if program == "QUIT.TNC":
                    self.assertIn(b"looping", s.output)
        self.assertFalse([n for n in os.listdir(self.directory) if n.startswith("core")], "a core file")

    def test_every_ending_signal_gives_the_terminal_back(self):
        # Settings, colours and cursor come back, the buffered line is not
        # lost, and the signal still ends the process. Without the adapter
        # the program's bytes stay as they were.
        adapted = {"RUN_CONSOLE": "utf8"}
        raw = {"RUN_CONSOLE": "raw"}
        signals = (signal.SIGTERM, signal.SIGHUP, signal.SIGINT, signal.SIGQUIT, signal.SIGPIPE, signal.SIGUSR1,
                   signal.SIGUSR2, signal.SIGALRM, signal.SIGXCPU, signal.SIGXFSZ, signal.SIGPROF)
        cases = [(sig, adapted, b"\x1b[0;31m", b"\x1b[0;31mready\r\n\x1b[0m\x1b[?25h") for sig in signals]
        cases.append((signal.SIGTERM, raw, b"\x1b[17m", b"\x1b[17mready\r\n"))
        for sig, env, started, ending in cases:
            with self.subTest(signal=sig.name, console=env["RUN_CONSOLE"]):
                s = self.session("SIGNALS.TNC", env=env)
                s.read_until(started)
                time.sleep(0.2)  # the PRINT after COLOR has run: the program loops
                os.kill(s.pid, sig)
                self.assertEqual(s.wait(), -sig)
                self.assertTrue(s.output.endswith(ending), s.output)
                self.assert_given_back(s)

    def test_limits_of_the_host_give_the_terminal_back(self):
        # A processor time limit as a shell sets it (soft = hard) ends the
        # engine by SIGXCPU, with the line it still held written out; a
        # stack too small for the engine ends it by a fault (which a
        # sanitizer reports itself), or not at all.
        no_core = {resource.RLIMIT_CORE: (0, 0)}
        cases = [
            ("time", "SIGNALS.TNC", {resource.RLIMIT_CPU: (2, 2)}, [-signal.SIGXCPU], b"ready\r\n\x1b[0m\x1b[?25h"),
            ("stack", "SCREEN.TNC", {resource.RLIMIT_STACK: (16 * 1024, 16 * 1024)}, None, b""),
        ]
        for name, program, limits, statuses, ending in cases:
            with self.subTest(limit=name):
                s = self.session(program, env={"RUN_CONSOLE": "utf8"}, limits={**no_core, **limits})
                status = s.wait(timeout=10.0)
                if statuses is not None:
                    self.assertIn(status, statuses, s.output)
                self.assertTrue(s.output.endswith(ending), s.output)
                self.assert_given_back(s)

    def answer_cursor_queries(self, s, answers):
        """Plays the terminal: each request seen is answered in the
        terminal's own form (one digit where one will do)."""
        for answer in answers:
            s.read_until(b"\x1b[6n")
            s.output = s.output.replace(b"\x1b[6n", b"", 1)
            s.type(answer)

    def test_cursor_query_while_output_goes_to_a_file(self):
        # The request reaches the terminal through standard error, or with
        # that redirected too, through the terminal itself; the file keeps
        # the program's bytes, requests included.
        for redirected in ({1: "out.txt"}, {1: "out.txt", 2: "err.txt"}):
            with self.subTest(redirected=sorted(redirected)):
                paths = {fd: os.path.join(self.directory, name) for fd, name in redirected.items()}
                s = self.session("CURSOR.TNC", redirect=paths)
                self.answer_cursor_queries(s, [b"\x1b[5;12R", b"\x1b[120;3R"])
                self.assertEqual(s.wait(), 0)
                with open(paths[1], "rb") as f:
                    self.assertEqual(f.read(), b"\x1b[6n\x1b[6n11 98\r\n")
                self.assert_given_back(s)

    def test_cursor_query_with_piped_keys(self):
        # The keys answer; the terminal on standard output is not asked,
        # since its answer would land in input nobody reads. At the end of
        # the keys the answer fails: -1, and no hang. (The terminal is not in
        # raw mode, so its driver adds a CR of its own.)
        for keys, printed in ((b"\x1b[03;04R\x1b[05;06R", b"3 4\r"), (b"", b"-1 -1\r")):
            with self.subTest(keys=keys):
                s = self.session("CURSOR.TNC", redirect={0: keys})
                self.assertEqual(s.wait(), 0)
                self.assertNotIn(b"\x1b[6n", s.output)
                self.assertIn(printed, s.output)

    def test_cursor_query_on_the_terminal(self):
        s = self.session("CURSOR.TNC")
        self.answer_cursor_queries(s, [b"\x1b[24;80R", b"\x1b[1;1R"])
        self.assertEqual(s.wait(), 0)
        self.assertIn(b"79 0\r\n", s.output)
        # Plain text asks nothing and waits for no answer.
        s = self.session("CURSOR.TNC", env={"RUN_CONSOLE": "text"})
        self.assertEqual(s.wait(), 0)
        self.assertEqual(s.output, b"-1 -1\r\n")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--tncasm", required=True)
    options, rest = parser.parse_known_args()
    RUN = os.path.abspath(options.run)
    RUN_HANDLERS = os.path.join(os.path.dirname(RUN), "run_handlers")
    TNCASM = os.path.abspath(options.tncasm)
    unittest.main(argv=[sys.argv[0], *rest])
