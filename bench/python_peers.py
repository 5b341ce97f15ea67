#!/usr/bin/python3
"""tidewarp.shift against what a pipeline script reaches for instead: cv2.warpAffine
(INTER_LINEAR, the border mode of each edge mode), scipy.ndimage.shift(order=1, the mode of
each edge mode) and, for whole pixels, np.roll (Repeat only). 1080p and 4K RGBA, uint8 and
float32, a whole-pixel and a part-pixel shift, on every core and on one, in one run.

Each tool runs in a child process of its own, pinned with taskset to the same cores as the
others and told to use that many threads (tidewarp's threads=, cv2.setNumThreads; SciPy and
np.roll use one), so that its peak memory is its own. A child renders each of its cases
once to warm up, then --runs times, the cases interleaved; the whole set of children runs
--rounds times, in alternating order, and each case keeps its fastest time, the one least
disturbed by the other work of a shared machine. The machine's load average is reported
before and after.

The peers' filters are not alpha-weighted: they do the same class of job, not the same
pixels.

  /usr/bin/python3 bench/python_peers.py [--build build] [--runs 5] [--rounds 2]
      [--sizes 1080p,4k] [--out out/python_peers.md]
"""
import argparse
import json
import os
import subprocess
import sys
import time

SIZES = {"1080p": (1080, 1920), "4k": (2160, 3840)}
MODES = ["off", "repeat", "mirror", "slide"]
SHIFTS = {"whole": (37.0, 21.0), "part": (7.3, -4.6)}  # (x right, y down) in pixels
TOOLS = ["tidewarp", "cv2", "scipy", "roll"]


def frame(size, dtype):
    import numpy as np
    h, w = SIZES[size]
    rng = np.random.default_rng(1)
    pixels = rng.integers(0, 256, size=(h, w, 4), dtype=np.uint8)
    pixels[..., 3][rng.integers(0, 5, size=(h, w), dtype=np.uint8) > 0] = 255  # 80% opaque
    if dtype == "uint8":
        return pixels
    floats = np.empty(pixels.shape, np.float32)
    np.divide(pixels, np.float32(255), out=floats)
    return floats


def memory_mb(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return 0.0


def cases_of(tool):
    for kind in SHIFTS:
        for mode in MODES:
            if tool == "roll" and (kind != "whole" or mode != "repeat"):
                continue
            yield kind, mode


def job(tool, pixels, out, kind, mode, threads):
    """A function that renders one case with one tool into `out` (np.roll makes its own)."""
    import numpy as np
    x, y = SHIFTS[kind]
    if tool == "tidewarp":
        import tidewarp
        return lambda: tidewarp.shift(pixels, offset=(x, y), tiling=mode, threads=threads, out=out)
    if tool == "cv2":
        import cv2
        border = {"off": cv2.BORDER_CONSTANT, "repeat": cv2.BORDER_WRAP,
                  "mirror": cv2.BORDER_REFLECT, "slide": cv2.BORDER_REPLICATE}[mode]
        matrix = np.float32([[1, 0, x], [0, 1, y]])
        h, w = pixels.shape[:2]
        return lambda: cv2.warpAffine(pixels, matrix, (w, h), dst=out, flags=cv2.INTER_LINEAR,
                                      borderMode=border)
    if tool == "scipy":
        import scipy.ndimage
        scipy_mode = {"off": "constant", "repeat": "grid-wrap", "mirror": "reflect",
                      "slide": "nearest"}[mode]
        return lambda: scipy.ndimage.shift(pixels, (y, x, 0), output=out, order=1,
                                           mode=scipy_mode)
    return lambda: np.roll(pixels, (int(y), int(x)), axis=(0, 1))


def child(tool, size, dtype, threads, runs):
    if tool == "cv2":
        import cv2
        cv2.setNumThreads(threads)
    import numpy as np
    pixels = frame(size, dtype)
    out = np.empty_like(pixels)
    jobs = {case: job(tool, pixels, out, *case, threads) for case in cases_of(tool)}
    best = {case: float("inf") for case in jobs}
    # The peak from here on is the renders' own: the frame and the imports are the start.
    start_mb = memory_mb("VmRSS")
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")
    # SciPy takes seconds a frame; fewer runs of it measure it as well.
    runs = max(1, runs // 3) if tool == "scipy" else runs
    for fn in jobs.values():
        fn()
    for _ in range(runs):
        for case, fn in jobs.items():
            start = time.perf_counter()
            fn()
            best[case] = min(best[case], time.perf_counter() - start)
    print(json.dumps({"times": {f"{k}:{m}": t for (k, m), t in best.items()},
                      "start_mb": start_mb, "peak_mb": memory_mb("VmHWM")}))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--sizes", default="1080p,4k")
    parser.add_argument("--out", default="out/python_peers.md")
    parser.add_argument("--child", nargs=4, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        tool, size, dtype, threads = args.child
        return child(tool, size, dtype, int(threads), args.runs)

    cores = sorted(os.sched_getaffinity(0))
    settings = [(len(cores), ",".join(map(str, cores))), (1, str(cores[0]))]
    env = dict(os.environ)
    env["PYTHONPATH"] = os.path.join(os.path.abspath(args.build), "python") + (
        os.pathsep + env["PYTHONPATH"] if env.get("PYTHONPATH") else "")
    # NumPy's and OpenCV's own pools follow the pinning; SciPy's shift is single-threaded.
    env["OMP_NUM_THREADS"] = "1"
    load_before = os.getloadavg()
    groups = [(tool, size, dtype, threads, pin)
              for threads, pin in settings
              for size in args.sizes.split(",")
              for dtype in ["uint8", "float32"]
              for tool in TOOLS]
    results = {}
    for round_index in range(args.rounds):
        for tool, size, dtype, threads, pin in (groups if round_index % 2 == 0 else groups[::-1]):
            run = subprocess.run(["taskset", "-c", pin, sys.executable, os.path.abspath(__file__),
                                  "--runs", str(args.runs), "--child", tool, size, dtype,
                                  str(threads)], env=env, capture_output=True, text=True)
            if run.returncode != 0:
                sys.exit(f"{tool} {size} {dtype} failed:\n{run.stderr}")
            got = json.loads(run.stdout.strip().splitlines()[-1])
            key = (tool, size, dtype, threads)
            seen = results.setdefault(key, {"times": {}, "peak_mb": 0.0, "start_mb": 0.0})
            for case, t in got["times"].items():
                seen["times"][case] = min(seen["times"].get(case, float("inf")), t)
            seen["peak_mb"] = max(seen["peak_mb"], got["peak_mb"])
            seen["start_mb"] = max(seen["start_mb"], got["start_mb"])
    load_after = os.getloadavg()

    lines = [f"Machine: {os.cpu_count()} cores; load average (1, 5, 15 min) "
             f"{' '.join('%.1f' % v for v in load_before)} before, "
             f"{' '.join('%.1f' % v for v in load_after)} after. Fastest of "
             f"{args.rounds} x {args.runs} runs (SciPy {args.rounds} x {max(1, args.runs // 3)}), "
             "ms a frame; ratios above 1: tidewarp faster.", "",
             "| size | dtype | shift | mode | threads | tidewarp | cv2.warpAffine | ratio | "
             "scipy shift | ratio | np.roll | ratio |",
             "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for threads, _ in settings:
        for size in args.sizes.split(","):
            for dtype in ["uint8", "float32"]:
                for kind, mode in cases_of("tidewarp"):
                    case = f"{kind}:{mode}"
                    ours = results[("tidewarp", size, dtype, threads)]["times"][case]
                    row = [size, dtype, kind, mode, str(threads), "%.2f" % (ours * 1e3)]
                    for tool in ["cv2", "scipy", "roll"]:
                        t = results[(tool, size, dtype, threads)]["times"].get(case)
                        row += ["%.2f" % (t * 1e3), "%.2f" % (t / ours)] if t else ["", ""]
                    lines.append("| " + " | ".join(row) + " |")
    lines += ["", "Resident memory of each child, MB: at the start (the interpreter, its imports "
              "and the input frame: a 4K RGBA frame is 33 MB in uint8, 133 MB in float32) and "
              "its peak while rendering (the output and what the tool allocates added):", "",
              "| tool | size | dtype | threads | start MB | peak MB |", "|---|---|---|---|---|---|"]
    for (tool, size, dtype, threads), r in sorted(results.items()):
        lines.append(f"| {tool} | {size} | {dtype} | {threads} | {r['start_mb']:.0f} | "
                     f"{r['peak_mb']:.0f} |")
    text = "\n".join(lines) + "\n"
    print(text)
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
