"""Fixtures of the Python module's tests: the tool that is their reference, and images
written and read back with OpenImageIO, a reader we did not write."""

import os
import subprocess

import numpy as np
import OpenImageIO as oiio
import pytest

TOOL = os.environ.get("TIDEWARP_TOOL", "")


def run_program(args):
    """Runs one of the build's programs. Under the sanitizers the interpreter has their
    runtime preloaded, which the programs bring themselves."""
    env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env)


def write_image(path, pixels, straight=True):
    """pixels (H, W, C) as a file; PNG keeps straight alpha as it is given."""
    h, w, c = pixels.shape
    kind = {np.uint8: oiio.UINT8, np.uint16: oiio.UINT16, np.float32: oiio.FLOAT}[pixels.dtype.type]
    spec = oiio.ImageSpec(w, h, c, kind)
    if c in (2, 4):
        spec.alpha_channel = c - 1
    if straight:
        spec.attribute("oiio:UnassociatedAlpha", 1)
    out = oiio.ImageOutput.create(str(path))
    assert out is not None, oiio.geterror()
    assert out.open(str(path), spec), out.geterror()
    assert out.write_image(pixels), out.geterror()
    out.close()
    assert np.array_equal(read_image(path, pixels.dtype), pixels)


def read_image(path, dtype):
    config = oiio.ImageSpec()
    config.attribute("oiio:UnassociatedAlpha", 1)
    image = oiio.ImageInput.open(str(path), config)
    assert image is not None, oiio.geterror()
    kind = {np.uint8: oiio.UINT8, np.uint16: oiio.UINT16, np.float32: oiio.FLOAT}[np.dtype(dtype).type]
    pixels = image.read_image(kind)
    image.close()
    return pixels


@pytest.fixture
def tool_render(tmp_path):
    """Renders pixels with `tidewarp render` and returns what it wrote."""
    if not TOOL:
        pytest.fail("TIDEWARP_TOOL names no tool")

    def render(pixels, suffix, depth, *options, straight=True):
        source = tmp_path / ("in" + suffix)
        result = tmp_path / ("out" + suffix)
        write_image(source, pixels, straight)
        run = run_program([TOOL, "render", source, "-o", result, "--depth", depth, *options])
        assert run.returncode == 0, run.stderr
        return read_image(result, pixels.dtype)

    return render


def picture(h, w, channels, dtype, seed=1):
    """Noise with every kind of alpha: opaque, transparent and in between."""
    rng = np.random.default_rng(seed)
    if dtype == np.float32:
        p = rng.integers(0, 17, size=(h, w, channels)).astype(np.float32) / 16
    else:
        white = np.iinfo(dtype).max
        p = rng.integers(0, white + 1, size=(h, w, channels)).astype(dtype)
        if channels in (2, 4):
            a = p[..., -1]
            a[rng.random((h, w)) < 0.2] = 0
            a[rng.random((h, w)) < 0.3] = white
    return p
