#!/usr/bin/env python3
"""Fails when a source file includes a header of a layer above its own.

The layers of src/, bottom first; a folder may include its own headers and
those of any folder on a lower line, never one on its own line or above:

    util                        bytes, text, lines, positions, paths, logging, diagnostics
    parsing                     the Python syntax tree and the model records
    alembic                     migration scripts
    config                      configuration loading
    index                       the workspace index and its model lookups
    rules                       the rules and the filters that run after them
    features | pipeline | schema    editor features; the passes; the schema
    cli | server                the commands; the language server
    main.cpp                    the process entry

Usage: check_layers.py [SRC_DIR]   (default: the src/ beside this script)
       check_layers.py --self-test
"""

import re
import sys
import tempfile
from pathlib import Path

LAYERS = [
    ["util"],
    ["parsing"],
    ["alembic"],
    ["config"],
    ["index"],
    ["rules"],
    ["features", "pipeline", "schema"],
    ["cli", "server"],
    ["main.cpp"],
]

# Known exceptions, as (including file, included header) relative to src/;
# none today.
ALLOWED: set[tuple[str, str]] = set()

LEVEL = {name: level for level, names in enumerate(LAYERS) for name in names}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCE_SUFFIXES = {".cpp", ".hpp", ".h", ".cc"}


def layer_of(relative: str) -> str:
    """The layer a path under src/ belongs to: its first folder, or the file
    itself at the top of src/."""
    return relative.split("/", 1)[0]


def violations(src: Path) -> list[str]:
    found = []
    for path in sorted(src.rglob("*")):
        if path.suffix not in SOURCE_SUFFIXES or not path.is_file():
            continue
        relative = path.relative_to(src).as_posix()
        own = layer_of(relative)
        if own not in LEVEL:
            found.append(f"{relative}: lies in no layer ({own})")
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            header = match.group(1)
            target = layer_of(header)
            where = f"{relative}:{number}: includes \"{header}\""
            if "/" not in header or target not in LEVEL:
                found.append(f"{where}, which lies in no layer")
            elif target != own and LEVEL[target] >= LEVEL[own] and (relative, header) not in ALLOWED:
                side = "beside" if LEVEL[target] == LEVEL[own] else "above"
                found.append(f"{where}, from the layer {side} {own}")
    return found


def self_test() -> int:
    """Runs the check on a small tree: one upward, one sideways and one
    unknown include must be reported, the downward ones must not."""
    files = {
        "util/a.hpp": '#include "util/b.hpp"\n',
        "index/i.hpp": '#include "util/a.hpp"\n#include "parsing/p.hpp"\n',
        "parsing/p.hpp": '#include "index/i.hpp"\n',
        "features/f.cpp": '#include "pipeline/s.hpp"\n',
        "server/s.cpp": '#include "cli/c.hpp"\n#include "features/f.hpp"\n',
        "rules/r.cpp": '#include "r.hpp"\n',
        "main.cpp": '#include "server/s.hpp"\n#include <vector>\n',
    }
    with tempfile.TemporaryDirectory() as folder:
        root = Path(folder)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text)
        reported = sorted(v.split(":", 1)[0] for v in violations(root))
    expected = ["features/f.cpp", "parsing/p.hpp", "rules/r.cpp", "server/s.cpp"]
    if reported != expected:
        print(f"check_layers self-test: reported {reported}, expected {expected}", file=sys.stderr)
        return 1
    print("check_layers self-test: passed")
    return 0


def main(argv: list[str]) -> int:
    if argv[1:] == ["--self-test"]:
        return self_test()
    src = Path(argv[1]) if len(argv) > 1 else Path(__file__).resolve().parent.parent / "src"
    if not src.is_dir():
        print(f"check_layers: no such folder {src}", file=sys.stderr)
        return 2
    found = violations(src)
    for v in found:
        print(v, file=sys.stderr)
    if found:
        print(f"check_layers: {len(found)} include(s) against the layer order", file=sys.stderr)
        return 1
    print("check_layers: every include points down")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
