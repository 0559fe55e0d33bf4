#!/usr/bin/env python3
"""Runs the full-screen menu example in a real terminal (tmux): sends keys,
compares the screen (text, colours, cursor) with the expected one, and
checks the terminal is the shell's again after the program ends by END, by
Ctrl-C and by SIGTERM: its settings, a visible cursor, default colours, and
the whole screen scrolling (no scroll region left behind).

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


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--run", required=True)
    parser.add_argument("--tncasm", required=True)
    options, rest = parser.parse_known_args()
    if shutil.which("tmux") is None:
        print("tmux is not installed: skipped")
        sys.exit(77)
    RUN = os.path.abspath(options.run)
    TNCASM = os.path.abspath(options.tncasm)
    unittest.main(argv=[sys.argv[0], *rest])
