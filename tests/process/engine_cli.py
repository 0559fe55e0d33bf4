#!/usr/bin/env python3
"""The engine as a process: options, banner, usage, the message catalogue,
loading of damaged images, internal error reports and exit status.

Images are built here byte by byte, so that every damage is exact.
usage: engine_cli.py RUN_BINARY CATALOGUE_DIR
"""
import os
import select
import shutil
import struct
import subprocess
import sys

from casekit import expect, run_cases

RUN = os.path.abspath(sys.argv[1])
MESSAGES = os.path.abspath(sys.argv[2])

BANNER = (b"RUN  TARNIC BASIC execution engine  ver.1.32T\r\n"
          b"Copyright (C) 2026 the run developers\r\n")
USAGE = (b"----------------------------------------------------\r\n"
         b"[Usage]\r\n"
         b"%s>RUN [option] [filename]\r\n\r\n"
         b"[Option]\r\n"
         b"-NOCOPYRIGHT    :Don't display copyright.\r\n"
         b"-COPYRIGHTONLY  :Display copyright and terminte.\r\n"
         b"-NOINITVAL      :Don't initialize valiable.\r\n"
         b"-CTRLCHK        :Check ^C at each commands.\r\n"
         b"-COMMONxxxx:xxxx:Set common address. \r\n")
DASHES = b"-" * 56 + b"\r\n"

with open(os.path.join(MESSAGES, "RUN_ERRE.TXT"), "rb") as f:
    ENGLISH = f.read().split(b"\n")


def fatal(number, line=None):
    text = b"\r\n" + DASHES + b"Execution error:Can't continue this program.\r\n"
    if line is not None:
        text += b"Line:%d\r\n" % line
    return text + b"  " + ENGLISH[number] + b"\r\n" + DASHES


def internal(module, source_line, line):
    return (b"\r\nInternal Error\r\n    TARNIC Source File:RUN\\%s\r\n"
            b"             Source Line:%d\r\nCompiling/Executing Line:%d\r\n"
            % (module.encode(), source_line, line))


STANDARD_DECLS = ([b"\0\x0f", b"\0\x01"] + [b"\0\x03\x00"] * 5 + [b"\0\x01"] * 2 +
                  [b"\0\x0f", b"\0\x04\x01\x14\x00\xff", b"\0\x03\x00", b"\0\x01", b"\0\x01"])


def image(statements=((10, 7, b""),), strings=(), decls=None, final=True):
    code = b""
    offset = 3
    statements = list(statements) + ([(0, 67, b"")] if final else [])
    for line, opcode, operands in statements:
        following = offset + 5 + len(operands)
        code += struct.pack("<HHB", line, following, opcode) + operands
        offset = following
    s = 3 + len(code)
    out = bytes([12]) + struct.pack("<H", s) + code
    section = b"".join(bytes([len(t)]) + t + b"\0" for t in strings)
    e1 = s + 2 + len(section)
    out += struct.pack("<H", e1) + section
    decls = STANDARD_DECLS if decls is None else decls
    section = b"".join(decls)
    out += struct.pack("<H", e1 + 2 + len(section)) + section
    return out


def raw_image(code, strings_section=b"", decl_section=b""):
    """An image whose code bytes are given whole (after the 3-byte head)."""
    s = 3 + len(code)
    out = bytes([12]) + struct.pack("<H", s) + code
    e1 = s + 2 + len(strings_section)
    out += struct.pack("<H", e1) + strings_section
    out += struct.pack("<H", e1 + 2 + len(decl_section)) + decl_section
    return out


class Engine:
    """A copy of the engine in a folder of its own with chosen catalogues."""

    def __init__(self, root, catalogues=("RUN_ERRE.TXT",), texts=None):
        self.dir = os.path.join(root, "bin")
        os.makedirs(self.dir, exist_ok=True)
        self.path = os.path.join(self.dir, "run")
        shutil.copy(RUN, self.path)
        for name in catalogues:
            shutil.copy(os.path.join(MESSAGES, name), self.dir)
        for name, data in (texts or {}).items():
            with open(os.path.join(self.dir, name), "wb") as f:
                f.write(data)


def run(root, engine, args, files=None, env=None, keys=None):
    work = os.path.join(root, "work")
    os.makedirs(work, exist_ok=True)
    for name, data in (files or {}).items():
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                   "RUN_DRIVES": "D=" + work, "RUN_DRIVE": "D"}
    environment.update(env or {})
    p = subprocess.run([engine.path] + args, cwd=work, env=environment,
                       stdin=subprocess.DEVNULL if keys is None else None, input=keys,
                       capture_output=True, timeout=20)
    return p.stdout, p.stderr, p.returncode


def dos(path):
    return ("C:" + path.replace("/", "\\")).upper().encode()


CASES = []


def case(function):
    CASES.append(function)
    return function


# ---------------------------------------------------------------- options

@case
def no_arguments_prints_banner_and_usage(root):
    out, err, status = run(root, Engine(root), [])
    expect((out, err, status), (b"", BANNER + USAGE % b"D", 1), "bare run")


@case
def usage_names_the_current_drive(root):
    out, err, status = run(root, Engine(root), ["-NOCOPYRIGHT"], env={"RUN_DRIVE": "c:"})
    expect((err, status), (USAGE % b"C", 1), "usage on C")


@case
def copyright_only_and_no_copyright(root):
    engine = Engine(root)
    expect(run(root, engine, ["-NOCOPYRIGHT", "-COPYRIGHTONLY"]), (b"", b"", 1), "nothing at all")
    expect(run(root, engine, ["-copyrightonly", "PROG"]), (b"", BANNER, 1), "banner only")


@case
def options_in_any_case_and_place(root):
    engine = Engine(root)
    files = {"PROG.TNC": image()}
    expect(run(root, engine, ["-nocopyright", "prog"], files), (b"", b"", 0), "lower case")
    expect(run(root, engine, ["PROG", "-NoInitVal", "-98", "-ctrlchk", "-NOCOPYRIGHT", "x"], files),
           (b"", b"", 0), "options behind the name")


@case
def undefined_option_is_the_only_output(root):
    engine = Engine(root)
    expect(run(root, engine, ["-X"]), (b"", b"Error:Undefined option [-X].\r\n", 1), "before the banner")
    expect(run(root, engine, ["PROG", "-nocopy"], {"PROG.TNC": image()}),
           (b"", b"Error:Undefined option [-nocopy].\r\n", 1), "behind the program name")


@case
def common_word_checks(root):
    engine = Engine(root)
    bad = b"Error Illegal option [-COMMON].\r\n"
    for word in ["-COMMON12G4:0000", "-COMMON1234-0000", "-COMMON1234:00000", "-COMMON1234",
                 "-COMMON1234:", "-COMMON", "-COMMONx"]:
        expect(run(root, engine, [word]), (b"", bad, 1), word)
    expect(run(root, engine, ["-common12ab:CD34", "-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image()}),
           (b"", b"", 0), "mixed case accepted")


@case
def help_and_version_on_standard_output(root):
    out, err, status = run(root, Engine(root), ["--help"])
    expect((err, status), (b"", 0), "--help")
    expect(out.startswith(USAGE % b"D" + b"\r\n[Host]\r\n"), True, "usage first: " + repr(out))
    expect(b"Ctrl-\\" in out and b"RUN_MESSAGES" in out, True, "the quit key and the catalogue: " + repr(out))
    # No catalogue needed, and before any other option.
    out, err, status = run(root, Engine(root, catalogues=()), ["-NOCOPYRIGHT", "--version"])
    expect((out, err, status), (BANNER.split(b"\r\n")[0] + b"\r\n", b"", 0), "--version")
    # Only these exact words: the rest are still the engine's options.
    for word in ("--HELP", "-help", "--versions"):
        out, err, status = run(root, Engine(root), [word])
        expect((out, err, status), (b"", b"Error:Undefined option [%s].\r\n" % word.encode(), 1), word)


@case
def piped_line_feeds_are_the_enter_key(root):
    # INPUT A$ twice and PRINT them: a LF and a CR LF are one Enter each.
    input_a = (10, 4, bytes([3, 3, 2, 0, 4]))
    print_a = (20, 3, bytes([1, 1, 0, 0, 4, 0, 2, 0, 13, 2, 3]))
    decls = STANDARD_DECLS[:2] + [b"\0\x03\x14"]
    program = {"PROG.TNC": image([input_a, print_a, input_a, print_a], decls=decls)}
    out, err, status = run(root, Engine(root), ["-NOCOPYRIGHT", "PROG"], program, keys=b"Alice\nBob\r\n")
    expect((out, status), (b"Alice\r\nBob\r\n", 0), "answers from a pipe; " + repr(err))
    # RUN_CONSOLE=raw: the LF is a byte as it stands, which the editor refuses
    # (the keys behind it go with it); at the end of the keys "Al" is the
    # last line, and the second INPUT finds no more.
    out, err, status = run(root, Engine(root), ["-NOCOPYRIGHT", "PROG"], program, keys=b"Al\nice\r",
                           env={"RUN_CONSOLE": "raw"})
    expect((out, status), (b"Al\r\n", 1), "raw keys; " + repr(err))
    expect(err, b"? Al\a\r\n? \r\nError:End of input.\r\n", "a bell for the LF, then the end")


# ---------------------------------------------------------------- catalogue

@case
def message_language_picks_the_catalogue(root):
    lines = [b"J%d" % n for n in range(31)]
    engine = Engine(root, texts={"RUN_ERRJ.TXT": b"\r\n".join(lines) + b"\r\n"})
    error23 = {"PROG.TNC": image([(7, 63, b"")])}
    for setting, text in (("english", ENGLISH[23].rstrip(b"\r")), ("ENGLISH", ENGLISH[23].rstrip(b"\r")),
                          ("japanese", b"J23"), ("french", b"J23")):
        out, err, status = run(root, engine, ["-NOCOPYRIGHT", "PROG"], error23, env={"RUN_MESSAGES": setting})
        expect(b"  " + text + b"\r\n" in err, True, "%s: %r" % (setting, err))
    # A picked catalogue that is missing is reported by its name.
    engine = Engine(root)
    os.remove(os.path.join(engine.dir, "RUN_ERRJ.TXT")) if os.path.exists(os.path.join(engine.dir, "RUN_ERRJ.TXT")) else None
    want = b"Error:Can't find [%s]\r\n" % dos(os.path.join(engine.dir, "RUN_ERRJ.TXT"))
    expect(run(root, engine, [], env={"RUN_MESSAGES": "japanese"}), (b"", want, 1), "japanese missing")


@case
def catalogue_missing(root):
    engine = Engine(root, catalogues=())
    want = b"Error:Can't find [%s]\r\n" % dos(os.path.join(engine.dir, "RUN_ERRE.TXT"))
    expect(run(root, engine, []), (b"", want, 1), "no catalogue")


@case
def japanese_catalogue_wins(root):
    lines = [b"J%d" % n for n in range(31)]
    engine = Engine(root, texts={"run_errj.txt": b"\r\n".join(lines) + b"\r\n"})
    out, err, status = run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image([(7, 63, b"")])})
    expect(status, 1, "status")
    # error 23 is raised with its text from the Japanese file (read in text mode)
    expect(b"  J23\r\n" in err, True, "J23 in " + repr(err))


@case
def unreadable_catalogue(root):
    engine = Engine(root)
    os.symlink("/proc/self/mem", os.path.join(engine.dir, "RUN_ERRJ.TXT"))  # opens, but reading fails
    path = dos(os.path.join(engine.dir, "RUN_ERRJ.TXT"))
    want = b"Error:[%s] read error.\r\n    - Input/output error" % path
    expect(run(root, engine, []), (b"", want, 1), "read error")


@case
def catalogue_that_is_a_folder(root):
    # A folder does not open as a file: the English catalogue is used.
    engine = Engine(root)
    os.mkdir(os.path.join(engine.dir, "RUN_ERRJ.TXT"))
    out, err, status = run(root, engine, [])
    expect((status, b"[Usage]" in err), (1, True), "usage after the English catalogue: " + repr(err))


@case
def short_catalogues_are_refused(root):
    thirty = b"".join(b"E%d\n" % n for n in range(30))
    engine = Engine(root, catalogues=(), texts={"RUN_ERRE.TXT": thirty})
    want = b"Error:Illegal message number in [%s].\r\n" % dos(os.path.join(engine.dir, "RUN_ERRE.TXT"))
    expect(run(root, engine, []), (b"", want, 1), "30 lines")


@case
def last_line_without_line_end(root):
    lines = b"".join(b"E%d\n" % n for n in range(30)) + b"E30"
    engine = Engine(root, catalogues=(), texts={"RUN_ERRE.TXT": lines})
    # RESUME with no handler raises error 30's neighbour 29; use ON ERROR GOTO in a handler for 30
    handler = struct.pack("<H", 3 + 7 + 5)
    statements = [(10, 76, handler), (20, 63, b""), (30, 76, handler)]
    out, err, status = run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(statements)})
    expect(err.endswith(b"  E30" + DASHES), True, "dashes follow: " + repr(err))


@case
def long_catalogue_lines_are_split(root):
    lines = [b"X" * 300] + [b"E%d" % n for n in range(29)]
    engine = Engine(root, catalogues=(), texts={"RUN_ERRE.TXT": b"\n".join(lines) + b"\n"})
    out, err, status = run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image([(7, 63, b"")])})
    # 254 bytes in slot 0, the rest of the long line is slot 1: E21 lands in slot 23
    expect(b"  E21\r\n" in err, True, repr(err))


@case
def crlf_lines_fill_a_slot_as_text_mode_delivers_them(root):
    # Line 5 of a CR LF catalogue is long. Text mode delivers CR LF as one
    # LF, so up to 253 characters and their line end fill one slot; 254 fill
    # it without the line end, which becomes a line of its own and moves
    # every later message down by one.
    for length, reported in ((252, b"E23"), (253, b"E23"), (254, b"E22")):
        lines = [b"E%d" % n for n in range(31)]
        lines[5] = b"L" * length
        engine = Engine(os.path.join(root, str(length)), catalogues=(),
                        texts={"RUN_ERRE.TXT": b"\r\n".join(lines) + b"\r\n"})
        out, err, status = run(os.path.join(root, str(length)), engine, ["-NOCOPYRIGHT", "PROG"],
                               {"PROG.TNC": image([(7, 63, b"")])})
        expect((err, status), (fatal(23, 7).replace(ENGLISH[23], reported), 1), "line of %d" % length)


# ---------------------------------------------------------------- loading

@case
def banner_echo_and_initializing(root):
    out, err, status = run(root, Engine(root), ["prog"], {"prog.tnc": image()})
    expect((out, err, status), (b"", BANNER + b"[D:\\PROG.TNC]\r\nInitializing...\r\n", 0), "lower-case file found")
    out, err, status = run(root, Engine(root), ["-noinitval", "PROG.tnc"], {"PROG.TNC": image()})
    expect(err, BANNER + b"[D:\\PROG.TNC]\r\n", "no Initializing")


@case
def host_form_names(root):
    work = os.path.join(root, "work")
    os.makedirs(os.path.join(work, "sub"), exist_ok=True)
    with open(os.path.join(work, "sub", "x.tnc"), "wb") as f:
        f.write(image())
    engine = Engine(root)
    out, err, status = run(root, engine, ["./sub/x.tnc"])
    expect((err, status), (BANNER + b"[D:\\SUB\\X.TNC]\r\nInitializing...\r\n", 0), "relative host form")
    out, err, status = run(root, engine, [os.path.join(work, "sub", "x.tnc")])
    expect((err, status), (BANNER + b"[D:\\SUB\\X.TNC]\r\nInitializing...\r\n", 0), "absolute host form")


@case
def host_paths_stay_on_the_drives(root):
    """A host path names the host file it names, or is refused when no drive
    holds it; never a file of the same name on the drive."""
    drive = os.path.join(root, "c")
    for folder in ("secret", "c/secret", "c/sub"):
        os.makedirs(os.path.join(root, folder))
        with open(os.path.join(root, folder, "PROG.TNC"), "wb") as f:
            f.write(image())
    with open(os.path.join(drive, "PROG.TNC"), "wb") as f:
        f.write(image())
    os.symlink(os.path.join(root, "secret"), os.path.join(drive, "link"))
    engine = Engine(root)

    def refused(word):
        return BANNER + b"Error:No drive holds [" + word.encode() + b"]; map one with RUN_DRIVES.\r\n"

    def runs(dos):
        return BANNER + b"[" + dos + b"]\r\nInitializing...\r\n"

    secret = os.path.join(root, "secret", "PROG.TNC")
    cases = (
        ("c", "../secret/PROG.TNC", refused("../secret/PROG.TNC"), 1),
        ("c", secret, refused(secret), 1),
        ("c", "link/../PROG.TNC", refused("link/../PROG.TNC"), 1),  # ".." of the link's target
        ("c", "link/PROG.TNC", runs(b"C:\\LINK\\PROG.TNC"), 0),
        ("c", os.path.join(drive, "secret", "prog.tnc"), runs(b"C:\\SECRET\\PROG.TNC"), 0),
        ("c", "sub/../secret/PROG.TNC", runs(b"C:\\SECRET\\PROG.TNC"), 0),
        ("c/sub", "../secret/PROG.TNC", runs(b"C:\\SECRET\\PROG.TNC"), 0),
        ("c/sub", "../../../../../c/PROG.TNC", refused("../../../../../c/PROG.TNC"), 1),
        ("c/sub", "nosuch/../PROG.TNC", None, 1),  # names nothing on the host
        ("c/sub", "C:/secret/PROG.TNC", runs(b"C:\\SECRET\\PROG.TNC"), 0),  # a DOS name
    )
    for cwd, word, want, status in cases:
        p = subprocess.run([engine.path, word], cwd=os.path.join(root, cwd), capture_output=True, timeout=20,
                           stdin=subprocess.DEVNULL,
                           env={"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "RUN_DRIVES": "C=" + drive})
        if want is None:
            expect((b"Initializing" in p.stderr, p.returncode), (False, status), "%s in %s" % (word, cwd))
        else:
            expect((p.stderr, p.returncode), (want, status), "%s in %s" % (word, cwd))


@case
def extension_checks(root):
    engine = Engine(root)
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG.BAS"], {"PROG.BAS": image()}),
           (b"\a", fatal(3), 1), "error 3 before the echo")
    out, err, status = run(root, engine, ["PROG.BAS"], {"PROG.BAS": image()})
    expect(err, BANNER + fatal(3), "no path echo")
    expect(run(root, engine, ["-NOCOPYRIGHT", "NOTHERE"]), (b"\a", fatal(4), 1), "missing file")


@case
def damaged_heads(root):
    engine = Engine(root)
    cases = [
        ("first byte 13", b"\x0d" + image()[1:], (b"\a", fatal(5), 1)),
        ("empty file", b"", (b"\a", fatal(6), 1)),
        ("ends inside the code", image()[:6], (b"\a", fatal(6), 1)),
        ("ends inside the strings", image(strings=[b"ABC"])[:-33], (b"\a", fatal(6), 1)),
        ("S of 0", b"\x0c\x00\x00", (b"", b"Error:Not enough memory.\r\n", 1)),
        ("empty code block", b"\x0c\x03\x00" + struct.pack("<H", 5) + struct.pack("<H", 7),
         (b"\a", internal("RUN", 398, 0), 1)),
    ]
    for what, data, want in cases:
        expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": data}), want, what)


@case
def bytes_after_e2_are_ignored(root):
    expect(run(root, Engine(root), ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image() + b"\xff" * 40}),
           (b"", b"", 0), "tail")


@case
def record_limits(root):
    engine = Engine(root)
    ok = image(strings=[b"S"] * 450)
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": ok}), (b"", b"", 0), "450 strings")
    over = image(strings=[b"S"] * 451)
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": over}),
           (b"\a", internal("R_STR", 34, 0), 1), "451 strings")
    decls = STANDARD_DECLS + [b"\0\x0f"] * (450 - 14)
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(decls=decls)}),
           (b"", b"", 0), "450 variables")
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(decls=decls + [b"\0\x0f"])}),
           (b"\a", internal("R_VAL", 54, 0), 1), "451 variables")
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(decls=STANDARD_DECLS + [b"\0\x05"])}),
           (b"\a", internal("R_VAL", 111, 0), 1), "type code 5")


@case
def sections_that_overrun_their_end_word(root):
    # E1 says the strings end inside the second record: records go on to the end of the file
    code = struct.pack("<HHB", 10, 8, 7)
    strings = b"\x01A\0\x01B\0"
    data = bytes([12]) + struct.pack("<H", 3 + len(code)) + code
    data += struct.pack("<H", 3 + len(code) + 2 + 3 + 1) + strings
    expect(run(root, Engine(root), ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": data}), (b"\a", fatal(6), 1), "overrun")


@case
def storage_errors(root):
    engine = Engine(root)
    big = STANDARD_DECLS + [b"\0\x02\x01" + struct.pack("<h", 32767)] * 5  # 5 x 128 KB > 576 KB
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(decls=big)}),
           (b"\a", fatal(0), 1), "storage exhausted")
    empty = STANDARD_DECLS + [b"\0\x10\x00"]
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(decls=empty)}),
           (b"\a", fatal(0), 1), "an array without dimensions")
    common = STANDARD_DECLS + [b"\x01\x01"]
    expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(decls=common)}),
           (b"\a", fatal(1), 1), "COMMON without -COMMON")
    expect(run(root, engine, ["-NOCOPYRIGHT", "-COMMON2000:0000", "PROG"], {"PROG.TNC": image(decls=common)}),
           (b"", b"", 0), "COMMON with -COMMON")
    # 0xFFFF:0xFFF0 is 16 bytes below the end of the address space: a 20-byte string does not fit
    common_string = STANDARD_DECLS + [b"\x01\x03\x13"]
    expect(run(root, engine, ["-NOCOPYRIGHT", "-COMMONFFFF:FFF0", "PROG"], {"PROG.TNC": image(decls=common_string)}),
           (b"\a", fatal(0), 1), "common area past the end")


# ---------------------------------------------------------------- the loop

@case
def invalid_opcodes(root):
    engine = Engine(root)
    for opcode in (0, 5, 79, 255):
        expect(run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image([(120, opcode, b"")])}),
               (b"\a", internal("RUN", 397, 120), 1), "opcode %d" % opcode)


@case
def fetches_outside_the_code_image(root):
    engine = Engine(root)
    cases = [
        ("a jump past the end", [(30, 23, struct.pack("<H", 60000))], 30),
        ("a link past the end", None, 40),
        ("an operand cut by the end", [(50, 23, b"")], 50),
    ]
    for what, statements, line in cases:
        if statements is None:
            data = raw_image(struct.pack("<HHB", 40, 9000, 70))
        elif what.startswith("an operand"):
            data = raw_image(struct.pack("<HHB", 50, 8, 23))
        else:
            data = image(statements)
        # the jump target's header reads as line 0 once pc is outside
        out, err, status = run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": data})
        expect((out, status), (b"\a", 1), what)
        expect(b"Source Line:398" in err, True, what + ": " + repr(err))


@case
def fatal_report_with_line(root):
    out, err, status = run(root, Engine(root), ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image([(120, 63, b"")])})
    expect((out, err, status), (b"\a", fatal(23, 120), 1), "line 120")
    out, err, status = run(root, Engine(root), ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image([(40000, 63, b"")])})
    expect(err, fatal(23, 40000 - 65536), "line printed signed")


@case
def error_trap_state_machine(root):
    engine = Engine(root)
    w = lambda n: struct.pack("<H", n)
    # offsets: 3 ON ERROR GOTO (7 bytes), 10 ..., headers are 5 bytes + operands
    cases = [
        # RESUME with no handler: fatal 29
        ("resume, no handler", [(10, 73, b"")], fatal(29, 10)),
        # ON ERROR GOTO inside a handler: fatal 30
        ("on error in handler", [(10, 76, w(15)), (20, 63, b""), (30, 76, w(15))], fatal(30, 30)),
        # disarmed by ON ERROR GOTO 0: the next error is fatal
        ("disarmed", [(10, 76, w(22)), (20, 76, w(0)), (30, 63, b""), (40, 7, b"")], fatal(23, 30)),
        # an error inside the handler is fatal
        ("error in handler", [(10, 76, w(15)), (20, 63, b""), (30, 63, b"")], fatal(23, 30)),
        # RESUME while armed but not in a handler goes to the handler: then RESUME NEXT
        # there leaves at END after the failed RESUME
        ("resume armed", [(10, 76, w(20)), (20, 73, b""), (30, 7, b""), (40, 74, b"")], b""),
    ]
    for what, statements, want_err in cases:
        out, err, status = run(root, engine, ["-NOCOPYRIGHT", "PROG"], {"PROG.TNC": image(statements)})
        expect((err, status), (want_err, 1 if want_err else 0), what)


# ---------------------------------------------------------------- keyboard

@case
def endless_refused_input_goes_on(root):
    # INPUT of a number from /dev/zero: every byte 0 is refused (a bell, then
    # the waiting keys are thrown away). The throwing away ends with the keys
    # that were waiting when it began, so the editor goes on and rings again
    # instead of discarding the endless input for ever.
    engine = Engine(root)
    work = os.path.join(root, "work")
    os.makedirs(work)
    with open(os.path.join(work, "PROG.TNC"), "wb") as f:
        f.write(image([(10, 4, b"\x01\x01\x07\x00\x04")]))
    with open("/dev/zero", "rb") as zero:
        p = subprocess.Popen([engine.path, "-NOCOPYRIGHT", "PROG"], cwd=work, stdin=zero,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                             env={"PATH": "/usr/bin:/bin", "RUN_DRIVES": "D=" + work, "RUN_DRIVE": "D"})
    seen = b""
    try:
        ready = select_with_timeout(p.stderr, 10)
        while ready and seen.count(b"\a") < 3:
            chunk = os.read(p.stderr.fileno(), 4096)
            if not chunk:
                break
            seen += chunk
            ready = select_with_timeout(p.stderr, 10)
    finally:
        p.kill()
        p.wait()
        p.stderr.close()
    expect(seen[:5], b"? \a\a\a", "bells of the refused bytes")


def select_with_timeout(stream, seconds):
    return select.select([stream], [], [], seconds)[0]


def main():
    return run_cases(CASES, "engine-cli-")


if __name__ == "__main__":
    sys.exit(main())
