#!/usr/bin/env python3
"""Times the search for back_populates fixes on one model with many relationships.

One file: a model `Hub` with N relationships to `Spoke`, each with a
back_populates that names no attribute of `Spoke` (one TVRK-W403 each), and
`Spoke` with N relationships back, the i-th naming the i-th of `Hub`, so
every finding of `Hub` has a fix. The wall time of `tavrik check` on the
folder (which looks for each finding's fix to count it as fixable) is taken
for each N, best of three runs.

Python 3 standard library only. Usage:

    python3 bench/fix_search.py --binary build/tavrik [--sizes 1000,2000,4000]
"""

import argparse
import os
import shutil
import subprocess
import tempfile
import time

HEADER = (
    "from sqlalchemy.orm import DeclarativeBase, Mapped, relationship\n"
    "\n"
    "\n"
    "class Base(DeclarativeBase):\n"
    "    pass\n"
)


def models_file(n):
    hub = ["\n\nclass Hub(Base):\n", '    __tablename__ = "hub"\n']
    spoke = ["\n\nclass Spoke(Base):\n", '    __tablename__ = "spoke"\n']
    for i in range(n):
        hub.append(f'    r{i}: Mapped[list["Spoke"]] = relationship(back_populates="missing_{i}")\n')
        spoke.append(f'    s{i}: Mapped["Hub"] = relationship(back_populates="r{i}")\n')
    return HEADER + "".join(hub) + "".join(spoke)


def time_check(binary, folder):
    best = None
    output = ""
    for _ in range(3):
        start = time.monotonic()
        result = subprocess.run([binary, "check", folder], capture_output=True, text=True)
        elapsed = time.monotonic() - start
        output = result.stdout
        best = elapsed if best is None else min(best, elapsed)
    return best, output


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--sizes", default="1000,2000,4000")
    args = parser.parse_args()
    root = tempfile.mkdtemp(prefix="tavrik-fix-search-")
    try:
        for n in (int(s) for s in args.sizes.split(",")):
            folder = os.path.join(root, f"n{n}")
            os.makedirs(folder)
            open(os.path.join(folder, "pyproject.toml"), "w").close()
            with open(os.path.join(folder, "models.py"), "w", encoding="utf-8") as f:
                f.write(models_file(n))
            seconds, output = time_check(args.binary, folder)
            fixable = next((line for line in output.splitlines() if "fixable" in line), "no fixable line")
            print(f"{n:>6} relationships: {seconds:7.2f} s   ({fixable.strip()})")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
