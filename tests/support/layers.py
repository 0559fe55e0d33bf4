#!/usr/bin/env python3
"""The engine's folders are layers: a file includes only headers of its own
layer or of a lower one. Prints every include that reaches upward."""
import pathlib
import re
import sys

# Lowest first. base holds the pure text rules (Shift_JIS bytes, the DOS
# path walk, 8.3 names) that every layer above uses, the host's too. Files
# directly in engine/ (the statement loop and start-up) stand above all
# folders, except codes.h, the table every layer reads.
LAYERS = ["base", "platform", "text", "core", "io", "eval", "statements", "fast"]
TOP = len(LAYERS)


def rank(path: str) -> int:
    parts = pathlib.PurePosixPath(path).parts  # ('engine', folder, file)
    if len(parts) == 2:
        return 0 if parts[1] in ("codes.h", "codes.def") else TOP
    return LAYERS.index(parts[1]) if parts[1] in LAYERS else TOP


def main() -> int:
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else ".")
    faults = []
    for source in sorted((root / "engine").rglob("*")):
        if source.suffix not in (".h", ".cpp"):
            continue
        name = source.relative_to(root).as_posix()
        folder = source.relative_to(root / "engine").parts
        if len(folder) > 1 and folder[0] not in LAYERS:
            faults.append(f"{name}: engine/{folder[0]} is no layer; give it its place in LAYERS")
        for number, line in enumerate(source.read_text(encoding="utf-8").splitlines(), 1):
            m = re.match(r'#include "(engine/[^"]+)"', line)
            if m and rank(m.group(1)) > rank(name):
                faults.append(f"{name}:{number}: includes {m.group(1)}, a higher layer")
    print("\n".join(faults) if faults else "every include reaches down")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
