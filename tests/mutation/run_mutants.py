#!/usr/bin/env python3
"""A round of deliberate mutations of engine/ and host/ against the test suite.

Copies the working tree into a scratch folder, builds it once (the suite must pass
there), then applies each mutant of mutants.py in turn: one or more literal text
replacements, rebuilds, runs the whole suite with CTest and puts the file back. A mutant
is killed when the build or a test fails, and survives when everything passes. The
repository itself is never modified.

Usage: tests/mutation/run_mutants.py [--scratch DIR] [--jobs N] [--only NAME ...]
The scratch folder defaults to $TMPDIR/tidewarp-mutants; a summary goes to stdout and to
DIR/results.txt, each mutant's build and test output to DIR/logs/.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
from mutants import MUTANTS  # noqa: E402


def run(cmd, cwd, log, env=None):
    with open(log, "a") as out:
        out.write("$ " + " ".join(cmd) + "\n")
        out.flush()
        return subprocess.run(cmd, cwd=cwd, stdout=out, stderr=subprocess.STDOUT, env=env).returncode


def copy_tree(src, dst):
    """The files git knows about, as they are in the working tree."""
    files = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
                           cwd=src, check=True, capture_output=True).stdout.split(b"\0")
    if os.path.exists(dst):
        shutil.rmtree(dst)
    for name in files:
        if not name:
            continue
        rel = name.decode()
        source = os.path.join(src, rel)
        if not os.path.isfile(source):
            continue
        target = os.path.join(dst, rel)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copy2(source, target)


def apply(src, edits):
    """Applies the edits; returns the original texts of the files touched."""
    originals = {}
    for edit in edits:
        path = os.path.join(src, edit["file"])
        if path not in originals:
            with open(path) as f:
                originals[path] = f.read()
        with open(path) as f:
            text = f.read()
        count = text.count(edit["old"])
        nth = edit.get("nth")
        if nth is None and count != 1:
            raise ValueError(f"{edit['file']}: {count} occurrences of {edit['old']!r}")
        if nth is not None and count < nth:
            raise ValueError(f"{edit['file']}: fewer than {nth} occurrences of {edit['old']!r}")
        at = -1
        for _ in range(nth or 1):
            at = text.index(edit["old"], at + 1)
        text = text[:at] + edit["new"] + text[at + len(edit["old"]):]
        with open(path, "w") as f:
            f.write(text)
    return originals


def restore(originals):
    for path, text in originals.items():
        with open(path, "w") as f:
            f.write(text)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--scratch", default=os.path.join(tempfile.gettempdir(), "tidewarp-mutants"))
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--only", nargs="*", default=None)
    args = parser.parse_args()

    src = os.path.join(args.scratch, "src")
    build = os.path.join(args.scratch, "build")
    logs = os.path.join(args.scratch, "logs")
    copy_tree(REPO, src)
    os.makedirs(logs, exist_ok=True)
    # Tests that write files put them under TMPDIR: a folder of the round's own, so that
    # other runs of the suite on the machine cannot collide with it.
    tmp = os.path.join(args.scratch, "tmp")
    os.makedirs(tmp, exist_ok=True)
    env = dict(os.environ, CMAKE_BUILD_PARALLEL_LEVEL=str(args.jobs), TMPDIR=tmp)

    base_log = os.path.join(logs, "baseline.log")
    open(base_log, "w").close()
    if (run(["cmake", "-S", src, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release"], src,
            base_log, env) or run(["cmake", "--build", build], src, base_log, env)
            or run(["ctest", "--test-dir", build, "-j", str(args.jobs)], src, base_log, env)):
        print(f"the unmutated suite fails; see {base_log}")
        return 1

    chosen = [m for m in MUTANTS if args.only is None or m["name"] in args.only]
    results = []
    for i, mutant in enumerate(chosen, 1):
        log = os.path.join(logs, mutant["name"] + ".log")
        open(log, "w").close()
        started = time.time()
        originals = apply(src, mutant["edits"])
        try:
            if run(["cmake", "--build", build], src, log, env):
                outcome = "killed (build)"
            elif run(["ctest", "--test-dir", build, "-j", str(args.jobs), "--stop-on-failure"], src,
                     log, env):
                outcome = "killed"
            else:
                outcome = "SURVIVED"
        finally:
            restore(originals)
        line = f"{outcome:15} {mutant['name']}  ({time.time() - started:.0f} s)"
        print(f"[{i}/{len(chosen)}] {line}", flush=True)
        results.append((outcome, mutant))

    # Bring the build back to the unmutated sources for a later run.
    run(["cmake", "--build", build], src, base_log, env)

    killed = sum(1 for outcome, _ in results if outcome.startswith("killed"))
    lines = [f"{killed} of {len(results)} mutants killed, {len(results) - killed} survived"]
    for outcome, mutant in results:
        if outcome == "SURVIVED":
            lines.append(f"  survived: {mutant['name']}: {mutant['what']}")
    with open(os.path.join(args.scratch, "results.txt"), "w") as f:
        for outcome, mutant in results:
            f.write(f"{outcome:15} {mutant['name']}: {mutant['what']}\n")
        f.write("\n".join(lines) + "\n")
    print("\n".join(lines))
    return 0


if __name__ == "__main__":
    sys.exit(main())
