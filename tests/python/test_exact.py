"""The module's pixels against `tidewarp render`'s (8 bits as PNG, float as OpenEXR) and
against an independent model (all depths; 16 bits with white at 65535)."""

import fractions
import os

import numpy as np
import pytest

import tidewarp
from conftest import picture, run_program
from model import render as model_render
from model import sampling_shift

MODES = ["off", "repeat", "mirror", "slide"]
# (distance, direction): whole pixels, part pixels on one axis and on both.
SHIFTS = [(7, 90), (-13, 0), (2.5, 90), (5.3, 37), (-40.75, 200)]


@pytest.mark.parametrize("tiling", MODES)
@pytest.mark.parametrize("distance,direction", SHIFTS)
def test_uint8_rgba_is_the_tool_png(tool_render, tiling, distance, direction):
    pixels = picture(23, 31, 4, np.uint8)
    expected = tool_render(pixels, ".png", 8, "--distance", distance, "--direction", direction,
                           "--tiling", tiling)
    got = tidewarp.shift(pixels, distance=distance, direction=direction, tiling=tiling)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("channels", [1, 3])
@pytest.mark.parametrize("tiling", ["off", "mirror"])
def test_uint8_without_alpha_is_the_tool_png(tool_render, channels, tiling):
    pixels = picture(17, 19, channels, np.uint8, seed=channels)
    expected = tool_render(pixels, ".png", 8, "--distance", 3.4, "--direction", 120, "--tiling",
                           tiling)
    if expected.shape[2] > channels:
        # Off uncovers transparency, so the tool adds alpha; without alpha the module
        # shows the result over black: colour times alpha, rounded once.
        a = expected[..., -1:] / 255.0
        over = np.clip(expected[..., :-1] / 255.0 * a + 0.0 * (1.0 - a), 0.0, 1.0)
        expected = np.floor(over * 255.0 + 0.5).astype(np.uint8)
    got = tidewarp.shift(pixels, distance=3.4, direction=120, tiling=tiling)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("tiling", MODES)
@pytest.mark.parametrize("distance,direction", SHIFTS)
def test_float32_is_the_tool_exr(tool_render, tiling, distance, direction):
    # OpenEXR holds colour times alpha. Alphas that are powers of two make the tool's
    # division on reading exact, so the tool filters these very straight colours; its
    # writer multiplies the result by alpha once, in double.
    straight = picture(21, 26, 4, np.float32)
    alpha = (2.0 ** -np.random.default_rng(5).integers(0, 4, size=(21, 26))).astype(np.float32)
    alpha[::5, ::3] = 0
    straight[..., 3] = alpha
    straight[..., :3][alpha == 0] = 0
    stored = straight.copy()
    stored[..., :3] *= alpha[..., None]
    expected = tool_render(stored, ".exr", 32, "--distance", distance, "--direction", direction,
                           "--tiling", tiling, straight=False)
    got = tidewarp.shift(straight, distance=distance, direction=direction, tiling=tiling)
    a = got[..., 3].astype(np.float64)
    written = got.copy()
    written[..., :3] = (got[..., :3].astype(np.float64) * a[..., None]).astype(np.float32)
    np.testing.assert_array_equal(written, expected)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("tiling", MODES)
@pytest.mark.parametrize("distance,direction", SHIFTS)
def test_every_depth_is_the_model(dtype, tiling, distance, direction):
    pixels = picture(19, 24, 4, dtype, seed=3)
    white = None if dtype == np.float32 else np.iinfo(dtype).max
    shift = sampling_shift(distance, direction, 0.0, 0.0, 24, 19, tiling)
    expected = model_render(pixels, shift, tiling, white)
    got = tidewarp.shift(pixels, distance=distance, direction=direction, tiling=tiling)
    np.testing.assert_array_equal(got, expected)


@pytest.mark.parametrize("fps,tool_fps", [(24, "24"), (29.97, "29.97"), ("29.97", "29.97"),
                                          (fractions.Fraction(30000, 1001), "29.97")])
@pytest.mark.parametrize("frame", [0, 1, 7, 1001])
def test_speed_over_frames_is_the_tool(tool_render, fps, tool_fps, frame):
    pixels = picture(16, 22, 4, np.uint8, seed=frame)
    expected = tool_render(pixels, ".png", 8, "--speed", 13.7, "--direction", 250, "--tiling",
                           "mirror", "--frame", frame, "--fps", tool_fps)
    got = tidewarp.shift(pixels, speed=13.7, direction=250, tiling="mirror", frame=frame, fps=fps)
    np.testing.assert_array_equal(got, expected)


def test_time_in_seconds_is_the_frame_time():
    pixels = picture(16, 22, 4, np.float32)
    for frame, seconds in [(5, fractions.Fraction(5 * 1001, 30000)), (5, 5 * 1001 / 30000)]:
        by_frame = tidewarp.shift(pixels, speed=9.1, frame=frame, fps="30000/1001", tiling="off")
        by_time = tidewarp.shift(pixels, speed=9.1, time=seconds, tiling="off")
        np.testing.assert_array_equal(by_time, by_frame)


@pytest.mark.parametrize("tool_downsample,downsample", [("1/2", (1, 2)),
                                                        ("1/2,1/4", ("1/2", fractions.Fraction(1, 4)))])
def test_downsample_is_the_tool(tool_render, tool_downsample, downsample):
    # The tool scales its full-size input to the render resolution; that scaled picture,
    # which a render at no distance writes as its host holds it (8 bits: the PNG's bytes),
    # is the module's input.
    full = picture(32, 48, 4, np.uint8)
    scaled = tool_render(full, ".png", 8, "--distance", 0, "--downsample", tool_downsample)
    expected = tool_render(full, ".png", 8, "--distance", 9.5, "--direction", 140,
                           "--downsample", tool_downsample, "--tiling", "slide")
    got = tidewarp.shift(scaled, distance=9.5, direction=140, downsample=downsample,
                         tiling="slide")
    np.testing.assert_array_equal(got, expected)


def test_offset_is_the_tool(tool_render):
    pixels = picture(20, 20, 4, np.uint8)
    for x, y in [(3, -2), (-4.25, 1.5)]:
        expected = tool_render(pixels, ".png", 8, "--offset", f"{x},{y}", "--tiling", "repeat")
        np.testing.assert_array_equal(tidewarp.shift(pixels, offset=(x, y)), expected)


OFX_RENDER = os.environ.get("TIDEWARP_OFX_RENDER", "")


@pytest.mark.skipif(not OFX_RENDER, reason="the OpenFX plug-in is not built")
@pytest.mark.parametrize("tiling", MODES)
@pytest.mark.parametrize("distance,direction,speed,frame,fps", [
    (2.5, 90, 0, 0, 24), (-40.75, 200, 0, 0, 24), (7, 0, 0, 0, 24),
    (3, 45, 11.3, 7, 24), (0, 300, 37.5, 13, fractions.Fraction(30000, 1001))])
def test_uint16_is_the_openfx_render(tmp_path, tiling, distance, direction, speed, frame, fps):
    pixels = picture(18, 23, 4, np.uint16, seed=4)
    source, result = tmp_path / "in.raw", tmp_path / "out.raw"
    pixels.tofile(source)
    run = run_program([OFX_RENDER, source, result, 23, 18, repr(distance), repr(direction),
                       repr(speed), MODES.index(tiling), frame, repr(float(fps))])
    assert run.returncode == 0, run.stderr
    expected = np.fromfile(result, np.uint16).reshape(pixels.shape)
    got = tidewarp.shift(pixels, distance=distance, direction=direction, speed=speed,
                         tiling=tiling, frame=frame, fps=fps)
    np.testing.assert_array_equal(got, expected)
