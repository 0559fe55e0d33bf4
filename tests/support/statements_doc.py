#!/usr/bin/env python3
"""docs/statements.md is written from engine/codes.def: every statement and
function of the text form, its code, its operands and an example line that
assembles. With --check (the test) the file must match what this writes and
every example must assemble; without it the file is rewritten.

    statements_doc.py SOURCE_DIR [--check TNCASM]
"""
import os
import re
import subprocess
import sys
import tempfile

SOURCE = sys.argv[1]
CHECK = sys.argv[3] if len(sys.argv) > 3 and sys.argv[2] == "--check" else None
CODES = os.path.join(SOURCE, "engine", "codes.def")
DOC = os.path.join(SOURCE, "docs", "statements.md")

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


def signature(text):
    args, result = text.split(">")
    return [KINDS[a] for a in args], KINDS[result]


def example_argument(kind):
    return "S$" if kind == "string" else "N"


def render():
    out = ["# Statements and functions of the text form",
           "",
           "Written from `engine/codes.def` by `tests/support/statements_doc.py`; a test",
           "fails when the two disagree, and every example line assembles. The text form",
           "itself (declarations, labels, expressions, exact forms) is described in",
           "`tas-format.md`. The examples use `.var N integer`, `.var M integer` and",
           "`.var S$ string*20`, and the label `here`.",
           "",
           "A statement's runtime errors set ERR to 256 + the message number of the",
           "catalogue (`engine/messages/RUN_ERRE.TXT`, line number = message number + 1).",
           "",
           "## Statements",
           "",
           "| statement | opcode | operands | example |",
           "|---|---|---|---|"]
    examples = []
    functions = []
    values = []
    operators = []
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
        elif kind == "BINARY":
            sub, name, symbol, sig, precedence = f
            args, result = signature(sig)
            operators.append("| `%s` | %s | %s, %s | %s | %s |" % (symbol, sub, args[0], args[1], result, precedence))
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
        elif kind in ("SYSTEM_NUMBER", "SYSTEM_STRING"):
            sub, name, word = f
            element = "sysn" if kind == "SYSTEM_NUMBER" else "syss"
            values.append("| `%s` | %s %s | %s |" % (word, element, sub, "number" if element == "sysn" else "string"))
            examples.append("10 PRINT " + word)
    out += ["", "## Functions", "",
            "Arguments are pushed in the order written. `INPUT$(n)` reads the keyboard;",
            "`INPUT$(n, c)` reads channel c (the file form, sub-code 46).", "",
            "| function | element, sub-code | arguments | result | example |", "|---|---|---|---|---|"] + functions
    out += ["", "## System values", "", "| word | element, sub-code | result |", "|---|---|---|"] + values
    out += ["", "## Operators", "",
            "Precedence from 1 (loosest) to 8; unary minus is 7. `+`, `=` and `<>` on two",
            "strings are concatenation and string comparison.", "",
            "| operator | sub-code | operands | result | precedence |", "|---|---|---|---|---|"] + operators
    return "\n".join(out) + "\n", examples


def main():
    text, examples = render()
    if CHECK is None:
        with open(DOC, "w") as f:
            f.write(text)
        return 0
    failures = []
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
