#!/usr/bin/env python3
"""Checks that the committed generated sources are what their generators
write: each generator writes into a temporary folder, and any difference
from the committed file fails the check, with the first differing lines.

    python3 tools/check_generated.py [SOURCE_DIR]

SOURCE_DIR is the repository root (default: the folder above this script).
"""
import argparse
import difflib
import os
import subprocess
import sys
import tempfile

# generator, the file it writes (both relative to the repository root)
GENERATED = [
    ("tools/gen_message_tables.py", "src/base/messages_tables.cpp"),
    ("tools/gen_psy_data.py", "src/psy/psy_data.cpp"),
]


def main():
    parser = argparse.ArgumentParser(
        description="Regenerate the generated sources and compare them with the committed ones.")
    parser.add_argument("source_dir", nargs="?",
                        default=os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                        help="repository root (default: %(default)s)")
    args = parser.parse_args()
    failed = 0
    with tempfile.TemporaryDirectory(prefix="vantrel-generated.") as tmp:
        for generator, committed in GENERATED:
            fresh = os.path.join(tmp, os.path.basename(committed))
            run = subprocess.run(
                [sys.executable, os.path.join(args.source_dir, generator), "-o", fresh])
            if run.returncode != 0:
                print("FAIL %s: %s exited with status %d" % (committed, generator, run.returncode))
                failed += 1
                continue
            with open(os.path.join(args.source_dir, committed), "rb") as f:
                want = f.read()
            with open(fresh, "rb") as f:
                got = f.read()
            if got == want:
                print("ok   %s is what %s writes" % (committed, generator))
                continue
            failed += 1
            print("FAIL %s differs from what %s writes:" % (committed, generator))
            diff = difflib.unified_diff(
                want.decode("latin-1").splitlines(), got.decode("latin-1").splitlines(),
                committed + " (committed)", committed + " (generated)", lineterm="")
            for n, line in enumerate(diff):
                if n == 40:
                    print("...")
                    break
                print(line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
