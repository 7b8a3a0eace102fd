#!/usr/bin/env python3
"""Checks that every #include of a source folder keeps to the layers.

Usage: check_includes.py LAYERS_FILE SOURCE_DIR

LAYERS_FILE has one line per folder, "folder: used folders...", as the build
writes it from CMakeLists.txt. A file in src/<folder>/ may include headers of
its own folder and of the folders it uses; test files (*_test.cpp) may also
include the test support library ("support/..."). Exits 1 and names every
include that runs against the layers.
"""
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/')


def read_layers(path):
    layers = {}
    for line in pathlib.Path(path).read_text().splitlines():
        if not line.strip():
            continue
        folder, _, uses = line.partition(":")
        layers[folder.strip()] = set(uses.split())
    return layers


def main():
    layers = read_layers(sys.argv[1])
    src = pathlib.Path(sys.argv[2])
    wrong = []
    for folder, uses in sorted(layers.items()):
        for path in sorted((src / folder).glob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            allowed = uses | {folder}
            if path.name.endswith("_test.cpp"):
                allowed = allowed | {"support"}
            for number, line in enumerate(path.read_text().splitlines(), 1):
                match = INCLUDE.match(line)
                if match and match.group(1) not in allowed:
                    wrong.append(f"{path.relative_to(src)}:{number}: {folder} may not include {match.group(1)}/")
    unknown = sorted(p.name for p in src.iterdir() if p.is_dir() and p.name not in layers)
    for name in unknown:
        wrong.append(f"src/{name}/ is a folder without a layer in CMakeLists.txt")
    for line in wrong:
        print(line)
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
