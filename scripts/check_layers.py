#!/usr/bin/env python3
"""Checks that every project include in the core points down the layers, never up or sideways.

The layers, lowest first: base -> store -> aad -> db -> app -> commands -> shell/tools.
morwick/ is a library of its own and includes nothing outside itself. A file may include its
own layer and any layer below it. Prints each offending include and exits 1 if there is one.
"""
import pathlib
import re
import sys

ORDER = ["base", "store", "aad", "db", "app", "commands"]
TOP = {"shell", "tools"}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def allowed(layer: str) -> set[str]:
    if layer in TOP:
        return set(ORDER) | {layer, "morwick"}
    below = set(ORDER[: ORDER.index(layer) + 1])
    # The database layer drives the TDS client; nothing else in the core needs it.
    if ORDER.index(layer) >= ORDER.index("db"):
        below.add("morwick")
    return below


def main() -> int:
    root = pathlib.Path(__file__).resolve().parent.parent
    faults = []
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in {".cpp", ".hpp"}:
            continue
        layer = path.relative_to(root / "src").parts[0]
        if layer not in ORDER and layer not in TOP:
            faults.append(f"{path.relative_to(root)}: not inside a layer folder")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            target = match.group(1)
            head = target.split("/")[0]
            if "/" not in target:
                continue  # a file next to this one, or a generated header of the same target
            if head not in allowed(layer):
                faults.append(f"{path.relative_to(root)}:{number}: {layer}/ must not include \"{target}\"")
    for path in sorted((root / "morwick").rglob("*")):
        if path.suffix not in {".cpp", ".hpp", ".h"}:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            match = INCLUDE.match(line)
            if match and match.group(1).split("/")[0] in set(ORDER) | TOP:
                faults.append(f"{path.relative_to(root)}:{number}: morwick/ must not include \"{match.group(1)}\"")
    for fault in faults:
        print(fault)
    if faults:
        print(f"layers: {len(faults)} include(s) point up or sideways")
        return 1
    print("layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main())
