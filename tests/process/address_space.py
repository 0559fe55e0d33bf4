#!/usr/bin/env python3
"""The shared address space seen from outside: a RUN_ADDRESS_SPACE that
names no address space of a parent engine (a plain file of the right size,
a closed descriptor, words that are no setting) is ignored, and nothing the
program POKEs reaches that file; a program that POKEs every byte of the
address space, its own variables included, ends normally.

usage: address_space.py RUN_BINARY TNCASM
"""
import os
import subprocess
import sys
import tempfile

RUN = os.path.abspath(sys.argv[1])
TNCASM = os.path.abspath(sys.argv[2])
SIZE = 0x10FFF0 + 512

# POKE 255 at offset 0 of every 16th segment, then over all of segment
# 1000h (where the variables live) and the last 16 bytes of the space.
POKE_TAS = b"""
.var S single
.var O single
10 FOR S, 0, 65535, 16
top:
20 NEXT done
30 DEFSEG S
40 POKE 0, 255
50 GOTO top
done:
60 DEFSEG 0x1000
70 LET O = 0
again:
80 POKE O, 255
90 LET O = O + 1
100 JZ O < 65536, tail
110 GOTO again
tail:
120 DEFSEG 65535
130 FOR O, 65520, 65535, 1
last:
140 NEXT end
150 POKE O, 255
160 GOTO last
end:
170 PRINT "done", nl
"""


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as work:
        image = os.path.join(work, "POKE.TNC")
        subprocess.run([TNCASM, "-", "-o", image], input=POKE_TAS, check=True)
        plain = os.path.join(work, "plain")
        with open(plain, "wb") as f:
            f.truncate(SIZE)
        with open(plain, "r+b") as f:
            fd = f.fileno()
            os.set_inheritable(fd, True)
            cases = [
                ("a plain file of the size", "%d:10000" % fd),
                ("a closed descriptor", "57:10000"),
                ("no setting", "x:y"),
                ("an address beyond the storage", "%d:FFFFFFFF" % fd),
                ("none", None),
            ]
            for name, setting in cases:
                env = {k: v for k, v in os.environ.items() if not k.startswith("RUN_")}
                if setting is not None:
                    env["RUN_ADDRESS_SPACE"] = setting
                p = subprocess.run([RUN, "-NOCOPYRIGHT", image], cwd=work, env=env, pass_fds=(fd,),
                                   stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
                if p.returncode != 0 or p.stdout != b"done\r\n" or p.stderr:
                    print("FAIL %s: status %d, %r %r" % (name, p.returncode, p.stdout, p.stderr[-300:]))
                    failures += 1
        with open(plain, "rb") as f:
            if f.read().count(0) != SIZE:
                print("FAIL: the plain file was written")
                failures += 1
    print("%d failed" % failures if failures else "all passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
