#!/usr/bin/env python3
"""Random programs, run by the engine and by run_handlers, byte for byte.

    differential.py --run RUN --handlers RUN_HANDLERS --tncasm TNCASM
                    [--seed S] [--count N] [--jobs J] [--keep DIR] [--print SEED]

run_handlers is the engine built with RUN_TRANSLATE off: every statement
through its handler, every expression read element by element. Both must
print the same bytes on standard output and standard error and end with the
same exit status, for every program. Program k of a run is made from the
seed S + k, so that a failure names its seed; --print SEED writes that
program's text on standard output, --keep DIR writes every failing program
to DIR/<seed>.tas. Thousands of seeds: --count 5000 (ctest runs a few
hundred).

The programs mix the statements that have a translation (LET of numeric
scalars and elements and of strings, PRINT to the screen, jump if zero,
GOTO, GOSUB, RETURN, NEXT) with those that always run through their
handlers (FOR, ON GOTO, ON GOSUB, RESUME, and a LET into a string array),
over every kind of variable: single and integer scalars and arrays, strings
up to 255 bytes and a string array. Their values and subscripts sit at and
around every limit (32767, 32767.5, 32768, -32768, -0, -1E-30, 0.999, the
bounds and one past them, 1E38 and an overflow to infinity, and an
infinity, a NaN and a negative zero stored from their bit patterns), and
they use the number functions, the text functions (LCASE$, UCASE$, INSTR,
KINSTR, MID$ from 255) and string = and <>. Errors come trapped and not:
division by zero, subscripts out of range, integer and single overflow,
logarithms of zero, RETURN without GOSUB, ERROR23. The programs always
end: jumps go forward except a loop's way back to its NEXT, loops have
small bounds and a shared budget (Z) (FOR and NEXT, or a test at the top
and a GOTO back to it), subroutines call only later ones,
and the error handler ends the program after its 30th error.
"""

import argparse
import concurrent.futures
import os
import random
import subprocess
import sys
import tempfile

TIMEOUT_SECONDS = 20

SINGLES = ["A", "B", "C", "D"]
INTEGERS = ["I", "J", "K"]
# Loop variables per nesting depth, never assigned by the program.
LOOP_SINGLES = ["LS0", "LS1"]
LOOP_INTEGERS = ["LI0", "LI1"]
# name, declaration, kind, upper bounds
ARRAYS = [("SA", "single(10)", "single", (10,)),
          ("IA", "integer(6)", "integer", (6,)),
          ("M", "single(3,4)", "single", (3, 4)),
          ("MI", "integer(2,3)", "integer", (2, 3)),
          ("CU", "integer(2,1,3)", "integer", (2, 1, 3)),
          # The largest bound: the subscript check's own limit.
          ("BA", "single(32767)", "single", (32767,)),
          ("BI", "integer(32767)", "integer", (32767,))]
STRINGS = [("S$", 20), ("T$", 40), ("U$", 10), ("W$", 255)]
# name, capacity, upper bounds
STRING_ARRAYS = [("SS$", 8, (4,)), ("GS$", 6, (2, 3))]

HEAD = """\
.var A single
.var B single
.var C single
.var D single
.var I integer
.var J integer
.var K integer
.var LS0 single
.var LS1 single
.var LI0 integer
.var LI1 integer
.var SA single(10)
.var IA integer(6)
.var M single(3,4)
.var MI integer(2,3)
.var CU integer(2,1,3)
.var BA single(32767)
.var BI integer(32767)
.var S$ string*20
.var T$ string*40
.var U$ string*10
.var W$ string*255
.var SS$ string*8(4)
.var GS$ string*6(2,3)
.var EC single
.var Z single
"""

INT_LITERALS = ["0", "1", "2", "3", "5", "7", "-1", "-3", "10", "100", "255", "1000",
                "32767", "-32768", "16384", "32766", "-32767", "256"]
SINGLE_LITERALS = ["0.5", "-0.25", "1.5", "2.75", "0.1", "1E10", "-3.5", "1E-5", "32767.5",
                   "65536", "1E30", "0!", "3!", "32768", "-32768.5", "-32769", "(-0.0)",
                   "-1E-30", "0.999", "-0.999", "1E38", "-1E38", "3.4E38", "16777216", "-16777217"]
# Subscripts at and around the limits of the subscript check.
LIMIT_SUBSCRIPTS = ["-0.5", "-0.6", "(-0.0)", "-1E-30", "0.999", "32767", "32767.5", "32768",
                    "-32768", "-32769", "1E38", "-1"]
STRING_LITERALS = ['"AB"', '"XYZ"', '""', '"HELLO WORLD"', '" "', '"0123456789"', '"-12.5"',
                   '"abc"', '"Hello"', '"xyz!"', '"&H19"', '"&H9"']
# VAL's readings: decimal, based, cut short, and the text of an element.
VAL_TEXTS = ['"12.5"', '" -1.5E3X"', '"+.5"', '"1e"', '"1E-50"', '"3.4E38"', '"&H1F"', '"&hffff"', '"&H10000"',
             '"&B101"', '"&B"', '"&O17"', '"&o17"', '"&17"', '"&"', '"& -7"', '"&H0x1A"', '"9999999999"']
CHARACTER_TESTS = ["ISALNUM", "ISALPHA", "ISDIGIT", "ISKANA", "ISLOWER", "ISSPACE", "ISUPPER", "ISXDIGIT",
                   "ISLEAD", "ISTRAIL"]
# Bytes at and beside the edges of the character classes.
CHARACTER_CODES = ["8", "9", "13", "14", "32", "47", "48", "57", "58", "63", "64", "65", "70", "71", "90", "91",
                   "96", "97", "102", "103", "122", "123", "126", "127", "128", "129", "159", "160", "161",
                   "223", "224", "252", "253", "255", "256", "I", "LI0 + 64"]
# A number stored from its bit pattern: NaN, the infinities, a negative zero.
BIT_PATTERNS = ["0x7FC00000", "0x7F800000", "0xFF800000", "0x80000000", "0x7F7FFFFF", "0x00000001"]


class Program:
    """One random program: its text grows as it is generated."""

    def __init__(self, seed):
        self.r = random.Random(seed)
        self.lines = []
        self.line_number = 0
        self.label_count = 0
        self.subroutines = []      # labels of the subroutines, in order
        self.trapped = self.r.random() < 0.7
        self.main_labels = []      # labels at the top level, RESUMETO targets

    # --- helpers -------------------------------------------------------------
    def chance(self, p):
        return self.r.random() < p

    def pick(self, items):
        return self.r.choice(items)

    def label(self):
        self.label_count += 1
        return "L%d" % self.label_count

    def emit(self, text):
        self.line_number += 10
        self.lines.append("%d %s" % (self.line_number, text))

    def place(self, label):
        self.lines.append(label + ":")

    # --- expressions ---------------------------------------------------------
    def subscripts(self, bounds):
        out = []
        for bound in bounds:
            roll = self.r.random()
            if len(bounds) == 2 and self.chance(0.3):
                # An integer variable, alone or plus a constant (a board's
                # neighbours): out of range too, at the ends of both.
                out.append(self.pick(INTEGERS + LOOP_INTEGERS) +
                           self.pick(["", "", " + 1", " - 1", " + 2", " - 32768", " + 32767"]))
                continue
            if roll < 0.55:
                # A large array at its ends, where the checks are.
                out.append(str(self.pick([0, 1, bound - 1, bound]) if bound > 16 and self.chance(0.5)
                               else self.r.randint(0, bound)))
            elif roll < 0.9:
                # A variable folded into the range (a negative one is not).
                out.append("ABS(%s) MOD %d" % (self.pick(INTEGERS + LOOP_INTEGERS + LOOP_SINGLES), bound + 1)
                           if self.chance(0.3) else
                           "%s MOD %d" % (self.pick(INTEGERS + LOOP_INTEGERS + LOOP_SINGLES), bound + 1))
            elif roll < 0.96:
                out.append(self.pick([str(bound + 1), str(bound), "I", "A", "LI1 + 1",
                                      "%d.5" % bound, "%d.49" % bound, "%d.5" % (bound + 1),
                                      self.pick(LIMIT_SUBSCRIPTS)]))
            else:
                out.append(self.number(2))
        return out

    def element(self):
        name, _, _, bounds = self.pick(ARRAYS)
        return "%s(%s)" % (name, ", ".join(self.subscripts(bounds)))

    def string_element(self):
        name, _, bounds = self.pick(STRING_ARRAYS)
        return "%s(%s)" % (name, ", ".join(self.subscripts(bounds)))

    def string_variable(self):
        """A string scalar or a string array element, for reads and stores."""
        if self.chance(0.25):
            return self.string_element()
        return self.pick([name for name, _ in STRINGS])

    def atom(self):
        roll = self.r.random()
        if roll < 0.2:
            return self.pick(INT_LITERALS)
        if roll < 0.3:
            return self.pick(SINGLE_LITERALS)
        if roll < 0.55:
            return self.pick(SINGLES + INTEGERS)
        if roll < 0.65:
            return self.pick(LOOP_SINGLES + LOOP_INTEGERS + ["EC"])
        if roll < 0.92:
            return self.element()
        if roll < 0.95:
            return "(%s %s %s)" % (self.string(2), self.pick(["=", "<>"]), self.string(2))
        return self.function(2)

    def function(self, depth):
        s = self.string(depth + 1)
        x = self.number(depth + 1)
        return self.pick([
            "INT(%s)" % x, "ABS(%s)" % x, "SGN(%s)" % x, "FIX(%s)" % x,
            "SQR(ABS(%s))" % x, "SIN(%s)" % x, "COS(%s)" % x, "LEN(%s)" % s,
            "ASC(%s)" % s, "INSTR(%s, %s)" % (s, self.string(depth + 1)), "VAL(%s)" % s,
            "TAN(%s)" % x, "ATN(%s)" % x, "EXP(%s)" % x, "LOG(%s)" % x, "LOG(ABS(%s))" % x,
            "KINSTR(%s, %s)" % (s, self.string(depth + 1)),
            "VAL(%s)" % self.pick(VAL_TEXTS),
            "%s(CHR$(%s))" % (self.pick(CHARACTER_TESTS), self.pick(CHARACTER_CODES)),
            "%s(%s)" % (self.pick(CHARACTER_TESTS), s),
            # A part that stops before the text's end, where its NUL is not.
            "VAL(%s(%s, %s))" % (self.pick(["LEFT$", "RIGHT$"]), self.pick(VAL_TEXTS + [s]),
                                 self.pick(["1", "2", "3", "I"])),
            "VAL(MID$(%s, %s, %s))" % (self.pick(VAL_TEXTS), self.pick(["1", "2", "3"]), self.pick(["1", "2", "4"])),
            "INT(%s)" % self.pick(["-1.5", "-2.0001", "-32768.5", "-0.5", "(-0.0)", "-1E-30"]),
            "FIX(%s)" % self.pick(["-1.5", "-2.0001", "-32768.5", "-0.999", "(-0.0)"]),
        ])

    def number(self, depth=0):
        if depth >= 3 or self.chance(0.3 + 0.2 * depth):
            return self.atom()
        if self.chance(0.07):
            return "-(%s)" % self.number(depth + 1)
        if self.chance(0.04):
            return self.function(depth)
        op = self.pick(["+", "+", "-", "-", "*", "*", "/", "MOD", "MOD", "^",
                        "=", "<>", "<", ">", "<=", ">=", "AND", "OR", "XOR"])
        left = self.number(depth + 1)
        right = self.number(depth + 1)
        if op == "^":
            # Whole and broken exponents, ones that overflow or underflow
            # the library, and a base that is often zero or negative.
            right = self.pick(["2", "0.5", "3", "-1", "0", "2.5", "40", "-40", "400", "-400", "D"])
            if self.chance(0.2):
                left = self.pick(["D", "-2", "(-0.0)", "1E-30", "-1E30", "0.5"])
        if op in ("/", "MOD") and self.chance(0.3):
            right = "D"   # often zero
        return "(%s %s %s)" % (left, op, right) if depth else "%s %s %s" % (left, op, right)

    def condition(self):
        """A comparison, the usual operand of a jump if zero."""
        if self.chance(0.15):
            return self.number()
        op = self.pick(["=", "<>", "<", ">", "<=", ">="])
        text = "%s %s %s" % (self.number(2), op, self.number(2))
        if self.chance(0.2):
            text = "(%s) %s (%s %s %s)" % (text, self.pick(["AND", "OR"]), self.number(2),
                                         self.pick(["<", ">="]), self.number(2))
        return text

    def string(self, depth=0):
        roll = self.r.random()
        if depth >= 2 or roll < 0.35:
            if self.chance(0.2):
                return self.string_variable()
            return self.pick(STRING_LITERALS + [name for name, _ in STRINGS])
        s = self.string(depth + 1)
        n = self.pick(["0", "1", "3", "5", "-1", "I", "LI0", "A", "254", "255", "256", "0.5"])
        return self.pick([
            "%s + %s" % (s, self.string(depth + 1)),
            "LEFT$(%s, %s)" % (s, n), "RIGHT$(%s, %s)" % (s, n),
            "MID$(%s, %s, %s)" % (s, self.pick(["1", "2", "5", "0", "I", "255", "256"]), n),
            "CHR$(65 + %s MOD 26)" % self.pick(INTEGERS + LOOP_INTEGERS + ["10", "300"]),
            "STR$(%s)" % self.number(depth + 1), "SPACE$(%s)" % n,
            "LCASE$(%s)" % s, "UCASE$(%s)" % s, "W$ + %s" % s, "SPACE$(255)",
        ])

    # --- statements ----------------------------------------------------------
    def print_items(self):
        items = []
        for _ in range(self.r.randint(1, 4)):
            roll = self.r.random()
            if items:
                items.append('" "')
            if roll < 0.55:
                items.append(self.number(1))
            elif roll < 0.8:
                items.append(self.string(1))
            elif roll < 0.9:
                items.append(self.pick(STRING_LITERALS))
            else:
                items.append("tab")
        items.append("nl")
        return ", ".join(items)

    def simple(self, sub_index):
        """One statement that is no loop and no jump."""
        roll = self.r.random()
        if roll < 0.22:
            self.emit("LET %s = %s" % (self.pick(SINGLES), self.number()))
        elif roll < 0.34:
            value = self.number()
            if self.chance(0.7):
                value = "INT(%s)" % value
            if self.chance(0.25):
                # A sum of elements of a 2-D integer array.
                value = " + ".join("MI(%s)" % ", ".join(self.subscripts((2, 3)))
                                   for _ in range(self.r.randint(2, 5)))
            self.emit("LET %s = %s" % (self.pick(INTEGERS), value))
        elif roll < 0.50:
            target = self.element()
            if self.chance(0.2):
                # A 2-D element by two integer variables.
                target = "%s(%s, %s)" % (self.pick(["M", "MI"]), self.pick(INTEGERS + LOOP_INTEGERS),
                                         self.pick(INTEGERS + LOOP_INTEGERS))
            self.emit("LET %s = %s" % (target, self.number()))
        elif roll < 0.60:
            self.emit("LET %s = %s" % (self.string_variable(), self.string()))
        elif roll < 0.62:
            self.emit("LET %s = rpn(0, 0: num bits(%s), end)" % (self.pick(SINGLES), self.pick(BIT_PATTERNS)))
        elif roll < 0.78:
            self.emit("PRINT %s" % self.print_items())
        elif roll < 0.84:
            later = [label for label in self.subroutines[sub_index + 1:]]
            if later:
                self.emit("GOSUB %s" % self.pick(later))
            else:
                self.emit("LET D = %s" % self.pick(["0", "1", "2", "-0.5"]))
        elif roll < 0.87:
            later = [label for label in self.subroutines[sub_index + 1:]]
            if later:
                self.emit("ONGOSUB %s, %s" % (self.pick(["1", "2", "I MOD 3", "A"]),
                                             ", ".join(self.r.sample(later, min(len(later), 2)))))
            else:
                self.emit("LET D = 0")
        elif roll < (0.92 if self.trapped else 0.885):
            # The faults themselves.
            self.emit(self.pick([
                "LET A = B / D", "LET I = 40000", "LET I = -0.5", "LET J = A * 1000",
                "RETURN", "ERROR23", "LET SA(11) = 1", "LET C = IA(-1)",
                "LET K = 7 MOD D", "LET MI(3, 0) = 2", "LET A = 2 ^ 200 / 1E30",
                "LET A = 1E38 * 10", "LET B = -1E38 - 1E38", "LET A = 0 ^ D", "LET B = -8 ^ (1 / 3)",
                "LET C = 1E-30 ^ 30", "LET A = 10 ^ 39", "LET A = VAL(\"1E39\")", "LET B = VAL(\"-9E99\")", "LET C = LOG(0)", "LET I = I + 32767",
                "LET IA(6) = 32767 + 1", "LET SS$(5) = \"X\"", "LET W$ = SPACE$(255) + \"X\"",
                "LET CU(2, 2, 0) = 1", "LET CU(0, 1, I + 9) = 1", "LET C = CU(3, 0, 0)",
                "LET GS$(1, -0.5) = \"X\"", "LET GS$(2, 3) = GS$(3, 2)", "LET CU(1, 1, 3) = 40000",
            ]))
        else:
            self.emit("LET D = %s" % self.pick(["0", "1", "2", "-0.5", "I", "A"]))

    def block(self, depth, sub_index, length, top=False):
        """Statements at one level; jumps go forward to labels of this level."""
        pending = {}   # item index -> labels to place before it
        for index in range(length + 1):
            for label in pending.pop(index, []):
                self.place(label)
            if top:
                here = self.label()
                self.place(here)
                self.main_labels.append(here)
            if index == length:
                break
            roll = self.r.random()
            if roll < 0.14 and depth < 2:
                self.loop(depth, sub_index)
            elif roll < 0.22:
                target = self.label()
                pending.setdefault(self.r.randint(index + 1, length), []).append(target)
                self.emit("%s %s, %s" % (self.pick(["JZ", "JZ", "JZ26", "JZ54"]), self.condition(), target))
            elif roll < 0.26:
                target = self.label()
                pending.setdefault(self.r.randint(index + 1, length), []).append(target)
                self.emit("GOTO %s" % target)
            elif roll < 0.31:
                targets = [self.label() for _ in range(self.r.randint(1, 3))]
                for target in targets:
                    pending.setdefault(self.r.randint(index + 1, length), []).append(target)
                self.emit("ONGOTO %s, %s" % (self.pick(["I", "A", "LI0", "2", "I MOD 4", "B + 1"]),
                                            ", ".join(targets)))
            else:
                self.simple(sub_index)

    def loop(self, depth, sub_index):
        top = self.label()
        done = self.label()
        if self.chance(0.3):
            # The test at the top and a GOTO back to it (a WHILE loop).
            variable = LOOP_INTEGERS[depth]
            self.emit("LET %s = %s" % (variable, self.pick(["0", "1", "-2", "I"])))
            self.place(top)
            self.emit("JZ %s, %s" % (self.pick([
                "%s <= 3" % variable, "%s < 2" % variable, "%s <> 3" % variable, "4 >= %s" % variable,
                "%s = 0" % variable, "%s <= I" % variable, "J > %s" % variable]), done))
            self.emit("LET Z = Z + 1")
            self.emit("JZ Z < 400, budget")
            self.block(depth + 1, sub_index, self.r.randint(1, 5))
            self.emit("LET %s = %s + %s" % (variable, variable, self.pick(["1", "1", "2"])))
            self.emit("GOTO %s" % top)
            self.place(done)
            return
        if self.chance(0.5):
            variable = LOOP_SINGLES[depth]
            start = self.pick(["1", "0", "-2", "0.5", "A"])
            limit = self.pick(["3", "4", "2", "1", "0", "2.5"])
            step = self.pick(["1", "1", "0.5", "-1", "2"])
        else:
            variable = LOOP_INTEGERS[depth]
            start = self.pick(["1", "0", "-2", "3", "I"])
            limit = self.pick(["3", "4", "2", "0", "-1"])
            step = self.pick(["1", "1", "-1", "2", "0.5"])
        if step.startswith("-"):
            start, limit = limit, start
        self.emit("FOR %s, %s, %s, %s" % (variable, start, limit, step))
        self.place(top)
        self.emit("NEXT %s" % done)
        self.emit("LET Z = Z + 1")
        self.emit("JZ Z < 400, budget")
        self.block(depth + 1, sub_index, self.r.randint(1, 5))
        self.emit("GOTO %s" % top)
        self.place(done)

    def handler(self):
        self.place("handler")
        self.emit('PRINT "E", ERR, " ", ERL, nl')
        self.emit("LET EC = EC + 1")
        self.emit("JZ EC < 30, halt")
        if self.chance(0.7):
            self.emit("LET D = %s" % self.pick(["1", "2", "0.5"]))
        self.emit("ONGOTO EC MOD 3 + 1, h_next, h_retry, h_to")
        self.place("h_next")
        self.emit("RESUMENEXT")
        self.place("h_retry")
        self.emit("RESUME")
        self.place("h_to")
        self.emit("RESUMETO %s" % self.pick(self.main_labels))
        self.place("halt")
        self.emit('PRINT "halt", nl')
        self.emit("END")

    def text(self):
        self.subroutines = ["sub%d" % k for k in range(self.r.randint(0, 3))]
        if self.trapped and self.chance(0.8):
            self.emit("ONERROR handler")
        for name in SINGLES + INTEGERS:
            if self.chance(0.8):
                self.emit("LET %s = %d" % (name, self.r.randint(-3, 9)))
        self.block(0, -1, self.r.randint(8, 24), top=True)
        if self.trapped and self.chance(0.3):
            self.emit("ONERROR handler")
            self.block(0, -1, self.r.randint(2, 6), top=True)
        self.place("budget")
        for names in (("A", "B", "C", "D", "I", "J", "K", "LS0", "LS1", "LI0", "LI1", "EC", "Z"),
                      ("SA(0)", "SA(5)", "SA(10)", "IA(0)", "IA(6)", "M(1, 2)", "M(3, 4)", "MI(2, 3)"),
                      ("CU(0, 0, 0)", "CU(1, 1, 2)", "CU(2, 1, 3)", "MI(0, 0)", "MI(1, 2)", "M(0, 0)", "M(2, 1)"),
                      ("BA(0)", "BA(32766)", "BA(32767)", "BI(0)", "BI(32766)", "BI(32767)")):
            self.emit("PRINT %s, nl" % ', " ", '.join(names))
        self.emit("PRINT S$, tab, T$, tab, U$, nl")
        self.emit('PRINT LEN(W$), " ", W$, nl')
        self.emit('PRINT SS$(0), " ", SS$(1), " ", SS$(4), nl')
        self.emit('PRINT GS$(0, 0), " ", GS$(1, 2), " ", GS$(2, 3), nl')
        self.emit("END")
        for index, name in enumerate(self.subroutines):
            self.place(name)
            self.block(1, index, self.r.randint(1, 6))
            self.emit("RETURN")
        if self.trapped:
            self.handler()
        return HEAD + "\n".join(self.lines) + "\n"


def run_one(engine, image, folder):
    env = {key: value for key, value in os.environ.items() if not key.startswith("RUN_")}
    env["LC_ALL"] = "C"
    try:
        done = subprocess.run([engine, "-NOCOPYRIGHT", image], cwd=folder, env=env,
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=TIMEOUT_SECONDS)
        return done.stdout, done.stderr, done.returncode
    except subprocess.TimeoutExpired as expired:
        return expired.stdout or b"", expired.stderr or b"", "timeout"


def check(seed, args):
    """None when both engines agree, else a description of the difference."""
    text = Program(seed).text()
    with tempfile.TemporaryDirectory(prefix="differential-") as folder:
        image = os.path.join(folder, "PROG.TNC")
        assembled = subprocess.run([args.tncasm, "-", "-o", image], input=text.encode(),
                                   capture_output=True)
        if assembled.returncode != 0:
            return text, "tncasm refused the program:\n" + assembled.stderr.decode(errors="replace")
        fast = run_one(args.run, image, folder)
        slow = run_one(args.handlers, image, folder)
    if "timeout" in (fast[2], slow[2]):
        return text, "the program did not end within %d s" % TIMEOUT_SECONDS
    if fast == slow:
        return None
    report = []
    for name, a, b in zip(("stdout", "stderr", "status"), fast, slow):
        if a != b:
            report.append("%s differs:\n  translated: %r\n  handlers:   %r" % (name, a, b))
    return text, "\n".join(report)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--run")
    parser.add_argument("--handlers")
    parser.add_argument("--tncasm")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--count", type=int, default=300)
    parser.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    parser.add_argument("--keep")
    parser.add_argument("--max-failures", type=int, default=10)
    parser.add_argument("--print", type=int, dest="print_seed")
    args = parser.parse_args()
    for name in ("run", "handlers", "tncasm"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    if args.print_seed is not None:
        sys.stdout.write(Program(args.print_seed).text())
        return 0
    if not (args.run and args.handlers and args.tncasm):
        parser.error("--run, --handlers and --tncasm are required")
    seeds = range(args.seed, args.seed + args.count)
    failures = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for seed, outcome in zip(seeds, pool.map(lambda s: check(s, args), seeds)):
            if outcome is None:
                continue
            failures += 1
            text, why = outcome
            print("FAIL seed %d: %s" % (seed, why))
            if args.keep:
                os.makedirs(args.keep, exist_ok=True)
                with open(os.path.join(args.keep, "%d.tas" % seed), "w") as handle:
                    handle.write(text)
            if failures >= args.max_failures:
                print("(stopping after %d failures)" % failures)
                break
    print("%d of %d programs differ (seeds %d to %d)" % (failures, len(seeds), seeds[0], seeds[-1]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
