#!/usr/bin/env python3
"""The installed tree: `cmake --install` into a fresh prefix, then the
installed engine and tools run from another folder, by path and by PATH.

    install_tree.py CMAKE BUILD_DIR SOURCE_DIR JAPANESE(ON|OFF)
"""
import os
import shutil
import subprocess
import sys
import tempfile

CMAKE, BUILD, SOURCE, JAPANESE = sys.argv[1:5]
JAPANESE = JAPANESE.upper() in ("ON", "1", "TRUE", "YES")
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)


def catalogue_line(name, number):
    with open(os.path.join(SOURCE, "engine", "messages", name), "rb") as f:
        return f.read().split(b"\n")[number].rstrip(b"\r")


with tempfile.TemporaryDirectory() as work:
    prefix = os.path.join(work, "prefix")
    done = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], capture_output=True)
    check(done.returncode == 0, "cmake --install failed: %r" % done.stderr)
    home = os.path.join(prefix, "lib", "run")
    catalogues = ["RUN_ERRE.TXT"] + (["RUN_ERRJ.TXT"] if JAPANESE else [])
    for name in ["run", "tncasm", "tncdis", "tncc"] + catalogues:
        check(os.path.isfile(os.path.join(home, name)), "lib/run/%s is missing" % name)
    check(JAPANESE or not os.path.exists(os.path.join(home, "RUN_ERRJ.TXT")), "RUN_ERRJ.TXT installed though turned off")
    for command in ("run", "tncasm", "tncdis", "tncc"):
        link = os.path.join(prefix, "bin", command)
        check(os.path.islink(link) and not os.path.isabs(os.readlink(link)), "bin/%s is not a relative link" % command)
        check(os.path.realpath(link) == os.path.realpath(os.path.join(home, command)),
              "bin/%s does not lead to lib/run/%s" % (command, command))
    for doc in ("tas-format.md", "statements.md", "console.md", "basic.md"):
        check(os.path.isfile(os.path.join(prefix, "share", "doc", "run", doc)), "share/doc/run/%s is missing" % doc)
    for page in ("run.1", "tncasm.1", "tncdis.1", "tncc.1"):
        path = os.path.join(prefix, "share", "man", "man1", page)
        check(os.path.isfile(path), "share/man/man1/%s is missing" % page)
        if os.path.isfile(path) and shutil.which("groff"):
            shown = subprocess.run(["groff", "-man", "-Tutf8", "-ww", "-z", path], capture_output=True)
            check(shown.returncode == 0 and not shown.stderr, "%s: groff says %r" % (page, shown.stderr))

    # Another folder, a program that raises an error: the report comes from
    # the catalogue beside the engine's real location.
    elsewhere = os.path.join(work, "elsewhere")
    os.mkdir(elsewhere)
    bin_dir = os.path.join(prefix, "bin")
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    env.pop("RUN_MESSAGES", None)
    env["RUN_CONSOLE"] = "raw"
    done = subprocess.run(["tncasm", "-", "-o", "DIV.TNC"], input=b"10 PRINT 1 / 0\n", cwd=elsewhere,
                          env=env, capture_output=True)
    check(done.returncode == 0, "installed tncasm failed: %r" % done.stderr)
    expected = catalogue_line("RUN_ERRJ.TXT" if JAPANESE else "RUN_ERRE.TXT", 26)
    for engine in ("run", os.path.join(bin_dir, "run")):
        done = subprocess.run([engine, "-NOCOPYRIGHT", "DIV"], cwd=elsewhere, env=env, capture_output=True,
                              stdin=subprocess.DEVNULL)
        check(done.returncode == 1, "%s: status %d, expected 1" % (engine, done.returncode))
        check(expected in done.stderr, "%s: report %r lacks the catalogue line %r" % (engine, done.stderr, expected))
    done = subprocess.run(["tncc", "-", "-o", "HI.TNC"], input=b"PRINT \"hi\"\n", cwd=elsewhere, env=env,
                          capture_output=True)
    check(done.returncode == 0, "installed tncc failed: %r" % done.stderr)
    done = subprocess.run(["run", "-NOCOPYRIGHT", "HI"], cwd=elsewhere, env=env, capture_output=True,
                          stdin=subprocess.DEVNULL)
    check(done.stdout.rstrip(b"\r\n") == b"hi", "the program from the installed tncc printed %r" % done.stdout)
    done = subprocess.run(["tncdis", "DIV.TNC"], cwd=elsewhere, env=env, capture_output=True)
    check(b"10 PRINT 1 / 0" in done.stdout, "installed tncdis printed %r" % done.stdout)

for failure in failures:
    print("FAIL " + failure)
print("ok" if not failures else "%d failed" % len(failures))
sys.exit(1 if failures else 0)
