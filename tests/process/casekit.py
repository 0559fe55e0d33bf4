"""What the process tests share: running a list of cases each in a fresh
folder, comparing a result with the one wanted, and checking that a damaged
program ends with its internal error."""
import os
import shutil
import subprocess
import tempfile


def run_cases(cases, prefix):
    """Calls each case with a fresh folder; a case fails by raising. Prints
    a line a case and the closing count; 0, or 1 when any failed."""
    failed = 0
    for function in cases:
        root = tempfile.mkdtemp(prefix=prefix)
        try:
            function(root)
            print("ok   " + function.__name__)
        except Exception as e:  # noqa: BLE001 - report every failure
            failed += 1
            print("FAIL " + function.__name__ + ": " + str(e))
        finally:
            shutil.rmtree(root, ignore_errors=True)
    print("%d passed, %d failed" % (len(cases) - failed, failed))
    return 1 if failed else 0


def shown(value):
    """A value for a failure message: long bytes cut to their first 300."""
    return value[:300] if isinstance(value, bytes) else value


def expect(got, want, what, failures=None):
    """Raises when `got` is not `want` (or, given a list of failures, adds
    the message to it and goes on)."""
    if got == want:
        return
    message = "%s:\n  want %r\n   got %r" % (what, shown(want), shown(got))
    if failures is None:
        raise AssertionError(message)
    failures.append(message)


def internal_error_report(module, source_line, line):
    return ("\r\nInternal Error\r\n    TARNIC Source File:RUN\\%s\r\n"
            "             Source Line:%d\r\nCompiling/Executing Line:%d\r\n" % (module, source_line, line)).encode()


def ends_with_internal_error(run, tncasm, work, name, source, expected, patch=None):
    """Assembles `source` (which prints "before" first), applies a patch
    (offset, bytes) to the image, runs it and compares: status 1, "before"
    and the bell on standard output, `expected` on standard error. Prints
    the failure and returns False, or returns True."""
    path = os.path.join(work, "prog.tas")
    with open(path, "w") as f:
        f.write(source)
    image = os.path.join(work, "PROG.TNC")
    made = subprocess.run([tncasm, path, "-o", image], capture_output=True, text=True)
    if made.returncode != 0:
        print("FAIL %s: does not assemble: %s" % (name, made.stderr.strip()))
        return False
    if patch is not None:
        with open(image, "r+b") as f:
            f.seek(patch[0])
            f.write(patch[1])
    p = subprocess.run([run, "-NOCOPYRIGHT", "PROG.TNC"], cwd=work, stdin=subprocess.DEVNULL,
                       capture_output=True, timeout=10, env={"PATH": "/usr/bin:/bin"})
    if p.returncode != 1 or p.stdout != b"before\r\n\a" or p.stderr != expected:
        print("FAIL %s: status %d\n  stdout %r\n  stderr %r\n  wanted %r"
              % (name, p.returncode, p.stdout, p.stderr[-1500:], expected))
        return False
    return True
