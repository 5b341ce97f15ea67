#!/usr/bin/python3
"""The element tidewarp in GStreamer pipelines run from Python (Debian's python3-gi).

Usage: element_test.py TIDEWARP WORK_DIR
  TIDEWARP  the command-line tool, whose `render --depth 8` gives the expected 8-bit frames
  WORK_DIR  emptied and used for the footage, the references and the pipelines' output
GST_PLUGIN_PATH must name the folder of libgsttidewarp.so.

Each check prints "ok" or "FAIL" lines; the program exits 1 when any failed:
  properties   ranges, defaults, flags and nicks as gst-inspect shows them
  refused      values that are not numbers, infinite or outside a range are refused, from
               Python, from a pipeline description and from a control source, and the
               element renders on with the values it had
  controller   Distance keyframed with GstInterpolationControlSource (linear): every frame
               equals `tidewarp render` of it at the value the control source gives for
               the buffer's stream time
  playing      new values set from the streaming thread as frame 5 arrives
  stream time  Speed counts from the buffer's stream time, not its timestamp
  concurrent   many pipelines in this process at once, each with values of its own
  16-bit       every 16-bit format against a model of the effect at GStreamer's 0..65535
               (below), for whole and half-pixel shifts, Speed at 24 and 29.97 fps
"""
import math
import os
import shutil
import subprocess
import sys
import threading
import warnings

import gi
import numpy as np

gi.require_version("Gst", "1.0")
gi.require_version("GstController", "1.0")
from gi.repository import GObject, Gst, GstController  # noqa: E402

W, H, FRAMES = 64, 48, 12
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def run(*command):
    done = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(command)} failed: {done.stderr}")


def ffmpeg(*args):
    run("ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", *args)


def decode(pattern, frames):
    """A numbered PNG sequence as an array of frames of R, G, B, A bytes."""
    raw = pattern.replace("%04d.png", "raw.rgba")
    ffmpeg("-start_number", "0", "-i", pattern, "-f", "rawvideo", "-pix_fmt", "rgba", raw)
    return np.fromfile(raw, np.uint8).reshape(frames, H, W, 4)


class Work:
    def __init__(self, tidewarp, folder):
        self.tidewarp = tidewarp
        self.folder = folder
        self.renders = 0
        # A moving test card whose alpha varies across it and over time, with fully
        # transparent columns that keep their colour.
        self.frames = os.path.join(folder, "in_%04d.png")
        ffmpeg("-f", "lavfi", "-i",
               f"testsrc2=size={W}x{H}:rate=24,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':"
               "b='b(X,Y)':a='if(lt(X,6),0,mod(X*8+Y*5+N*16,256))'",
               "-frames:v", str(FRAMES), "-start_number", "0", self.frames)
        self.input = decode(self.frames, FRAMES)

    def clip(self, rate):
        """The footage as a QuickTime clip of PNG frames at RATE (24/1 or 30000/1001)."""
        clip = os.path.join(self.folder, "in_" + rate.replace("/", "_") + ".mov")
        if not os.path.exists(clip):
            ffmpeg("-framerate", rate, "-start_number", "0", "-i", self.frames, "-c:v", "png",
                   clip)
        return clip

    def reference(self, first, count, distance, direction, speed, tiling, fps="24"):
        """`tidewarp render --depth 8` of frames FIRST to FIRST + COUNT - 1."""
        self.renders += 1
        out = os.path.join(self.folder, f"ref{self.renders}_%04d.png")
        run(self.tidewarp, "render", self.frames, "-o", out, "--frame", str(first), "--frames",
            str(count), "--distance", repr(float(distance)), "--direction",
            repr(float(direction)), "--speed", repr(float(speed)), "--tiling", tiling, "--fps",
            fps, "--depth", "8")
        # The outputs are numbered by frame: renumber from 0 for the decoder.
        if first:
            for i in range(count):
                os.replace(out % (first + i), out % i)
        return decode(out, count)


def pull(pipeline, sink_name="sink"):
    """Plays PIPELINE to its end; its frames from the appsink and its error, if any."""
    sink = pipeline.get_by_name(sink_name)
    pipeline.set_state(Gst.State.PLAYING)
    frames = []
    while True:
        sample = sink.emit("pull-sample")
        if sample is None:
            break
        buffer = sample.get_buffer()
        frames.append(buffer.extract_dup(0, buffer.get_size()))
    message = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    return frames, None if message is None else message.parse_error()[0].message


def as_frames(frames, shape=(H, W, 4), dtype=np.uint8):
    return np.stack([np.frombuffer(f, dtype).reshape(shape) for f in frames]) if frames else None


def clip_pipeline(clip, element="tidewarp name=filter"):
    return Gst.parse_launch(
        f"filesrc location={clip} ! qtdemux ! pngdec ! videoconvert ! video/x-raw,format=RGBA"
        f" ! {element} ! appsink name=sink sync=false")


def compare(name, got, want):
    if got is None or got.shape != want.shape:
        check(False, f"{name}: {0 if got is None else len(got)} frames, not {len(want)}")
        return
    differ = np.argwhere(got != want)
    if len(differ):
        f, y, x, c = differ[0]
        check(False, f"{name}: frame {f} differs first at x {x}, y {y}, channel {'RGBA'[c]}")
    else:
        check(True, f"{name}: {len(want)} frames equal")


# ---- properties ----

# name: (minimum, maximum, default), in pixels, degrees and pixels per second.
DOUBLES = {
    "distance": (-30000.0, 30000.0, 0.0),
    "direction": (-32768.0, 2147483647.0 / 65536.0, 90.0),
    "speed": (-30000.0, 30000.0, 0.0),
}


def check_properties():
    element = Gst.ElementFactory.make("tidewarp", None)
    flags = GObject.ParamFlags.READWRITE | Gst.PARAM_CONTROLLABLE | Gst.PARAM_MUTABLE_PLAYING
    for name, (low, high, default) in DOUBLES.items():
        spec = element.find_property(name)
        check(spec is not None and (spec.minimum, spec.maximum, spec.default_value)
              == (low, high, default) and spec.flags & flags == flags,
              f"{name}: {low} to {high}, default {default}, controllable while playing")
    spec = element.find_property("tiling")
    values = spec.enum_class.__enum_values__
    nicks = [values[v].value_nick for v in sorted(values)]
    check(nicks == ["off", "repeat", "mirror", "slide"] and
          spec.default_value.value_nick == "repeat" and spec.flags & flags == flags,
          f"tiling: off, repeat, mirror, slide ({nicks}), default repeat, controllable")
    check(element.get_property("qos"), "qos on by default, as GStreamer's video filters")
    factory = element.get_factory()
    check(factory.get_metadata("long-name") == "QZ Tidewarp" and
          factory.get_metadata("klass") == "Filter/Effect/Video",
          "long name QZ Tidewarp, klass Filter/Effect/Video")


# ---- refused values ----

def check_refused(work):
    element = Gst.ElementFactory.make("tidewarp", None)
    for name, (low, high, _) in DOUBLES.items():
        element.set_property(name, 12.0)
        hostile = [math.nan, math.inf, -math.inf, 1e308, -1e308, high + 0.5, low - 0.5]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # GLib's warning for each refused value
            for value in hostile:
                element.set_property(name, value)
        check(element.get_property(name) == 12.0, f"{name}: NaN, infinities and values out of "
              "range are refused, the value stays")
    # From a pipeline description the same; the element then renders with the rest.
    want = work.reference(0, FRAMES, 3.5, 90, 0, "mirror")
    frames, error = pull(clip_pipeline(
        work.clip("24/1"),
        "tidewarp distance=3.5 tiling=mirror direction=nan speed=1e9 direction=inf speed=-inf"))
    check(error is None, f"pipeline with refused values plays ({error})")
    compare("refused values in a description", as_frames(frames), want)
    # The extremes of each range render (a picture moved far off or spun many turns).
    for values in ("distance=30000 speed=30000 direction=-32768 tiling=off",
                   "distance=-30000 speed=-30000 direction=32767.99 tiling=mirror",
                   "distance=-29999.5 direction=1e-300 tiling=repeat"):
        frames, error = pull(clip_pipeline(work.clip("24/1"), f"tidewarp {values}"))
        check(error is None and len(frames) == FRAMES, f"{values}: {len(frames)} frames")
    # A control source's values pass the same check: NaN and out-of-range keyframes are
    # refused frame by frame, the others are taken.
    pipeline = clip_pipeline(work.clip("24/1"), "tidewarp name=filter distance=3.5 tiling=mirror")
    effect = pipeline.get_by_name("filter")
    source = GstController.InterpolationControlSource()
    source.set_property("mode", GstController.InterpolationMode.NONE)
    for i, value in enumerate([math.nan, 1e9, -math.inf, 3.5]):
        source.set(i * Gst.SECOND // 24, value)
    effect.add_control_binding(
        GstController.DirectControlBinding.new_absolute(effect, "speed", source))
    frames, error = pull(pipeline)
    want = np.concatenate([work.reference(0, 3, 3.5, 90, 0, "mirror"),
                           work.reference(3, FRAMES - 3, 3.5, 90, 3.5, "mirror")])
    compare("refused keyframes, then one taken at frame 3", as_frames(frames), want)


# ---- controller ----

def check_controller(work):
    pipeline = clip_pipeline(work.clip("24/1"), "tidewarp name=filter direction=135 tiling=mirror")
    effect = pipeline.get_by_name("filter")
    source = GstController.InterpolationControlSource()
    source.set_property("mode", GstController.InterpolationMode.LINEAR)
    source.set(0, -4.0)
    source.set(11 * Gst.SECOND // 24, 16.5)
    effect.add_control_binding(
        GstController.DirectControlBinding.new_absolute(effect, "distance", source))
    times = []
    effect.get_static_pad("sink").add_probe(
        Gst.PadProbeType.BUFFER, lambda _pad, info: times.append(info.get_buffer().pts) or
        Gst.PadProbeReturn.OK)
    frames, error = pull(pipeline)
    check(error is None and len(times) == FRAMES, f"keyframed pipeline plays ({error})")
    got = as_frames(frames)
    for n, pts in enumerate(times[:FRAMES]):
        value = effect.get_value("distance", pts)
        compare(f"keyframed distance {value:.4f} at frame {n}", got[n:n + 1] if got is not None
                else None, work.reference(n, 1, value, 135, 0, "mirror"))


# ---- values changed while playing ----

def check_playing(work):
    before = {"distance": 7.0, "direction": 90.0, "speed": 0.0, "tiling": "repeat"}
    after = {"distance": 2.5, "direction": 45.0, "speed": 60.0, "tiling": "slide"}
    pipeline = clip_pipeline(work.clip("24/1"))
    effect = pipeline.get_by_name("filter")
    for name, value in before.items():
        effect.set_property(name, value)
    seen = [0]

    def on_buffer(_pad, _info):
        if seen[0] == 5:
            for name, value in after.items():
                effect.set_property(name, value)
        seen[0] += 1
        return Gst.PadProbeReturn.OK

    effect.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_buffer)
    frames, _ = pull(pipeline)
    want = np.concatenate([work.reference(0, 5, 7, 90, 0, "repeat"),
                           work.reference(5, 7, 2.5, 45, 60, "slide")])
    compare("values set while playing, from frame 5", as_frames(frames), want)


# ---- stream time ----

def check_stream_time(work):
    """A segment whose stream time runs 2 s ahead of the timestamps: Speed counts from the
    stream time, so 12 px/s adds 24 px to every frame's distance."""
    caps = Gst.Caps.from_string(f"video/x-raw,format=RGBA,width={W},height={H},framerate=24/1")
    pipeline = Gst.parse_launch(
        "appsrc name=src format=time handle-segment-change=true ! tidewarp distance=3 direction=90 speed=12 "
        "tiling=repeat ! appsink name=sink sync=false")
    src = pipeline.get_by_name("src")
    src.set_property("caps", caps)
    segment = Gst.Segment()
    segment.init(Gst.Format.TIME)
    segment.time = 2 * Gst.SECOND
    pipeline.set_state(Gst.State.PLAYING)
    for n in range(FRAMES):
        buffer = Gst.Buffer.new_wrapped(work.input[n].tobytes())
        buffer.pts = Gst.util_uint64_scale(n, Gst.SECOND, 24)
        src.emit("push-sample", Gst.Sample.new(buffer, caps, segment, None))
    src.emit("end-of-stream")
    frames, error = pull(pipeline)
    check(error is None, f"a segment 2 s ahead plays ({error})")
    compare("speed from the stream time, 2 s ahead of the timestamps", as_frames(frames),
            work.reference(0, FRAMES, 27, 90, 12, "repeat"))


# ---- many pipelines at once ----

CASES = [
    (7, 90, 0, "repeat", "24"),
    (3.5, 135, 0, "mirror", "24"),
    (0, 90, 120, "off", "24"),
    (1.25, 200, 120, "slide", "29.97"),
    (-0.3, 30, -45.5, "off", "29.97"),
    (-12.75, 300, 33.3, "repeat", "24"),
    (2, 0, 75, "mirror", "29.97"),
    (40, 90, 120, "mirror", "24"),
]


def check_concurrent(work):
    rounds = 3
    runs = []
    for r in range(rounds):
        for d, direction, speed, tiling, fps in CASES:
            rate = "30000/1001" if fps == "29.97" else "24/1"
            runs.append(((d, direction, speed, tiling, fps), clip_pipeline(
                work.clip(rate), f"tidewarp distance={d} direction={direction} speed={speed} "
                f"tiling={tiling}")))
    results = [None] * len(runs)

    def play(i):
        results[i] = pull(runs[i][1])

    threads = [threading.Thread(target=play, args=(i,)) for i in range(len(runs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    wants = {c: work.reference(0, FRAMES, *c) for c in CASES}
    equal = sum(1 for (case, _), (frames, error) in zip(runs, results)
                if error is None and np.array_equal(as_frames(frames), wants[case]))
    check(equal == len(runs), f"{len(runs)} pipelines at once in one process: {equal} equal to "
          "tidewarp render")


# ---- 16 bits: a model of the effect ----

# An independent model for whole and half-pixel shifts at GStreamer's 16-bit white 65535:
# the displacement from the controls as documented (clockwise from the top, growing with
# Speed over the stream time), the four edge modes, and the alpha-weighted bilinear filter
# worked out exactly in integers with weights in quarters. A result that lies exactly on a
# rounding tie may come out either side.

def edge(v, n, mode):
    if mode == "off":
        return np.where((v >= 0) & (v < n), v, -1)
    if mode == "repeat":
        return np.mod(v, n)
    if mode == "mirror":
        m = np.mod(v, 2 * n)
        return np.where(m < n, m, 2 * n - 1 - m)
    return np.clip(v, 0, n - 1)


def model(image, dx, dy, mode):
    """IMAGE (h, w, 4) R, G, B, A moved by (dx, dy) on screen; the result and its ties."""
    h, w = image.shape[:2]
    image = image.astype(np.int64)
    sx, sy = -dx, -dy
    ix, iy = math.floor(sx), math.floor(sy)
    fx, fy = sx - ix, sy - iy
    jj, ii = np.mgrid[0:h, 0:w]
    if fx == 0 and fy == 0:
        cx, cy = edge(ii + ix, w, mode), edge(jj + iy, h, mode)
        inside = ((cx >= 0) & (cy >= 0))[..., None]
        return np.where(inside, image[cy.clip(0), cx.clip(0)], 0), np.zeros(image.shape, bool)
    ta = np.zeros((h, w), np.int64)
    tc = np.zeros((h, w, 3), np.int64)
    for ox, oy, weight in ((0, 0, (1 - fx) * (1 - fy)), (1, 0, fx * (1 - fy)),
                           (0, 1, (1 - fx) * fy), (1, 1, fx * fy)):
        q = int(weight * 4)
        if q == 0:
            continue
        cx, cy = edge(ii + ix + ox, w, mode), edge(jj + iy + oy, h, mode)
        tap = image[cy.clip(0), cx.clip(0)]
        a = np.where((cx >= 0) & (cy >= 0), tap[..., 3], 0)
        ta += q * a
        tc += (q * a)[..., None] * tap[..., :3]
    out = np.zeros(image.shape, np.int64)
    some = ta > 0
    safe = np.where(some, ta, 1)[..., None]
    out[..., :3] = np.where(some[..., None], (2 * tc + safe) // (2 * safe), 0)
    out[..., 3] = np.where(some, (ta + 2) // 4, 0)
    ties = np.zeros(image.shape, bool)
    ties[..., :3] = some[..., None] & ((2 * tc + safe) % (2 * safe) == 0)
    ties[..., 3] = some & (ta % 4 == 2)
    return out, ties


def shift_of(distance, direction, speed, seconds):
    d = distance + speed * seconds
    theta = math.radians(direction)
    return round(2 * math.sin(theta) * d) / 2, round(-2 * math.cos(theta) * d) / 2


# format: the order of its four 16-bit channels in memory, and its byte order.
WIDE = {
    "ARGB64": ("ARGB", "<" if sys.byteorder == "little" else ">"),
    "ARGB64_LE": ("ARGB", "<"), "ARGB64_BE": ("ARGB", ">"),
    "RGBA64_LE": ("RGBA", "<"), "RGBA64_BE": ("RGBA", ">"),
    "BGRA64_LE": ("BGRA", "<"), "BGRA64_BE": ("BGRA", ">"),
    "ABGR64_LE": ("ABGR", "<"), "ABGR64_BE": ("ABGR", ">"),
}

# distance, direction, speed, tiling, frame rate: each shift whole or half a pixel on
# every frame (12 px/s at 24 fps is half a pixel a frame, 15000/1001 px/s at 29.97 fps too).
WIDE_CASES = [
    (7, 90, 0, "repeat", (24, 1)),
    (3.5, 90, 0, "off", (24, 1)),
    (-2.5, 180, 12, "mirror", (24, 1)),
    (1, 270, 12, "slide", (24, 1)),
    (0.5, 0, 15000 / 1001, "off", (30000, 1001)),
]


def wide_picture(frames, w, h):
    rng = np.random.default_rng(2027)
    picture = rng.integers(0, 65536, (frames, h, w, 4), dtype=np.uint16)
    picture[:, :, :3, 3] = 0  # transparent columns that keep their colour
    picture[:, :, 3:5, 3] = 65535
    return picture


def check_wide(work):
    w, h, frames = 32, 24, 6
    picture = wide_picture(frames, w, h)
    ties = checked = 0
    for name, (order, endian) in WIDE.items():
        places = ["RGBA".index(c) for c in order]
        memory = picture[..., places].astype(endian + "u2")
        for distance, direction, speed, tiling, (num, den) in WIDE_CASES:
            pipeline = Gst.parse_launch(
                f"appsrc name=src format=time caps=video/x-raw,format={name},width={w},"
                f"height={h},framerate={num}/{den} ! tidewarp distance={distance} "
                f"direction={direction} speed={speed!r} tiling={tiling} ! "
                f"appsink name=sink sync=false")
            src = pipeline.get_by_name("src")
            pipeline.set_state(Gst.State.PLAYING)
            for n in range(frames):
                buffer = Gst.Buffer.new_wrapped(memory[n].tobytes())
                buffer.pts = Gst.util_uint64_scale(n, Gst.SECOND * den, num)
                buffer.duration = Gst.util_uint64_scale(1, Gst.SECOND * den, num)
                src.emit("push-buffer", buffer)
            src.emit("end-of-stream")
            got, error = pull(pipeline)
            label = f"{name} {distance} px {direction} deg {speed:.4g} px/s {tiling}"
            if error is not None or len(got) != frames:
                check(False, f"{label}: {len(got)} frames ({error})")
                continue
            bad = None
            for n in range(frames):
                out = np.frombuffer(got[n], endian + "u2").reshape(h, w, 4)
                rgba = np.empty((h, w, 4), np.int64)
                rgba[..., places] = out
                want, tie = model(picture[n], *shift_of(distance, direction, speed, n * den / num),
                                  tiling)
                ok = (rgba == want) | (tie & (rgba == want - 1))
                ties += int(np.count_nonzero(tie))
                checked += 1
                if not ok.all() and bad is None:
                    y, x, c = np.argwhere(~ok)[0]
                    bad = (f"frame {n} at x {x}, y {y}, channel {'RGBA'[c]}: "
                           f"{rgba[y, x, c]}, not {want[y, x, c]}")
            check(bad is None, f"{label}: " + (bad or f"{frames} frames as the model"))
    print(f"16-bit: {checked} frames against the model, {ties} channels on rounding ties")


def main():
    tidewarp, folder = sys.argv[1:3]
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    Gst.init(None)
    if Gst.ElementFactory.find("tidewarp") is None:
        print(f"FAIL: GStreamer finds no element tidewarp in GST_PLUGIN_PATH="
              f"{os.environ.get('GST_PLUGIN_PATH')}")
        return 1
    work = Work(tidewarp, folder)
    check_properties()
    check_refused(work)
    check_controller(work)
    check_playing(work)
    check_stream_time(work)
    check_concurrent(work)
    check_wide(work)
    print(f"{len(failures)} checks failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
