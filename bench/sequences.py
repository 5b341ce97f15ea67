#!/usr/bin/env python3
"""Whole-process timings of tidewarp against the command-line tools a user would run
instead, on sequences and single frames.

Builds its inputs (a 1080p JPEG still, a 100-frame 1080p half-float OpenEXR sequence, the
same of 12 channels and a 4K PNG still with oiiotool, 48 2K 10-bit DPX plates with ffmpeg),
then runs every case with every tool, interleaved: run 1 of
every tool of every case, then run 2, and so on, so that a change in the machine's load
falls on all of them alike. Each run is one process from start to exit, start-up
included, into an empty output folder. Keeps the minimum and the median of the wall
times and the peak resident memory (getrusage of the child), writes a CSV and prints a
markdown table.

  python3 bench/sequences.py --tool build/tools/tidewarp [--runs 5] [--out out/bench_sequences]
      [--baseline NAME=PATH] [--cases pan_png,exr_cshift] [--threads N] [--cores 0-3]

--baseline adds another tidewarp binary (such as a build of an older commit) to every
tidewarp case in the same run, named NAME. --cores pins every process of every case to
those cores (taskset -c); the DPX case tells each tool to use as many threads as it has
cores.
"""
import argparse
import csv
import math
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

FPS = "29.97"
FRAMES = 100
# 4 px a frame at 30000/1001 frames a second: a whole-pixel pan, as ffmpeg's scroll makes.
# 119.88 px/s would be 3.999996 px a frame, which leaves the whole-pixel snap by frame 62.
PAN_SPEED = "%.17g" % (4 * 30000 / 1001)
PAN_FRACTION = 4.0 / 1920.0  # scroll's speed: a fraction of the width a frame
EXR_SHIFT = 37  # whole pixels to the right, wrapped
EXR_WARP = 2.5  # pixels to the right, bilinear, transparent edge
# A sub-pixel move to the lower right: Distance 10.5 at Direction 135 degrees.
MOVE_DISTANCE = 10.5
MOVE_DIRECTION = 135
MOVE_DX = MOVE_DISTANCE * math.sin(math.radians(MOVE_DIRECTION))
MOVE_DY = -MOVE_DISTANCE * math.cos(math.radians(MOVE_DIRECTION))
ROLL = (37, 21)  # a whole-pixel wrapped move of the 4K still
# 2K film plates: 2048x1556, 10-bit RGB DPX, frames 1 to 48, moving 8 whole pixels a frame
# to the left and wrapped, as ffmpeg's scroll moves them (a fraction of the width a frame).
DPX_FRAMES = 48
DPX_SIZE = (2048, 1556)
DPX_STEP = 8
DPX_FPS = 24


def run_quiet(args, **kw):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, **kw)


def make_inputs(folder):
    """The inputs, made once and kept: a textured picture (gradients, a checker and grain,
    so that the encoders have the work a photograph gives them)."""
    os.makedirs(folder, exist_ok=True)
    still = os.path.join(folder, "still_1080p.jpg")
    still4k = os.path.join(folder, "still_4k.png")
    seq = os.path.join(folder, "seq")
    if not os.path.exists(still):
        run_quiet(["oiiotool", "--pattern",
                   "fill:topleft=0.9,0.2,0.1:topright=0.1,0.6,0.9:bottomleft=0.2,0.8,0.3:"
                   "bottomright=0.9,0.9,0.2", "1920x1080", "3",
                   "--pattern", "checker:width=96:height=96:color1=0.15,0.15,0.15:"
                   "color2=0,0,0", "1920x1080", "3", "--add",
                   "--noise:type=gaussian:stddev=0.03", "--clamp:min=0:max=1",
                   "-d", "uint8", "--attrib", "Compression", "jpeg:90", "-o", still])
    if not os.path.exists(still4k):
        run_quiet(["oiiotool", "--pattern",
                   "fill:topleft=0.9,0.2,0.1,1:topright=0.1,0.6,0.9,1:bottomleft=0.2,0.8,0.3,1:"
                   "bottomright=0.9,0.9,0.2,0.5", "3840x2160", "4",
                   "--pattern", "checker:width=128:height=128:color1=0.15,0.15,0.15,0:"
                   "color2=0,0,0,0", "3840x2160", "4", "--add",
                   "--noise:type=gaussian:stddev=0.03", "--clamp:min=0:max=1",
                   "-d", "uint8", "-o", still4k])
    first = os.path.join(seq, "in_%04d.exr" % 0)
    if not os.path.exists(os.path.join(seq, "in_%04d.exr" % (FRAMES - 1))):
        os.makedirs(seq, exist_ok=True)
        run_quiet(["oiiotool", still, "--ch", "R,G,B,A=1.0", "--mulc", "1.5,1.5,1.5,1",
                   "-d", "half", "--compression", "zip", "-o", first])
        # Frames of one picture, each its own file: every tool reads and decodes each.
        for i in range(1, FRAMES):
            shutil.copyfile(first, os.path.join(seq, "in_%04d.exr" % i))
    return still, still4k, os.path.join(seq, "in_%04d.exr")


def make_dpx_plates(folder):
    """48 different 2K 10-bit DPX frames (a moving test pattern with grain), made once."""
    plates = os.path.join(folder, "dpx")
    if not os.path.exists(os.path.join(plates, "in_%04d.dpx" % DPX_FRAMES)):
        os.makedirs(plates, exist_ok=True)
        run_quiet(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                   "testsrc2=s=%dx%d:r=%d,noise=alls=12:allf=t" % (DPX_SIZE + (DPX_FPS,)),
                   "-frames:v", str(DPX_FRAMES), "-pix_fmt", "gbrp10le", "-start_number", "1",
                   os.path.join(plates, "in_%04d.dpx")])
    return os.path.join(plates, "in_%04d.dpx")


def dpx_case(tool_names, plates, out, threads):
    """The DPX plates moved DPX_STEP whole pixels a frame to the left, wrapped, back to DPX."""
    def o(tool):
        return os.path.join(out, "work", "dpx_wrap", tool)

    runs = [(t, [p, "render", plates, "-o", os.path.join(o(t), "out_%04d.dpx"), "--speed",
                 str(DPX_STEP * DPX_FPS), "--direction", "270", "--tiling", "repeat", "--fps",
                 str(DPX_FPS), "--time-origin", "first", "--threads", str(threads)], o(t))
            for t, p in tool_names]
    runs.append(("ffmpeg scroll", [
        "ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", str(threads), "-filter_threads",
        str(threads), "-start_number", "1", "-i", plates, "-vf",
        "scroll=horizontal=%.10f" % (DPX_STEP / DPX_SIZE[0]), "-start_number", "1",
        os.path.join(o("ffmpeg"), "out_%04d.dpx")], o("ffmpeg")))
    return ("dpx_wrap", DPX_FRAMES, runs)


# TIFF compressions compared alike: (case, tidewarp's --compression, ffmpeg's
# -compression_algo, ImageMagick's options). Deflate: tidewarp at its level 1 with the
# horizontal predictor, ImageMagick told the same (its quality 10 is zlib level 1); ffmpeg's
# encoder takes neither a level nor a predictor (zlib's default, 6). ffmpeg is told to write
# RGB, as the others do: from a JPEG it would write subsampled YCbCr, half the bytes.
TIFF_COMPRESSIONS = (
    ("tiff_none", "none", "raw", ["-compress", "None"]),
    ("tiff_packbits", "packbits", "packbits", ["-compress", "RLE"]),
    ("tiff_deflate", "zip", "deflate",
     ["-compress", "Zip", "-quality", "10", "-define", "tiff:predictor=2"]),
)


def tiff_cases(tool_names, still, out, threads):
    """The 100-frame pan of the 1080p still to TIFF at each compression, every tool told to
    use `threads` threads. ImageMagick moves one image 4 px a frame and writes each, in one
    process, keeping one image at a time."""
    def o(case, tool):
        return os.path.join(out, "work", case, tool)

    pan = ["--speed", PAN_SPEED, "--direction", "90", "--tiling", "repeat", "--fps", FPS,
           "--frames", str(FRAMES), "--threads", str(threads)]
    table = []
    for name, ours, ffmpeg, magick in TIFF_COMPRESSIONS:
        runs = [(t, [p, "render", still, "-o", os.path.join(o(name, t), "f_%04d.tif"),
                     "--compression", ours] + pan, o(name, t)) for t, p in tool_names]
        runs.append(("ffmpeg scroll", [
            "ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", str(threads),
            "-filter_threads", str(threads), "-loop", "1", "-framerate", "30000/1001",
            "-i", still, "-vf", "scroll=horizontal=%.10f" % PAN_FRACTION, "-frames:v",
            str(FRAMES), "-pix_fmt", "rgb24", "-compression_algo", ffmpeg,
            os.path.join(o(name, "ffmpeg"), "f_%04d.tif")], o(name, "ffmpeg")))
        argv = ["env", "OMP_NUM_THREADS=%d" % threads, "convert-im6.q16", still] + magick
        folder = o(name, "magick")
        argv += ["-write", os.path.join(folder, "f_%04d.tif" % 0)]
        for f in range(1, FRAMES):
            argv += ["(", "+clone", "-roll", "+4+0", "-write",
                     os.path.join(folder, "f_%04d.tif" % f), ")", "+swap", "+delete"]
        runs.append(("ImageMagick -roll", argv + ["null:"], folder))
        table.append((name, FRAMES, runs))
    return table


# The 12-channel sequence: RGBA, normals, positions, depth and a mask, all half.
EXR12_CHANNELS = ("R,G,B,A=1.0,N.X=G,N.Y=B,N.Z=R,P.X=B,P.Y=R,P.Z=G,depth.Z=R,mask.Y=G")
EXR12_PER_FRAME_JOBS = 4  # oiiotool one process a frame, this many at a time


def make_exr12(folder, still):
    """100 1080p 12-channel half OpenEXR frames (ZIP), each a different file of the still
    made once with its channels shuffled, and copied: every tool reads and decodes each."""
    seq = os.path.join(folder, "seq12")
    first = os.path.join(seq, "in_%04d.exr" % 0)
    if not os.path.exists(os.path.join(seq, "in_%04d.exr" % (FRAMES - 1))):
        os.makedirs(seq, exist_ok=True)
        run_quiet(["oiiotool", still, "--ch", EXR12_CHANNELS, "-d", "half", "--compression",
                   "zip", "-o", first])
        for i in range(1, FRAMES):
            shutil.copyfile(first, os.path.join(seq, "in_%04d.exr" % i))
    return os.path.join(seq, "in_%04d.exr")


def exr_cases(tool_names, still, still4k, seq12, out, threads):
    """OpenEXR half ZIP outputs, every tool told to use `threads` threads: the JPEG still
    panned (against ffmpeg's scroll writing zip16 half), the 4K still moved (against
    oiiotool's --warp and --cshift) and the 12-channel sequence moved 37 px (against
    oiiotool in one process with --frames, and one process a frame, 4 at a time)."""
    def o(case, tool):
        return os.path.join(out, "work", case, tool)

    t = str(threads)
    half_zip = ["--data-format", "half", "--compression", "zip", "--threads", t]
    table = []
    name = "pan_exr"
    pan = ["--speed", PAN_SPEED, "--direction", "90", "--tiling", "repeat", "--fps", FPS,
           "--frames", str(FRAMES)]
    runs = [(n, [p, "render", still, "-o", os.path.join(o(name, n), "f_%04d.exr")] + pan +
             half_zip, o(name, n)) for n, p in tool_names]
    runs.append(("ffmpeg scroll", [
        "ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", t, "-filter_threads", t,
        "-loop", "1", "-framerate", "30000/1001", "-i", still, "-vf",
        "scroll=horizontal=%.10f,format=gbrpf32le" % PAN_FRACTION, "-frames:v", str(FRAMES),
        "-c:v", "exr", "-compression", "zip16", "-format", "half",
        os.path.join(o(name, "ffmpeg"), "f_%04d.exr")], o(name, "ffmpeg")))
    table.append((name, FRAMES, runs))

    oiio_half_zip = ["-d", "half", "--compression", "zip"]
    name = "4k_exr_mirror"
    runs = [(n, [p, "render", still4k, "-o", os.path.join(o(name, n), "out.exr"), "--distance",
                 str(MOVE_DISTANCE), "--direction", str(MOVE_DIRECTION), "--tiling", "mirror"] +
             half_zip, o(name, n)) for n, p in tool_names]
    runs.append(("oiiotool --warp", [
        "oiiotool", "--threads", t, still4k, "--warp:filter=triangle:wrap=mirror",
        "1,0,0,0,1,0,%.6f,%.6f,1" % (MOVE_DX, MOVE_DY)] + oiio_half_zip +
        ["-o", os.path.join(o(name, "oiiotool"), "out.exr")], o(name, "oiiotool")))
    table.append((name, 1, runs))

    name = "4k_exr_roll"
    dist = math.hypot(*ROLL)
    direction = math.degrees(math.atan2(ROLL[0], -ROLL[1]))
    runs = [(n, [p, "render", still4k, "-o", os.path.join(o(name, n), "out.exr"), "--distance",
                 "%.6f" % dist, "--direction", "%.6f" % direction, "--tiling", "repeat"] +
             half_zip, o(name, n)) for n, p in tool_names]
    runs.append(("oiiotool --cshift", [
        "oiiotool", "--threads", t, still4k, "--cshift", "+%d+%d" % ROLL] + oiio_half_zip +
        ["-o", os.path.join(o(name, "oiiotool"), "out.exr")], o(name, "oiiotool")))
    table.append((name, 1, runs))

    name = "exr12_shift"
    exr_out = "out_%04d.exr"
    runs = [(n, [p, "render", seq12, "-o", os.path.join(o(name, n), exr_out), "--frames",
                 str(FRAMES), "--distance", str(EXR_SHIFT), "--direction", "90", "--tiling",
                 "repeat", "--threads", t], o(name, n)) for n, p in tool_names]
    runs.append(("oiiotool --frames", [
        "oiiotool", "--threads", t, "--frames", "0-%d" % (FRAMES - 1), seq12, "--cshift",
        "+%d+0" % EXR_SHIFT, "-o", os.path.join(o(name, "oiiotool"), exr_out)],
        o(name, "oiiotool")))
    each = max(1, threads // EXR12_PER_FRAME_JOBS)
    folder = o(name, "oiiotool_per_frame")
    runs.append(("oiiotool per frame x%d" % EXR12_PER_FRAME_JOBS, [
        "sh", "-c", "seq -f %%04g 0 %d | xargs -P %d -I{} oiiotool --threads %d %s --cshift "
        "+%d+0 -o %s" % (FRAMES - 1, EXR12_PER_FRAME_JOBS, each,
                         seq12.replace("%04d", "{}"), EXR_SHIFT,
                         os.path.join(folder, exr_out.replace("%04d", "{}")))], folder))
    table.append((name, FRAMES, runs))
    return table


def same_pixels(folder_a, folder_b, frames):
    """Whether oiiotool finds the frames of two DPX runs identical, as a line for the notes."""
    for f in frames:
        a = os.path.join(folder_a, "out_%04d.dpx" % f)
        b = os.path.join(folder_b, "out_%04d.dpx" % f)
        proc = subprocess.run(["oiiotool", a, b, "--diff"], capture_output=True, text=True)
        if proc.returncode != 0:
            return "dpx_wrap: frame %d of tidewarp and ffmpeg differ:\n%s" % (
                f, proc.stdout[-500:])
    return "dpx_wrap: tidewarp's and ffmpeg's frames %s are identical (oiiotool --diff)" % (
        ", ".join(str(f) for f in frames))


def cases(tool_names, still, still4k, seq, out):
    """(case, frames, [(tool, argv, output folder)]). Every tool writes into its own empty
    folder under `out`."""
    def o(case, tool):
        return os.path.join(out, "work", case, tool)

    pan = ["--speed", PAN_SPEED, "--direction", "90", "--tiling", "repeat", "--fps", FPS,
           "--frames", str(FRAMES)]
    table = []
    for ext, name in (("png", "pan_png"), ("tif", "pan_tiff"), ("jpg", "pan_jpeg")):
        runs = [(t, [p, "render", still, "-o", os.path.join(o(name, t), "f_%04d." + ext)] + pan,
                 o(name, t)) for t, p in tool_names]
        runs.append(("ffmpeg scroll", [
            "ffmpeg", "-v", "error", "-nostdin", "-y", "-loop", "1", "-framerate", "30000/1001",
            "-i", still, "-vf", "scroll=horizontal=%.10f" % PAN_FRACTION, "-frames:v",
            str(FRAMES), os.path.join(o(name, "ffmpeg"), "f_%04d." + ext)], o(name, "ffmpeg")))
        table.append((name, FRAMES, runs))

    exr_out = "out_%04d.exr"
    runs = [(t, [p, "render", seq, "-o", os.path.join(o("exr_cshift", t), exr_out), "--frames",
                 str(FRAMES), "--distance", str(EXR_SHIFT), "--direction", "90", "--tiling",
                 "repeat"], o("exr_cshift", t)) for t, p in tool_names]
    runs.append(("oiiotool --cshift", [
        "oiiotool", "--frames", "0-%d" % (FRAMES - 1), seq, "--cshift", "+%d+0" % EXR_SHIFT,
        "-o", os.path.join(o("exr_cshift", "oiiotool"), exr_out)], o("exr_cshift", "oiiotool")))
    table.append(("exr_cshift", FRAMES, runs))

    runs = [(t, [p, "render", seq, "-o", os.path.join(o("exr_warp", t), exr_out), "--frames",
                 str(FRAMES), "--distance", str(EXR_WARP), "--direction", "90", "--tiling",
                 "off"], o("exr_warp", t)) for t, p in tool_names]
    runs.append(("oiiotool --warp", [
        "oiiotool", "--frames", "0-%d" % (FRAMES - 1), seq, "--warp:filter=triangle:wrap=black",
        "1,0,0,0,1,0,%g,0,1" % EXR_WARP, "-o",
        os.path.join(o("exr_warp", "oiiotool"), exr_out)], o("exr_warp", "oiiotool")))
    table.append(("exr_warp", FRAMES, runs))

    name = "4k_png_mirror"
    runs = [(t, [p, "render", still4k, "-o", os.path.join(o(name, t), "out.png"), "--distance",
                 str(MOVE_DISTANCE), "--direction", str(MOVE_DIRECTION), "--tiling", "mirror"],
             o(name, t)) for t, p in tool_names]
    runs.append(("ImageMagick -distort SRT", [
        "convert-im6.q16", still4k, "-virtual-pixel", "Mirror", "-filter", "point",
        "-interpolate", "bilinear", "-distort", "SRT", "0,0 1 0 %.6f,%.6f" % (MOVE_DX, MOVE_DY),
        os.path.join(o(name, "magick"), "out.png")], o(name, "magick")))
    runs.append(("oiiotool --warp", [
        "oiiotool", still4k, "--warp:filter=triangle:wrap=mirror",
        "1,0,0,0,1,0,%.6f,%.6f,1" % (MOVE_DX, MOVE_DY), "-o",
        os.path.join(o(name, "oiiotool"), "out.png")], o(name, "oiiotool")))
    table.append((name, 1, runs))

    name = "4k_png_roll"
    dist = math.hypot(*ROLL)
    direction = math.degrees(math.atan2(ROLL[0], -ROLL[1]))
    runs = [(t, [p, "render", still4k, "-o", os.path.join(o(name, t), "out.png"), "--distance",
                 "%.6f" % dist, "--direction", "%.6f" % direction, "--tiling", "repeat"],
             o(name, t)) for t, p in tool_names]
    runs.append(("ImageMagick -roll", [
        "convert-im6.q16", still4k, "-roll", "+%d+%d" % ROLL,
        os.path.join(o(name, "magick"), "out.png")], o(name, "magick")))
    runs.append(("oiiotool --cshift", [
        "oiiotool", still4k, "--cshift", "+%d+%d" % ROLL, "-o",
        os.path.join(o(name, "oiiotool"), "out.png")], o(name, "oiiotool")))
    table.append((name, 1, runs))

    runs = [(t, [p, "--help"], o("startup", t)) for t, p in tool_names]
    runs.append(("oiiotool --help", ["oiiotool", "--help"], o("startup", "oiiotool")))
    runs.append(("ffmpeg -version", ["ffmpeg", "-version"], o("startup", "ffmpeg")))
    table.append(("startup", 0, runs))
    return table


def timed(argv, cwd, threads, cores="", cpu=None):
    """Wall seconds and peak RSS (MB) of one process run to its end, pinned to `cores` when
    given; its user and system CPU seconds are appended to `cpu` when given."""
    if cores:
        argv = ["taskset", "-c", cores] + argv
    env = dict(os.environ)
    if threads:
        env["OMP_NUM_THREADS"] = str(threads)
    start = time.perf_counter()
    proc = subprocess.Popen(argv, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            env=env)
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if cpu is not None:
        cpu.append(usage.ru_utime + usage.ru_stime)
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (" ".join(argv), code, err[-2000:]))
    return seconds, usage.ru_maxrss / 1024.0


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for f in files:
            total += os.path.getsize(os.path.join(root, f))
    return total


def fastest_per_frame(argv, folder, frames):
    """Seconds and MB a frame of the fastest of three runs of argv, each writing its
    `frames` files into `folder`, emptied before each run."""
    best = None
    for _ in range(3):
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        seconds, _ = timed(argv, folder, 0)
        best = seconds if best is None else min(best, seconds)
    return best / frames, folder_bytes(folder) / frames / 1e6


def encoder_row(name, per_frame, floor, mb):
    return "| %s | %.3f | %.3f | %.2f |" % (name, per_frame, per_frame - floor, mb)


def loader_statistics(tool):
    """What the dynamic loader reports for one `--help`: its own time and relocations."""
    env = dict(os.environ, LD_DEBUG="statistics")
    proc = subprocess.run([tool, "--help"], capture_output=True, env=env, text=True)
    lines = []
    for line in proc.stderr.splitlines():
        line = re.sub(r"^\s*\d+:\s*", "", line).strip()
        if any(k in line for k in ("total startup time", "time needed for relocation",
                                   "number of relocations", "number of loaded objects")):
            lines.append(line)
    libs = subprocess.run(["ldd", tool], capture_output=True, text=True).stdout
    lines.append("shared objects listed by ldd: %d" % len(libs.strip().splitlines()))
    return lines


def startup_rows(tools, out, cores, runs=50):
    """Start-up: wall milliseconds (minimum, median) and peak RSS of every tidewarp binary on
    commands that read no image, and on a render of a 64x48 PNG, whose time is nearly all
    the loading of the image libraries; interleaved and pinned like the cases. A command's
    exit code is not checked: `farm status` of a folder without a job is exit 3."""
    folder = os.path.join(out, "work", "startup_commands")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(os.path.join(folder, "no_job"))
    run_quiet(["oiiotool", "--pattern", "checker", "64x48", "4", "-d", "uint8", "-o",
               os.path.join(folder, "tiny.png")])
    commands = [
        ("--version", ["--version"]),
        ("--help", ["--help"]),
        ("frei0r-args", ["frei0r-args", "ffmpeg", "--distance", "40", "--tiling", "mirror"]),
        ("farm status", ["farm", "status", "no_job"]),
        ("render 64x48 PNG", ["render", "tiny.png", "-o", "moved.png", "--distance", "3"]),
    ]
    samples = {}
    for _ in range(runs):
        for name, path in tools:
            for label, args in commands:
                argv = (["taskset", "-c", cores] if cores else []) + [path] + args
                start = time.perf_counter()
                proc = subprocess.Popen(argv, cwd=folder, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
                _, _, usage = os.wait4(proc.pid, 0)
                samples.setdefault((label, name), []).append(
                    (time.perf_counter() - start, usage.ru_maxrss / 1024.0))
    lines = ["| start-up | tool | ms_min | ms_median | peak_rss_mb |", "|---|---|---|---|---|"]
    for label, _ in commands:
        for name, _ in tools:
            times = [t for t, _ in samples[(label, name)]]
            lines.append("| %s | %s | %.1f | %.1f | %.0f |" % (
                label, name, 1000 * min(times), 1000 * statistics.median(times),
                max(m for _, m in samples[(label, name)])))
    lines.append("")
    lines.append("%d runs of each, interleaved%s; load average %.1f after." % (
        runs, ", pinned to cores " + cores if cores else "", os.getloadavg()[0]))
    return lines


def tidewarp_encoder(tool, raw, out, frames):
    """Seconds per 1080p frame of tidewarp's own PNG encoder (igzip level 1, the default),
    one frame at a time on one thread and on all threads, above tidewarp writing an
    uncompressed TIFF of the same frames (start-up, reading, the render, writing bytes)."""
    configs = [
        ("floor: tidewarp, uncompressed TIFF", "tif", ["--compression", "none", "--threads", "1"]),
        ("tidewarp PNG, igzip level 1, one thread", "png", ["--threads", "1"]),
        ("floor: tidewarp, uncompressed TIFF, all threads", "tif", ["--compression", "none"]),
        ("tidewarp PNG, igzip level 1, all threads", "png", []),
    ]
    folder = os.path.join(out, "work", "encoders")
    results = []
    for name, ext, extra in configs:
        argv = [tool, "render", raw, "-o", os.path.join(folder, "f_%04d." + ext), "--frames",
                str(frames), "--distance", "0", "--jobs", "1"] + extra
        results.append((name,) + fastest_per_frame(argv, folder, frames))
    lines = []
    for i, (name, per_frame, mb) in enumerate(results):
        lines.append(encoder_row(name, per_frame, results[i - i % 2][1], mb))
    return lines


def encoders_alone(inputs, out, tool, frames=20):
    """Seconds per 1080p frame of each encoder on one thread, measured in one oiiotool
    process that reads an uncompressed file and writes `frames` files; the same with an
    uncompressed TIFF written is the floor taken off (start-up, reading, writing bytes).
    Then tidewarp's own PNG encoder, on one thread and on all, the same way."""
    raw = os.path.join(inputs, "raw_1080p.tif")
    raw_half = os.path.join(inputs, "raw_1080p_half.exr")
    if not os.path.exists(raw):
        run_quiet(["oiiotool", os.path.join(inputs, "still_1080p.jpg"), "--compression", "none",
                   "-o", raw])
        run_quiet(["oiiotool", os.path.join(inputs, "seq", "in_0000.exr"), "--compression",
                   "none", "-o", raw_half])
    configs = [
        ("floor: uncompressed TIFF", raw, "tif", ["--compression", "none"]),
        ("PNG, zlib level 1", raw, "png", ["--attrib", "png:compressionLevel", "1"]),
        ("PNG, zlib level 6 (library default)", raw, "png",
         ["--attrib", "png:compressionLevel", "6"]),
        ("TIFF zip, level 1", raw, "tif",
         ["--compression", "zip", "--attrib", "tiff:zipquality", "1"]),
        ("TIFF zip, level 6 (library default)", raw, "tif", ["--compression", "zip"]),
        ("floor: uncompressed half EXR", raw_half, "exr", ["--compression", "none"]),
        ("EXR half, zip level 4 (library default)", raw_half, "exr", ["--compression", "zip"]),
        ("EXR half, zip level 1", raw_half, "exr", ["--compression", "zip:1"]),
        ("EXR float, zip level 4", raw_half, "exr", ["-d", "float", "--compression", "zip"]),
    ]
    folder = os.path.join(out, "work", "encoders")
    results = []
    for name, src, ext, attribs in configs:
        argv = (["oiiotool", "--threads", "1", "--frames", "1-%d" % frames, src] + attribs
                + ["-o", os.path.join(folder, "f_#." + ext)])
        results.append((name,) + fastest_per_frame(argv, folder, frames))
    floors = {"tif": results[0][1], "exr": results[5][1]}
    lines = ["| encoder, one thread, one 1080p frame | seconds a frame | above the floor "
             "| MB a frame |", "|---|---|---|---|"]
    for (name, per_frame, mb), (_, _, ext, _) in zip(results, configs):
        lines.append(encoder_row(name, per_frame, floors["exr" if ext == "exr" else "tif"], mb))
    return lines + tidewarp_encoder(tool, raw, out, frames)


def memory_budget_mb():
    """tidewarp's default --max-memory: half the machine's memory (or of the process's
    limit, which these runs do not set)."""
    return os.sysconf("SC_PAGE_SIZE") * os.sysconf("SC_PHYS_PAGES") / 2 / 2**20


def farm_rows(tool, still, out, runs, nodes=2):
    """The 100-frame 1080p pan to PNG as a farm of `nodes` Slurm nodes on this machine (each
    slurmd given 1/nodes of the cores, each chunk rendered with that many threads), against
    one run of the tool on the whole machine; the cluster is started once, outside the
    timings. Returns rows and the lines saying where the farm's time goes."""
    here = os.path.dirname(os.path.abspath(__file__))
    cluster_script = os.path.join(here, "..", "tests", "farm", "slurm_cluster.sh")
    cores = os.cpu_count()
    per_node = max(1, cores // nodes)
    folder = os.path.join(out, "work", "farm")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    pan = ["--speed", PAN_SPEED, "--direction", "90", "--tiling", "repeat", "--fps", FPS,
           "--frames", "0-%d" % (FRAMES - 1)]
    # One bash process holds the cluster; it runs the farm and the single runs in turn and
    # prints their times, and stops the daemons it started on its way out.
    script = r"""
set -euo pipefail
source "$1"
per_node=$2; dir=$3; nodes=$4; tool=$5; runs=$6
shift 6
trap cluster_stop EXIT
CLUSTER_CPUS=$per_node cluster_start "$dir/cluster" "$nodes" || { cat "$dir/cluster/why" >&2; exit 1; }
for r in $(seq "$runs"); do
  for mode in farm single; do
    rm -rf "${dir:?}/$mode"; mkdir -p "$dir/$mode"
    start=$(date +%s.%N)
    if [ $mode = farm ]; then
      "$tool" farm slurm --chunks "$nodes" --wait --logs "$dir/$mode/logs" -- render "$@" \
        -o "$dir/$mode/f_%04d.png" --threads "$per_node" >/dev/null 2>"$dir/$mode.log"
    else
      "$tool" render "$@" -o "$dir/$mode/f_%04d.png" >/dev/null 2>"$dir/$mode.log"
    fi
    end=$(date +%s.%N)
    echo "$mode $(echo "$end - $start" | bc)"
    if [ $mode = farm ]; then
      grep -h "frames in" "$dir/$mode"/logs/chunk_*.log | sed 's/^/chunk /'
    fi
  done
done
"""
    proc = subprocess.run(["bash", "-c", script, "farm", cluster_script, str(per_node),
                           folder, str(nodes), tool, str(runs), still] + pan,
                          capture_output=True, text=True)
    if proc.returncode != 0:
        return [], ["farm: the cluster run failed: " + proc.stderr[-2000:]]
    times = {"farm": [], "single": []}
    chunk_seconds = []
    for line in proc.stdout.splitlines():
        parts = line.split()
        if parts[0] in times:
            times[parts[0]].append(float(parts[1]))
        elif parts[0] == "chunk":
            m = re.search(r"in ([0-9.]+) s", line)
            if m:
                chunk_seconds.append(float(m.group(1)))
    farm_best, single_best = min(times["farm"]), min(times["single"])
    slowest_chunk = max(chunk_seconds[-nodes:]) if chunk_seconds else 0.0
    rows = [("farm_pan_png", "tidewarp, one machine", single_best, times["single"]),
            ("farm_pan_png", "tidewarp farm, %d Slurm nodes of %d cores" % (nodes, per_node),
             farm_best, times["farm"])]
    lines = ["farm: %d nodes of %d cores on one machine against one run on all %d cores: "
             "farm %.2f s, one run %.2f s, ratio %.2f (above 1: the farm is slower); of the "
             "farm's last run, the slowest chunk's render took %.2f s, the rest (submission, "
             "scheduling, each task's start, the waiting and the check) %.2f s"
             % (nodes, per_node, cores, farm_best, single_best, farm_best / single_best,
                slowest_chunk, times["farm"][-1] - slowest_chunk)]
    return rows, lines


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", default="build/tools/tidewarp")
    parser.add_argument("--baseline", action="append", default=[],
                        help="NAME=PATH: another tidewarp binary to run beside --tool")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", default="out/bench_sequences")
    parser.add_argument("--cases", default="", help="comma-separated case names (default all)")
    parser.add_argument("--no-encoders", action="store_true",
                        help="skip the encoders-alone table")
    parser.add_argument("--farm", action="store_true",
                        help="also the pan to PNG on a 2-node Slurm cluster on this machine "
                             "(needs root, slurm-wlm and munge)")
    parser.add_argument("--threads", type=int, default=0,
                        help="OMP_NUM_THREADS for ImageMagick (0: its default)")
    parser.add_argument("--cores", default="",
                        help="pin every run to these cores, a taskset list such as 0-3")
    args = parser.parse_args()

    out = os.path.abspath(args.out)
    tools = [("tidewarp", os.path.abspath(args.tool))]
    for b in args.baseline:
        name, _, path = b.partition("=")
        tools.append((name, os.path.abspath(path)))
    still, still4k, seq = make_inputs(os.path.join(out, "inputs"))
    table = cases(tools, still, still4k, seq, out)
    pinned = len(os.sched_getaffinity(0)) if not args.cores else len(
        {c for part in args.cores.split(",") for c in (
            range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    table += tiff_cases(tools, still, out, pinned)
    if not args.cases or "dpx_wrap" in args.cases.split(","):
        table.append(dpx_case(tools, make_dpx_plates(os.path.join(out, "inputs")), out, pinned))
    exr_names = ("pan_exr", "4k_exr_mirror", "4k_exr_roll", "exr12_shift")
    if not args.cases or set(exr_names) & set(args.cases.split(",")):
        table += exr_cases(tools, still, still4k, make_exr12(os.path.join(out, "inputs"), still),
                           out, pinned)
    if args.cases:
        wanted = set(args.cases.split(","))
        table = [c for c in table if c[0] in wanted]

    load_before = os.getloadavg()
    samples = {}  # (case, tool) -> [(seconds, rss)]
    cpu = {}  # (case, tool) -> [user + system seconds]
    sizes = {}
    for r in range(args.runs):
        for case, _, runs in table:
            for tool, argv, folder in runs:
                shutil.rmtree(folder, ignore_errors=True)
                os.makedirs(folder)
                seconds, rss = timed(argv, folder, args.threads, args.cores,
                                     cpu.setdefault((case, tool), []))
                samples.setdefault((case, tool), []).append((seconds, rss))
                sizes[(case, tool)] = folder_bytes(folder)
                print("run %d %-14s %-26s %7.3f s %7.1f MB" % (r + 1, case, tool, seconds, rss),
                      file=sys.stderr, flush=True)
    load_after = os.getloadavg()
    encoders = [] if args.no_encoders else encoders_alone(os.path.join(out, "inputs"), out,
                                                          tools[0][1])
    farm_table, farm_lines = farm_rows(tools[0][1], still, out, args.runs) if args.farm else ([], [])
    startup = startup_rows(tools, out, args.cores)

    budget = memory_budget_mb()
    rows = []
    for case, frames, runs in table:
        base = min(s for s, _ in samples[(case, "tidewarp")])
        for tool, _, _ in runs:
            times = [s for s, _ in samples[(case, tool)]]
            best = min(times)
            rows.append({
                "case": case, "tool": tool, "frames": frames,
                "seconds_min": "%.3f" % best,
                "seconds_median": "%.3f" % statistics.median(times),
                "fps": "%.1f" % (frames / best) if frames else "",
                "peak_rss_mb": "%.0f" % max(m for _, m in samples[(case, tool)]),
                "output_mb": "%.1f" % (sizes[(case, tool)] / 1e6),
                "ratio_to_tidewarp": "%.2f" % (best / base),
                "cpu_s_of_min": "%.2f" % cpu[(case, tool)][times.index(best)],
                "cores_busy": "%.2f" % (cpu[(case, tool)][times.index(best)] / best),
                "memory_budget_mb": "%.0f" % budget if tool.startswith("tidewarp") else "",
                "within_budget": (("yes" if max(m for _, m in samples[(case, tool)]) <= budget
                                   else "NO") if tool.startswith("tidewarp") else ""),
            })

    os.makedirs(out, exist_ok=True)
    fields = list(rows[0].keys())
    with open(os.path.join(out, "results.csv"), "w", newline="") as f:
        writer = csv.DictWriter(f, fieldnames=fields)
        writer.writeheader()
        writer.writerows(rows)

    lines = ["| " + " | ".join(fields) + " |", "|" + "---|" * len(fields)]
    lines += ["| " + " | ".join(str(row[k]) for k in fields) + " |" for row in rows]
    lines.append("")
    lines.append("%d runs each, interleaved; load average %.1f before, %.1f after, %d cores%s. "
                 "ratio_to_tidewarp: the tool's minimum over tidewarp's (above 1: tidewarp "
                 "is faster); cpu_s_of_min: user and system seconds of that fastest run, "
                 "cores_busy: those over its wall time."
                 % (args.runs, load_before[0], load_after[0], os.cpu_count(),
                    ", every run pinned to cores " + args.cores if args.cores else ""))
    if any(case == "dpx_wrap" for case, _, _ in table):
        lines.append(same_pixels(os.path.join(out, "work", "dpx_wrap", "tidewarp"),
                                 os.path.join(out, "work", "dpx_wrap", "ffmpeg"),
                                 (1, 2, DPX_FRAMES // 2, DPX_FRAMES)))
    if encoders:
        lines.append("")
        lines += encoders
    if farm_lines:
        lines.append("")
        lines += ["| farm case | run | seconds_min | seconds_median |", "|---|---|---|---|"]
        lines += ["| %s | %s | %.3f | %.3f |" % (c, t, b, statistics.median(ts))
                  for c, t, b, ts in farm_table]
        lines += farm_lines
    lines.append("")
    lines += startup
    for name, path in tools:
        lines.append("")
        lines.append("%s start-up, the dynamic loader's own figures (LD_DEBUG=statistics):"
                     % name)
        lines += ["    " + s for s in loader_statistics(path)]
    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "results.md"), "w") as f:
        f.write(text)
    print(text)


if __name__ == "__main__":
    main()
