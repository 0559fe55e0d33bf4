#!/usr/bin/env python3
"""Runs the full-screen menu example in a real terminal (tmux): sends keys,
compares the screen (text, colours, cursor) with the expected one, and
checks the terminal is the shell's again after the program ends by END, by
Ctrl-C and by SIGTERM: its settings, a visible cursor, default colours, and
the whole screen scrolling (no scroll region left behind). Then looks at
the screen while programs still run, in both engines (run and, beside it,
run_handlers): a star moved by the arrow keys, a counter that advances.

usage: tmux_test.py --run PATH/TO/run --tncasm PATH/TO/tncasm
Exits with 77 (skipped) when tmux is not installed.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

RUN = None
RUN_HANDLERS = None
TNCASM = None
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.join(HERE, "..", "..", "examples")


class Terminal:
    """A tmux server of its own with one 80x25 pane running `command`."""
    count = 0

    def __init__(self, directory, command):
        Terminal.count += 1
        self.socket = f"test{Terminal.count}"
        self.directory = directory
        self.env = {**os.environ, "TMUX_TMPDIR": directory}
        self.env.pop("TMUX", None)
        self.tmux("-f", "/dev/null", "new-session", "-d", "-x", "80", "-y", "25",
                  "env", "-i", f"PATH={os.environ['PATH']}", "LC_ALL=C.UTF-8", "TERM=screen",
                  f"HOME={directory}", "PS1=$ ", "sh", "-c", command)
        self.tmux("set-option", "-g", "remain-on-exit", "on")

    def tmux(self, *args):
        return subprocess.run(["tmux", "-L", self.socket, *args], env=self.env, check=True,
                              capture_output=True, text=True).stdout

    def keys(self, *keys):
        for key in keys:
            self.tmux("send-keys", key)
            time.sleep(0.15)

    def screen(self, colours=False):
        return self.tmux("capture-pane", "-p", *(["-e"] if colours else []))

    def cursor(self):
        x, y, shown = self.tmux("display-message", "-p", "#{cursor_x} #{cursor_y} #{cursor_flag}").split()
        return int(x), int(y), shown == "1"

    def wait_for(self, text, timeout=5.0):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if text in self.screen():
                return
            time.sleep(0.05)
        raise AssertionError(f"no {text!r} on the screen:\n{self.screen()}")

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env, capture_output=True)


def label_line():
    labels = ["  C1  ", "  CU  ", "  CA  ", "  S1  ", "  SU  ",
              " VOID ", " NWL  ", " INS  ", " REP  ", "  ^Z  "]
    return ("    " + " ".join(labels[:5]) + "    " + " ".join(labels[5:])).rstrip()


class MenuTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        subprocess.run([TNCASM, os.path.join(EXAMPLES, "menu.tas"), "-o",
                        os.path.join(cls.directory, "MENU.TNC")], check=True)

    def start(self, env=""):
        # The shell keeps the settings before and after and the exit status;
        # then it prints 30 lines, which scroll the whole screen.
        d = self.directory
        script = (f"cd {d}; stty -g > before; {env} sh -c 'echo $$ > pid; exec {RUN} -NOCOPYRIGHT MENU.TNC';"
                  f" echo status=$? > status; stty -g > after; seq 1 30; printf after; exec sh")
        for name in ("before", "after", "status", "pid"):
            if os.path.exists(os.path.join(d, name)):
                os.remove(os.path.join(d, name))
        t = Terminal(d, script)
        self.addCleanup(t.close)
        return t

    def ended(self, t, status):
        t.wait_for("after")
        with open(os.path.join(self.directory, "status")) as f:
            self.assertEqual(f.read().strip(), f"status={status}")
        with open(os.path.join(self.directory, "before")) as b, open(os.path.join(self.directory, "after")) as a:
            self.assertEqual(a.read(), b.read(), "terminal settings")
        lines = t.screen(colours=True).split("\n")
        # The whole screen scrolled: the last row has the shell's text, with
        # the default colours, and the function-key line is gone.
        self.assertTrue(lines[24].startswith("after"), lines)
        self.assertEqual(lines[23], "30")
        self.assertNotIn("VOID", t.screen())
        self.assertNotIn("\x1b[", "\n".join(lines[-8:]))
        self.assertTrue(t.cursor()[2], "cursor shown")

    def test_menu_looks_and_types_right(self):
        t = self.start()
        t.wait_for("Enter")
        t.keys("Up", "Up", "Enter")
        t.wait_for("を選びました")
        expected = [""] * 25
        expected[2] = " " * 32 + "メインメニュー"
        expected[5] = " " * 32 + " ファイルを開く"
        expected[7] = " " * 32 + " 設定"
        expected[9] = " " * 32 + " ヘルプ"
        expected[11] = " " * 32 + " 終了"
        expected[14] = " " * 24 + "↑↓で選択　Enterで決定"
        expected[17] = " " * 24 + "「 ヘルプ         」を選びました"
        expected[24] = label_line()
        self.assertEqual(t.screen().split("\n")[:25], expected)
        # Colours: the title yellow, the hint cyan, the chosen item black on
        # white, the message green, the labels in reverse.
        coloured = t.screen(colours=True).split("\n")
        self.assertIn("\x1b[33mメインメニュー", coloured[2])
        self.assertIn("\x1b[36m↑↓で選択", coloured[14])
        self.assertIn("\x1b[30m\x1b[47m ヘルプ", coloured[9])
        self.assertNotIn("\x1b[47m", coloured[7])
        self.assertIn("\x1b[32m「 ヘルプ", coloured[17])
        self.assertIn("\x1b[30m\x1b[47m VOID ", coloured[24])
        # The cursor: hidden, after the message (its columns count two for
        # each double-width character).
        self.assertEqual(t.cursor(), (56, 17, False))
        # Down and Up come round at the ends; Enter on 終了 ends.
        t.keys("Down", "Down", "Up", "Enter")
        self.ended(t, 0)

    def test_ctrl_c(self):
        t = self.start()
        t.wait_for("Enter")
        t.keys("C-c")
        self.ended(t, 0)

    def test_sigterm(self):
        t = self.start()
        t.wait_for("Enter")
        with open(os.path.join(self.directory, "pid")) as f:
            os.kill(int(f.read()), 15)
        self.ended(t, 143)

    def test_without_the_function_key_line(self):
        t = self.start(env="RUN_FKEYS=hide")
        t.wait_for("Enter")
        self.assertNotIn("VOID", t.screen())
        t.keys("C-c")
        self.ended(t, 0)


# A star in row 5 that Right moves one column on; q ends.
STAR_TAS = b"""
.var X integer
.var K$ string*2
10 CLS
20 LET X = 10
30 LOCATE X, 5
40 PRINT "*"
top:
50 LET K$ = INKEY$
60 JZ K$ <> "q", done
70 JZ K$ = CHR$(12), top
80 LOCATE X, 5
90 PRINT " "
100 LET X = X + 1
110 LOCATE X, 5
120 PRINT "*"
130 GOTO top
done:
140 END
"""

# A counter in row 3, rewritten in place after each round of computation:
# a few bytes now and then, far from filling any buffer.
COUNTER_TAS = b"""
.var N single
.var I single
10 CLS
top:
20 LOCATE 0, 3
30 PRINT N
40 LET N = N + 1
50 FOR I, 1, 2000000, 1
delay:
60 NEXT top
70 GOTO delay
"""


class WhileRunningTest(unittest.TestCase):
    """What the screen shows while the program has not ended yet."""

    @classmethod
    def setUpClass(cls):
        cls.directory = tempfile.mkdtemp()
        for name, source in (("STAR", STAR_TAS), ("COUNTER", COUNTER_TAS)):
            subprocess.run([TNCASM, "-", "-o", os.path.join(cls.directory, name + ".TNC")],
                           input=source, check=True)

    def start(self, engine, program):
        d = self.directory
        for name in ("status", "pid"):
            if os.path.exists(os.path.join(d, name)):
                os.remove(os.path.join(d, name))
        script = (f"cd {d}; sh -c 'echo $$ > pid; exec {engine} -NOCOPYRIGHT {program}';"
                  f" echo status=$? > status; exec sh")
        t = Terminal(d, script)
        self.addCleanup(t.close)
        return t

    def running(self):
        return not os.path.exists(os.path.join(self.directory, "status"))

    def test_a_star_moves_while_the_program_runs(self):
        for engine in (RUN, RUN_HANDLERS):
            with self.subTest(engine=os.path.basename(engine)):
                t = self.start(engine, "STAR.TNC")
                t.wait_for("*")
                self.assertEqual(t.screen().split("\n")[5], " " * 10 + "*")
                t.keys("Right", "Right")
                end = time.monotonic() + 2.0
                while t.screen().split("\n")[5] != " " * 12 + "*" and time.monotonic() < end:
                    time.sleep(0.05)
                self.assertEqual(t.screen().split("\n")[5], " " * 12 + "*")
                self.assertTrue(self.running(), "the program waits for the next key")
                t.keys("q")
                t.wait_for("$")

    def test_a_counter_advances_on_the_screen(self):
        for engine in (RUN, RUN_HANDLERS):
            with self.subTest(engine=os.path.basename(engine)):
                t = self.start(engine, "COUNTER.TNC")
                seen = []
                end = time.monotonic() + 5.0
                while len(set(seen)) < 3 and time.monotonic() < end:
                    row = t.screen().split("\n")[3].strip()
                    if row.isdigit() and (not seen or int(row) != seen[-1]):
                        seen.append(int(row))
                    time.sleep(0.1)
                self.assertGreaterEqual(len(set(seen)), 3, f"the counter showed {seen}")
                self.assertEqual(seen, sorted(seen), "it counts up")
                self.assertTrue(self.running())
                with open(os.path.join(self.directory, "pid")) as f:
                    os.kill(int(f.read()), 15)
                t.wait_for("$")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--tncasm", required=True)
    options, rest = parser.parse_known_args()
    if shutil.which("tmux") is None:
        print("tmux is not installed: skipped")
        sys.exit(77)
    RUN = os.path.abspath(options.run)
    RUN_HANDLERS = os.path.join(os.path.dirname(RUN), "run_handlers")
    TNCASM = os.path.abspath(options.tncasm)
    unittest.main(argv=[sys.argv[0], *rest])
