#!/usr/bin/env python3
"""Every host call that can fail, failed: for each golden program and each
class of host call (engine/platform/faults.h), the Nth call of the class
fails, for N = 1, 2, ... until N passes the program's last call of it.

Each run must end by itself (no signal, no sanitizer report), and every
file the program writes must hold a beginning of what the undisturbed run
wrote: nothing written before the failure is lost or changed. Then either
the run behaves exactly as the undisturbed one (a failure the engine
recovers from, such as the missing Japanese catalogue), or it ends with
status 1 and one of the engine's reports at the end of standard error, its
standard output a beginning of the undisturbed run's. Two kinds of program
may instead run on: one with an error handler (ON ERROR), which traps the
error and prints what it likes about it, and any program whose directory
search fails, which then reads as the end of the listing. The programs that a program starts run without
faults, and their output is not checked.

    host_faults.py RUN TNCASM PROGRAMS_DIR

RUN must be built with RUN_FAULTS.
"""
import concurrent.futures
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "support"))
import golden  # noqa: E402

CLASSES = ["open", "read", "write", "close", "rename", "remove", "search", "storage"]
MOST_CALLS = 40  # per class and program: beyond that, every call from the 40th on fails at once
TIMEOUT = 30

# The last line of standard error after a failed host call.
REPORTS = (
    b"--------------------------------------------------------\r\n",  # the framed runtime error
    b"Error:Can't find [",
    b"] read error.",
    b"Error:Can't write to ",
    b"Error:Can't operate [NUL] for internal use.",
    b"Error:Not enough memory.",
)


def last_report_known(stderr: bytes) -> bool:
    return any(report in stderr[-400:] for report in REPORTS)


def run(engine, test, folder, fault=None):
    base = test[:-len(".tas")]
    args = golden.DEFAULT_ARGS
    if os.path.exists(base + ".args"):
        args = golden.read_file(base + ".args").decode().split()
    env = golden.engine_environment(folder)
    log = os.path.join(folder, "..", "fault.log")
    if os.path.exists(log):
        os.remove(log)
    if fault:
        env["RUN_FAULT"] = fault
        env["RUN_FAULT_LOG"] = log
    keys = open(base + ".keys", "rb") if os.path.exists(base + ".keys") else subprocess.DEVNULL
    try:
        done = subprocess.run([engine] + args, cwd=folder, env=env, stdin=keys, capture_output=True,
                              timeout=TIMEOUT)
    finally:
        if keys is not subprocess.DEVNULL:
            keys.close()
    injected = os.path.exists(log) and os.path.getsize(log) > 0
    tree = golden.read_tree(folder)
    tree.pop(golden.IMAGE_NAME, None)
    return done, injected, tree


def prepare(test, tncasm, root):
    folder = os.path.join(root, "work")
    if os.path.isdir(folder):
        shutil.rmtree(folder)
    os.makedirs(folder)
    base = test[:-len(".tas")]
    if os.path.isdir(base + ".before"):
        golden.copy_tree(base + ".before", folder)
    subprocess.run([tncasm, test, "-o", os.path.join(folder, golden.IMAGE_NAME)], check=True,
                   capture_output=True)
    return folder


def check_program(engine, tncasm, test):
    """Returns the list of faults found, and the number of failed calls tried."""
    faults, tried = [], 0
    name = os.path.relpath(test)
    opcodes = {line.split()[1].upper() for line in pathlib.Path(test).read_text(errors="replace").splitlines()
               if len(line.split()) > 1 and line.split()[0].isdigit()}
    handler = "ONERROR" in opcodes
    # The programs that a program starts write to the same standard output,
    # also after the engine has stopped writing there.
    starts_others = "EXEC" in opcodes
    with tempfile.TemporaryDirectory(prefix="faults-") as root:
        before_folder = test[:-len(".tas")] + ".before"
        before = golden.read_tree(before_folder) if os.path.isdir(before_folder) else {}
        baseline, _, baseline_tree = run(engine, test, prepare(test, tncasm, root))
        for call in CLASSES:
            for n in range(1, MOST_CALLS + 1):
                fault = f"{call}:{n}" + ("+" if n == MOST_CALLS else "")
                done, injected, tree = run(engine, test, prepare(test, tncasm, root), fault)
                if not injected:
                    break
                tried += 1
                where = f"{name} {fault}"
                if done.returncode not in (0, 1) or b"Sanitizer" in done.stderr or b"runtime error" in done.stderr:
                    faults.append(f"{where}: status {done.returncode}\n{done.stderr.decode(errors='replace')}")
                    continue
                same = (done.stdout, done.stderr, done.returncode, tree) == \
                       (baseline.stdout, baseline.stderr, baseline.returncode, baseline_tree)
                for path, data in tree.items():
                    wanted = baseline_tree.get(path)
                    # A file holds a beginning of what the undisturbed run
                    # left there, or what it held before the run.
                    if data is not None and wanted is not None and not wanted.startswith(data) \
                            and data != before.get(path):
                        faults.append(f"{where}: {path} lost or changed bytes written before the failure")
                if same or ((handler or call == "search") and done.returncode == 0):
                    continue
                if done.returncode != 1 or not last_report_known(done.stderr):
                    faults.append(f"{where}: status {done.returncode}, no report of the failure\n"
                                  f"{done.stderr.decode(errors='replace')}")
                # (A fatal report rings the bell on standard output first.)
                # (A handler prints what it trapped; started programs write
                # to the same standard output.)
                if not handler and not starts_others and not baseline.stdout.startswith(done.stdout.removesuffix(b"\a")):
                    faults.append(f"{where}: standard output is not a beginning of the undisturbed run's")
    return faults, tried


def main() -> int:
    engine, tncasm, programs = sys.argv[1], sys.argv[2], sys.argv[3]
    tests = sorted(str(p) for p in pathlib.Path(programs).rglob("*.tas"))
    faults, tried = [], 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(8, os.cpu_count() or 1)) as pool:
        for found, count in pool.map(lambda t: check_program(engine, tncasm, t), tests):
            faults += found
            tried += count
    print(f"{len(tests)} programs, {tried} failed host calls")
    for fault in faults:
        print("FAIL", fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
