#!/usr/bin/env python3
"""The frei0r module in GStreamer with values set on the element while the pipeline plays.

Usage: gst_change_while_playing.py CLIP FRAME BEFORE AFTER OUTPUT
  CLIP    a QuickTime clip of PNG frames
  FRAME   the first frame (0-based) that gets the values of AFTER
  BEFORE, AFTER  element lines as `tidewarp frei0r-args gstreamer` prints them
  OUTPUT  where the filter's frames go, R, G, B, A bytes one after another

The values of AFTER are set from the streaming thread as frame FRAME reaches the filter,
so the frames before it are rendered with BEFORE and the rest with AFTER. Also checks that
every property's default lies within its range. Exits 1 on an error from the pipeline.
"""
import sys

import gi

gi.require_version("Gst", "1.0")
from gi.repository import GObject, Gst  # noqa: E402


def properties(line):
    words = line.split()
    return words[0], [(w.split("=", 1)[0], float(w.split("=", 1)[1])) for w in words[1:]]


def main():
    clip, frame, before, after, output = sys.argv[1:6]
    frame = int(frame)
    Gst.init(None)
    element, before_values = properties(before)
    _, after_values = properties(after)
    pipeline = Gst.parse_launch(
        f"filesrc location={clip} ! qtdemux ! pngdec ! videoconvert ! video/x-raw,format=RGBA"
        f" ! {element} name=filter ! appsink name=sink sync=false")
    effect = pipeline.get_by_name("filter")
    for spec in effect.list_properties():
        if spec.value_type == GObject.TYPE_DOUBLE:
            if not spec.minimum <= spec.default_value <= spec.maximum:
                print(f"FAIL: {spec.name}'s default {spec.default_value} is outside "
                      f"{spec.minimum} to {spec.maximum}")
                return 1
    for name, value in before_values:
        effect.set_property(name, value)

    seen = [0]

    def on_buffer(_pad, _info):
        if seen[0] == frame:
            for name, value in after_values:
                effect.set_property(name, value)
        seen[0] += 1
        return Gst.PadProbeReturn.OK

    effect.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, on_buffer)
    sink = pipeline.get_by_name("sink")
    pipeline.set_state(Gst.State.PLAYING)
    frames = 0
    with open(output, "wb") as out:
        while True:
            sample = sink.emit("pull-sample")
            if sample is None:
                break
            buffer = sample.get_buffer()
            out.write(buffer.extract_dup(0, buffer.get_size()))
            frames += 1
    message = pipeline.get_bus().pop_filtered(Gst.MessageType.ERROR)
    pipeline.set_state(Gst.State.NULL)
    if message is not None:
        print("FAIL:", message.parse_error()[0].message)
        return 1
    print(f"{frames} frames, the values changed at frame {frame}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
