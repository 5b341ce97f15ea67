#!/usr/bin/env python3
"""The MLT filter qz_tidewarp against the frei0r module frei0r.qz_tidewarp in melt: the
cost per frame of each, on the same clip, the same cores and the same threads.

melt renders FRAMES frames of a 1080p colour producer into raw RGBA thrown away, once
without a filter and once with each filter; the cost per frame of a filter is its run's
wall time less the run without it, over FRAMES. Every run is pinned to the same cores
(taskset) and each filter told to use that many threads (MLT's slice count for the MLT
filter, Threads for the frei0r module); melt renders with one render thread. The runs are
interleaved (run 1 of every case and tool, then run 2, ...), so that a change in the
machine's load falls on all alike; the minimum and the median are kept, with the peak
resident memory (getrusage of the child) and the machine's load average.

  python3 bench/melt_filters.py --build build [--runs 5] [--cores 0-3] [--frames 100]

The MLT filter and the frei0r module are the build's (MLT_REPOSITORY, MLT_DATA and
FREI0R_PATH point at the build tree).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

# name, native properties, frei0r properties (as `tidewarp frei0r-args melt` gives them)
CASES = [
    ("whole_pan", ["distance=40", "direction=90", "speed=125", "tiling=repeat"],
     ["Distance=0.0004", "Direction=0.0009", "Speed=0.00125", "Tiling=0.375"]),
    ("subpixel_mirror", ["distance=10.5", "direction=135", "speed=33.3", "tiling=mirror"],
     ["Distance=0.000105", "Direction=0.00135", "Speed=0.000333", "Tiling=0.625"]),
]


def cores_count(spec):
    n = 0
    for part in spec.split(","):
        a, _, b = part.partition("-")
        n += int(b or a) - int(a) + 1
    return n


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--cores", default="0-3")
    ap.add_argument("--frames", type=int, default=100)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    threads = cores_count(args.cores)
    env = dict(os.environ, MLT_REPOSITORY=build + "/mlt-7", MLT_DATA=build + "/share/mlt-7",
               FREI0R_PATH=build + "/frei0r-1", MLT_SLICES_COUNT=str(threads))
    base = ["taskset", "-c", args.cores, "melt", "-quiet", "-profile", "atsc_1080p_25",
            "color:#80402010", "out=%d" % (args.frames - 1)]
    consumer = ["-consumer", "avformat:/dev/null", "f=rawvideo", "vcodec=rawvideo",
                "pix_fmt=rgba", "an=1", "real_time=0"]
    tools = {"none": lambda c: []}
    tools["mlt"] = lambda c: ["-filter", "qz_tidewarp"] + c[1]
    tools["frei0r"] = lambda c: (["-filter", "frei0r.qz_tidewarp"] + c[2] +
                                 ["Threads=%g" % (threads / 1000.0)])

    walls = {}
    peak = {}
    for _ in range(args.runs):
        for case in CASES:
            for tool, filt in tools.items():
                cmd = base + filt(case) + consumer
                start = time.perf_counter()
                proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
                _, status, usage = os.wait4(proc.pid, 0)
                wall = time.perf_counter() - start
                err = proc.stderr.read().decode(errors="replace")
                if status != 0:
                    sys.exit("failed: %s\n%s" % (" ".join(cmd), err))
                key = (case[0], tool)
                walls.setdefault(key, []).append(wall)
                peak[key] = max(peak.get(key, 0), usage.ru_maxrss)
    load = os.getloadavg()
    print("melt, %d frames of 1080p RGBA, cores %s, %d threads, %d runs; load average %.1f %.1f %.1f"
          " on %d hardware threads" % (args.frames, args.cores, threads, args.runs, *load,
                                       os.cpu_count()))
    print()
    print("| case | filter | wall min (s) | wall median (s) | per frame, min (ms) | per frame, median (ms) | peak RSS (MB) |")
    print("|---|---|---|---|---|---|---|")
    for case in CASES:
        none = walls[(case[0], "none")]
        for tool in tools:
            w = walls[(case[0], tool)]
            if tool == "none":
                per_min = per_med = "-"
            else:
                per_min = "%.2f" % ((min(w) - min(none)) / args.frames * 1000)
                per_med = "%.2f" % ((statistics.median(w) - statistics.median(none)) /
                                    args.frames * 1000)
            print("| %s | %s | %.3f | %.3f | %s | %s | %.0f |" %
                  (case[0], tool, min(w), statistics.median(w), per_min, per_med,
                   peak[(case[0], tool)] / 1024))


if __name__ == "__main__":
    main()
