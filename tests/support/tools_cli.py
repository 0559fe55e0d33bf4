#!/usr/bin/env python3
"""tncasm and tncdis as processes: usage, exit status, messages, no image on error,
tncdis --basic and the text in UTF-8.

    tools_cli.py --tncasm A --tncdis D
"""

import argparse
import os
import subprocess
import sys
import tempfile


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tncasm", required=True)
    parser.add_argument("--tncdis", required=True)
    options = parser.parse_args()
    failures = []

    def expect(args, status, stdin=b"", stdout=None, stderr=None, locale=None):
        env = dict(os.environ)
        if locale is not None:
            for name in ("LC_ALL", "LC_CTYPE", "LANG"):
                env.pop(name, None)
            env["LC_ALL"] = locale
        done = subprocess.run(args, input=stdin, capture_output=True, env=env)
        shown = " ".join(os.path.basename(a) for a in args)
        if done.returncode != status:
            failures.append("%s: status %d, expected %d" % (shown, done.returncode, status))
        for name, want, got in (("stdout", stdout, done.stdout), ("stderr", stderr, done.stderr)):
            if want is not None and want not in got:
                failures.append("%s: %s %r lacks %r" % (shown, name, got, want))
        return done

    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "P.TNC")
        asm, dis = options.tncasm, options.tncdis
        expect([asm, "--help"], 0, stdout=b"usage: tncasm SOURCE -o IMAGE")
        expect([asm], 2, stderr=b"no SOURCE given")
        expect([asm, "-", "-x"], 2, stderr=b"unknown option -x")
        expect([asm, "-"], 2, stderr=b"no -o IMAGE given")
        expect([asm, os.path.join(work, "missing.tas"), "-o", image], 1,
               stderr=b"cannot read %s: No such file or directory\n" % os.path.join(work, "missing.tas").encode())
        expect([asm, "-", "-o", image], 1, stdin=b"10 PRINT 1\n20 GOTO x\n",
               stderr=b"<stdin>:2:9: undefined label 'X'\n")
        if os.path.exists(image):
            failures.append("an image was written despite errors")
        expect([asm, "-", "-o", image], 0, stdin=b'10 PRINT "HI", nl\n')
        # A folder as the source is a read error, not a crash; an output
        # that is no regular file (here a link to a full device) stays where
        # it is when the write fails.
        expect([asm, work, "-o", image], 1, stderr=b"cannot read %s: Is a directory\n" % work.encode())
        if os.path.exists("/dev/full"):
            link = os.path.join(work, "full.TNC")
            os.symlink("/dev/full", link)
            expect([asm, "-", "-o", link], 1, stdin=b'10 PRINT "HI", nl\n', stderr=b"cannot write %s" % link.encode())
            if not os.path.islink(link):
                failures.append("tncasm removed the output link after a failed write")
        expect([dis, "--help"], 0, stdout=b"usage: tncdis [--encoding utf-8|shift_jis] IMAGE")
        expect([dis], 2, stderr=b"no IMAGE given")
        expect([dis, os.path.join(work, "missing.TNC")], 1, stderr=b"missing.TNC: No such file or directory\n")
        expect([dis, work], 1, stderr=b"cannot read %s: Is a directory\n" % work.encode())
        expect([dis, image], 0, stdout=b'.noend\n.str K0 "HI"\n10 PRINT K0, nl\n', stderr=b"")
        # The image to standard output, the same bytes as to a file.
        piped = expect([asm, "-", "-o", "-"], 0, stdin=b'10 PRINT "HI", nl\n')
        with open(image, "rb") as handle:
            if piped.stdout != handle.read():
                failures.append("tncasm -o - wrote other bytes than to a file")
        for tool in (asm, dis):
            expect([tool, "--version"], 0, stdout=b"%s 1." % os.path.basename(tool).encode(), stderr=b"")
        # Errors show the line and a caret under the column (tabs kept).
        expect([asm, "-", "-o", image], 1, stdin=b"10 PRINT 1\n20\tGOTO x\n",
               stderr=b"<stdin>:2:9: undefined label 'X'\n20\tGOTO x\n  \t     ^\n")
        # A BASIC `;` between print items is a comment here: warned, image written.
        expect([asm, "-", "-o", image], 0, stdin=b'10 PRINT "A"; "B"\n20 PRINT "C" ; a comment\n',
               stderr=b"<stdin>:1:13: warning: ';' starts a comment here")
        done = expect([asm, "-", "-o", image], 0, stdin=b'10 PRINT "C" ; a comment\n20 LET ERR = 1;\n')
        if done.stderr:
            failures.append("tncasm warned about a comment: %r" % done.stderr)
        # tncdis - reads the image from standard input, as tncasm - does;
        # its warnings name <stdin>.
        expect([dis, "-"], 0, stdin=piped.stdout, stdout=b'.noend\n.str K0 "HI"\n10 PRINT K0, nl\n', stderr=b"")
        expect([dis, "-"], 0, stdin=piped.stdout[:9], stderr=b"tncdis: <stdin>: warning: the file ends after 9 bytes")
        # As BASIC: the program on standard output, the table on standard error.
        expect([dis, "--basic", "-"], 0, stdin=piped.stdout, stdout=b'0 PRINT "HI"\n', stderr=b"")
        expect([dis, "--basic", "--stats", "-"], 0, stdin=piped.stdout, stdout=b'0 PRINT "HI"\n',
               stderr=b"ASM escapes               0\nsame bytes when compiled  yes\n")
        for args, message in ((["--stats", "-"], b"--stats goes with --basic"),
                              (["--encoding", "latin1", "-"], b"--encoding is"),
                              (["--basic", "--names"], b"--names needs a value")):
            expect([dis] + args, 2, stdin=piped.stdout, stderr=message)
        names = os.path.join(work, "names.txt")
        with open(names, "w") as handle:
            handle.write("V14 = COUNT$\n")
        expect([dis, "--basic", "--names", names, "-"], 2, stdin=piped.stdout,
               stderr=b"names.txt: line 1: COUNT$ is not of the type of V14")
        expect([dis, "--basic", "--names", os.path.join(work, "none.txt"), "-"], 1, stdin=piped.stdout,
               stderr=b"none.txt: No such file or directory")
        flagged = expect([asm, "-", "-o", "-"], 0, stdin=b".var X single flag 3\n10 PRINT X, nl\n").stdout
        expect([dis, "--basic", "-"], 1, stdin=flagged, stdout=b"",
               stderr=b"tncdis: <stdin>: cannot be written as BASIC: variable 14 has the flag 3")
        # Shift_JIS text as UTF-8 on a UTF-8 locale, else as escapes; --encoding chooses.
        memo = expect([asm, "-", "-o", "-"], 0, stdin='10 PRINT "メモ", nl\n'.encode()).stdout
        for locale, args, shown in (("C.UTF-8", [], '"メモ"'.encode()), ("C", [], b'"\\x83\\x81\\x83\\x82"'),
                                    ("C", ["--encoding", "utf-8"], '"メモ"'.encode()),
                                    ("C.UTF-8", ["--encoding", "shift_jis"], b'"\\x83\\x81\\x83\\x82"'),
                                    ("C.UTF-8", ["--basic"], '"メモ"'.encode()),
                                    ("C", ["--basic"], b'"\x83\x81\x83\x82"')):
            expect([dis] + args + ["-"], 0, stdin=memo, stdout=shown, locale=locale)
        with open(image, "r+b") as handle:
            handle.truncate(9)
        expect([dis, image], 0, stderr=b"warning: the file ends after 9 bytes")

    for failure in failures:
        print("FAIL " + failure)
    print("%s" % ("ok" if not failures else "%d failed" % len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
