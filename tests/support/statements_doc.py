#!/usr/bin/env python3
"""docs/statements.md is written from engine/codes.def: every statement and
function of the text form, its code, its operands and an example line that
assembles; and from docs/statements.txt, what each does and the runtime errors
it raises, their ERR values computed from engine/core/errors.def. With --check
(the test) the file must match what this writes, every example must assemble,
every code must be described and every error named must exist; without it the
file is rewritten (unless the descriptions are incomplete).

    statements_doc.py SOURCE_DIR [--check TNCASM]
"""
import os
import re
import subprocess
import sys
import tempfile
import textwrap

SOURCE = sys.argv[1]
CHECK = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--check" else None
CODES = os.path.join(SOURCE, "engine", "codes.def")
DOC = os.path.join(SOURCE, "docs", "statements.md")
DESCRIPTIONS = os.path.join(SOURCE, "docs", "statements.txt")
ERRORS = os.path.join(SOURCE, "engine", "core", "errors.def")
ERROR_ROW = re.compile(r'^RUNTIME_ERROR\(\s*(\d+)\s*,\s*(\w+)\s*,\s*"([^"]*)"\s*\)')
SYSTEM = "system"
# Codes the tables leave out: the final end statement, which the assembler
# writes by itself, and the unary minus, which is the operator `-`.
UNLISTED = {"FINALEND", "U_NEG"}
# Errors that no entry of statements.txt raises: where they come from.
RAISED_ELSEWHERE = {
    "OUT_OF_MEMORY": "loading the program",
    "NO_COMMON_AREA": "loading the program",
    "SUBSCRIPT_OUT_OF_RANGE": "any subscript of an array element",
    "BAD_PROGRAM_NAME": "loading the program",
    "PROGRAM_NOT_FOUND": "loading the program",
    "NOT_A_PROGRAM_IMAGE": "loading the program",
    "PROGRAM_READ_FAILED": "loading the program",
}

ROW = re.compile(r'^(OPCODE|ELEMENT|BINARY|UNARY|STRING_TEST|STRING_FUNCTION|SYSTEM_NUMBER|SYSTEM_STRING)\((.*)\)\s*$')

# What each operand letter is, and an operand that fits it in the example.
LETTERS = {
    "n": ("a numeric expression", "N"),
    "s": ("a string expression", "S$"),
    "e": ("an expression of the target's kind", "N + 1"),
    "v": ("a variable reference", "N"),
    "t": ("a label", "here"),
    "w": ("a word", "1"),
    "b": ("a byte", "1"),
    "P": ("print items: expressions, `tab`, `nl`", 'S$, tab, N, nl'),
    "I": ("`prompt` and references", 'prompt "Name", S$'),
    "F": ("references", "S$, N"),
    "R": ("references", "S$, N"),
    "L": ("labels", "here, here"),
    "D": ("a number or a string", "1.5"),
    "K": ("(the kind of the references)", None),
    "M": ("`input`, `output` or `append`", "output"),
}
# Operands the example needs in a form of its own.
EXAMPLE_OPERANDS = {"SWAP": "N, M", "VARSEG": "N, M", "VAROFS": "N, M", "LET": "N = N + 1",
                    "FOR": "N, 1, 10, 1", "FINDFIRST": '"*.DAT", S$, 0', "FINDNEXT": "S$",
                    "LINEINPUT#": "1, S$", "OPEN": '"X.DAT", output, 1'}
KINDS = {"n": "number", "s": "string"}


def rows():
    with open(CODES) as f:
        for line in f:
            m = ROW.match(line.strip())
            if m:
                fields = [x.strip().strip('"') for x in re.findall(r'"[^"]*"|[^,]+', m.group(2))]
                yield m.group(1), fields


def runtime_errors():
    """{name: (number, raised_when)} from errors.def."""
    errors = {}
    with open(ERRORS) as f:
        for line in f:
            m = ERROR_ROW.match(line.strip())
            if m:
                errors[m.group(2)] = (int(m.group(1)), m.group(3))
    return errors


def descriptions():
    """{code name: (call form or None, text, [(error, condition)])} from
    statements.txt, and the problems found while reading it."""
    entries, problems, name = {}, [], None
    with open(DESCRIPTIONS) as f:
        for number, line in enumerate(f, 1):
            if not line.strip() or line.startswith("#"):
                continue
            if not line[0].isspace():
                name, _, call = line.strip().partition(" ")
                if name in entries:
                    problems.append("statements.txt:%d: %s is described twice" % (number, name))
                entries[name] = (call.strip() or None, [], [])
            elif name is None:
                problems.append("statements.txt:%d: a description before the first code name" % number)
            elif line.strip().startswith("!"):
                error, _, condition = line.strip()[1:].strip().partition(" ")
                entries[name][2].append((error, condition.strip()))
            elif entries[name][2] and line.startswith("    "):
                error, condition = entries[name][2][-1]
                entries[name][2][-1] = (error, condition + " " + line.strip())
            elif entries[name][2]:
                problems.append("statements.txt:%d: a description line after an error line of %s"
                                " (indent the rest of an error's condition by four blanks)"
                                % (number, name))
            else:
                entries[name][1].append(line.strip())
    return {k: (call, " ".join(text), errs) for k, (call, text, errs) in entries.items()}, problems


def described(label, entry, errors, raisers):
    """The reference line of one code: its label, what it does, its errors."""
    call, text, errs = entry
    label = "`%s`" % call if call else label
    lines = textwrap.wrap("- **%s**: %s" % (label, text), 78, subsequent_indent="  ",
                          break_long_words=False, break_on_hyphens=False)
    for error, condition in errs:
        if error == SYSTEM:
            said = "  - a system error (ERR below 256): %s" % condition
        else:
            said = "  - ERR %d (`%s`): %s" % (256 + errors[error][0], error, condition)
            raisers.setdefault(error, []).append(label)
        lines += textwrap.wrap(said, 78, subsequent_indent="    ", break_long_words=False, break_on_hyphens=False)
    return lines


def signature(text):
    args, result = text.split(">")
    return [KINDS[a] for a in args], KINDS[result]


def example_argument(kind):
    return "S$" if kind == "string" else "N"


def render(entries, errors):
    out = ["# Statements and functions of the text form",
           "",
           "Written from `engine/codes.def` by `tests/support/statements_doc.py`; a test",
           "fails when the two disagree, and every example line assembles. The text form",
           "itself (declarations, labels, expressions, exact forms) is described in",
           "`tas-format.md`. The examples use `.var N integer`, `.var M integer` and",
           "`.var S$ string*20`, and the label `here`.",
           "",
           "Each table is followed by what its entries do, written from",
           "`docs/statements.txt`, with the runtime errors each raises of its own: a",
           "trapped error sets ERR to 256 + its message number in the catalogue",
           "(`engine/messages/RUN_ERRE.TXT`, line number = message number + 1), a",
           "system error of the host (a file that cannot be opened, a program that",
           "cannot be started) sets ERR to the system's error number, below 256. An",
           "entry without errors raises none of its own. Any statement can also raise",
           "the errors of the functions and operators in its expressions, and",
           "ERR %d (`SUBSCRIPT_OUT_OF_RANGE`) for a subscript outside its array. A" % (256 + errors["SUBSCRIPT_OUT_OF_RANGE"][0]),
           "result too large for a number ends the program with the floating-point",
           "fault report. The errors by number are listed at the end.",
           "",
           "## Statements",
           "",
           "| statement | opcode | operands | example |",
           "|---|---|---|---|"]
    examples = []
    functions = []
    values = []
    operators = []
    said = {"statements": [], "functions": [], "values": [], "operators": []}
    raisers = {}

    def say(group, name, label):
        said[group] += described(label, entries[name], errors, raisers)

    for kind, f in rows():
        if kind == "OPCODE":
            code, name, mnemonic, layout = f[:4]
            words = [LETTERS[c][0] for c in layout if LETTERS[c][1] is not None]
            operands = EXAMPLE_OPERANDS.get(mnemonic, ", ".join(LETTERS[c][1] for c in layout if LETTERS[c][1]))
            if mnemonic == "FINALEND":
                continue  # written by the assembler at the end
            line = "10 " + mnemonic + (" " + operands if operands else "")
            examples.append(line)
            out.append("| `%s` | %s | %s | `%s` |" % (mnemonic, code, "; ".join(words) or "none", line))
            say("statements", name, "`%s`" % mnemonic)
        elif kind == "BINARY":
            sub, name, symbol, sig, precedence = f[:5]
            args, result = signature(sig)
            operators.append("| `%s` | %s | %s, %s | %s | %s |" % (symbol, sub, args[0], args[1], result, precedence))
            say("operators", name, "`%s`" % symbol + (" (strings)" if args[0] == "string" else ""))
        elif kind in ("UNARY", "STRING_TEST", "STRING_FUNCTION"):
            sub, name, word, sig = f[:4]
            if name == "U_NEG":
                continue  # the unary minus
            args, result = signature(sig)
            shown = "INPUT$" if word == "FINPUT$" else word
            call = "%s(%s)" % (shown, ", ".join(example_argument(a) for a in args))
            element = {"UNARY": "un", "STRING_TEST": "test", "STRING_FUNCTION": "fn"}[kind]
            functions.append("| `%s` | %s %s | %s | %s | `%s` |" % (shown, element, sub, ", ".join(args), result, call))
            examples.append("10 PRINT " + call)
            letters = ", ".join("s" if a == "string" else "n" for a in args)
            say("functions", name, "`%s(%s)`" % (shown, letters))
        elif kind in ("SYSTEM_NUMBER", "SYSTEM_STRING"):
            sub, name, word = f[:3]
            element = "sysn" if kind == "SYSTEM_NUMBER" else "syss"
            values.append("| `%s` | %s %s | %s |" % (word, element, sub, "number" if element == "sysn" else "string"))
            examples.append("10 PRINT " + word)
            say("values", name, "`%s`" % word)
    out += ["", "### What they do", ""] + said["statements"]
    out += ["", "## Functions", "",
            "Arguments are pushed in the order written. `INPUT$(n)` reads the keyboard;",
            "`INPUT$(n, c)` reads channel c (the file form, sub-code 46).", "",
            "| function | element, sub-code | arguments | result | example |", "|---|---|---|---|---|"] + functions
    out += ["", "### What they do", "", "In the call forms s is a string and n, p, c are numbers; a number that",
            "counts or positions is cut to its whole part.", ""] + said["functions"]
    out += ["", "## System values", "", "| word | element, sub-code | result |", "|---|---|---|"] + values
    out += ["", "### What they do", ""] + said["values"]
    out += ["", "## Operators", "",
            "Precedence from 1 (loosest) to 8; unary minus is 7. `+`, `=` and `<>` on two",
            "strings are concatenation and string comparison.", "",
            "| operator | sub-code | operands | result | precedence |", "|---|---|---|---|---|"] + operators
    out += ["", "### What they do", ""] + said["operators"]
    out += ["", "## Runtime errors", "",
            "Written from `engine/core/errors.def`. The errors of loading the program",
            "come before any handler can trap them.", "",
            "| number | ERR | name | raised when | raised by |", "|---|---|---|---|---|"]
    for name, (number, when) in sorted(errors.items(), key=lambda e: e[1][0]):
        by = ", ".join(raisers.get(name, [])) or RAISED_ELSEWHERE[name]
        out.append("| %d | %d | `%s` | %s | %s |" % (number, 256 + number, name, when, by))
    return "\n".join(out) + "\n", examples


def problems_of(entries, errors):
    """What is missing from or wrong in statements.txt."""
    codes = {f[1] for kind, f in rows() if kind != "ELEMENT"}
    problems = ["%s of codes.def has no description in statements.txt" % c
                for c in sorted(codes - UNLISTED - set(entries))]
    problems += ["statements.txt describes %s, which codes.def %s" % (c, "leaves out of the tables" if c in codes else "lacks")
                 for c in sorted(set(entries) - (codes - UNLISTED))]
    for name, (call, text, errs) in sorted(entries.items()):
        if not text:
            problems.append("statements.txt: %s says nothing of what it does" % name)
        problems += ["statements.txt: %s names the error %s, which errors.def lacks" % (name, e)
                     for e, _ in errs if e != SYSTEM and e not in errors]
        problems += ["statements.txt: %s raises %s with no condition" % (name, e) for e, c in errs if not c]
    raised = {e for call, text, errs in entries.values() for e, _ in errs}
    problems += ["%s of errors.def is raised by no entry of statements.txt and has no source in %s"
                 % (e, os.path.basename(sys.argv[0])) for e in sorted(set(errors) - raised - set(RAISED_ELSEWHERE))]
    problems += ["%s names %s, which errors.def lacks" % (os.path.basename(sys.argv[0]), e)
                 for e in sorted(set(RAISED_ELSEWHERE) - set(errors))]
    return problems


def main():
    errors = runtime_errors()
    entries, failures = descriptions()
    failures += problems_of(entries, errors)
    if failures:
        for failure in failures:
            print("FAIL " + failure)
        print("%d failed" % len(failures))
        return 1
    text, examples = render(entries, errors)
    if CHECK is None:
        with open(DOC, "w") as f:
            f.write(text)
        return 0
    with open(DOC) as f:
        if f.read() != text:
            failures.append("docs/statements.md is out of step with codes.def: run %s %s" % (sys.argv[0], SOURCE))
    source = ".var N integer\n.var M integer\n.var S$ string*20\nhere:\n" + "\n".join(examples) + "\n"
    with tempfile.TemporaryDirectory() as work:
        done = subprocess.run([CHECK, "-", "-o", os.path.join(work, "X.TNC")], input=source.encode(),
                              capture_output=True)
        if done.returncode != 0 or done.stderr:
            failures.append("the examples do not assemble cleanly:\n" + done.stderr.decode(errors="replace"))
    for failure in failures:
        print("FAIL " + failure)
    print("ok" if not failures else "%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
