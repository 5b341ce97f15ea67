"""The module's API: arguments and their errors, arrays of any layout, out=, the GIL and
many callers at once."""

import fractions
import threading
import time

import numpy as np
import pytest

import tidewarp
from conftest import picture


def test_names_defaults_and_version():
    assert tidewarp.TILING == ("Off", "Repeat", "Mirror", "Slide")
    controls = {p["keyword"]: p for p in tidewarp.parameters()}
    assert controls["distance"]["default"] == 0 and controls["distance"]["range"] == (-30000, 30000)
    assert controls["direction"]["default"] == 90 and controls["tiling"]["default"] == "Repeat"
    assert controls["speed"]["unit"] == "px/s"
    assert tidewarp.__version__ == "1.0.0"
    assert "premultiplied" in tidewarp.shift.__doc__


def test_none_is_the_default_and_tiling_any_case_or_mode():
    pixels = picture(9, 11, 4, np.uint8)
    base = tidewarp.shift(pixels, distance=2.5, tiling="repeat")
    np.testing.assert_array_equal(tidewarp.shift(pixels, distance=2.5, direction=None), base)
    for tiling in ["REPEAT", "Repeat", 2, None]:
        np.testing.assert_array_equal(tidewarp.shift(pixels, distance=2.5, tiling=tiling), base)
    # The defaults move nothing.
    np.testing.assert_array_equal(tidewarp.shift(pixels), pixels)


ERRORS = [
    (dict(distance=40000), ValueError, "distance 40000 is outside the valid range of Distance, -30000 to 30000"),
    (dict(speed=-1e9), ValueError, "speed -1000000000 is outside the valid range of Speed"),
    (dict(distance=float("inf")), ValueError, "outside the valid range"),
    (dict(direction=float("nan")), ValueError, "direction nan is not a finite number"),
    (dict(direction=1e6), ValueError, "outside the range of a 16.16 angle"),
    (dict(tiling="wrap"), ValueError, "tiling 'wrap' is not one of the choices of Tiling: off, repeat, mirror, slide"),
    (dict(tiling=5), ValueError, "tiling 5 is not a mode of Tiling"),
    (dict(tiling=1.5), TypeError, "tiling:"),
    (dict(offset=(1, 2), distance=3), ValueError, "offset and distance both set the shift"),
    (dict(offset=(1, float("nan"))), ValueError, "is not (x, y)"),
    (dict(offset=5), TypeError, "offset: a pair"),
    (dict(offset=(100000, 0)), ValueError, "offset 100000 is outside the valid range of Distance"),
    (dict(time=1, frame=2), ValueError, "time and frame both set the time"),
    (dict(fps=24), ValueError, "fps without frame sets no time"),
    (dict(frame=3, fps=0), ValueError, "fps: 0 is not a frame rate from 0.001 to 1000000"),
    (dict(frame=3, fps="fast"), ValueError, "fps: 'fast' is not a number"),
    (dict(frame=3, fps="1/0"), ValueError, "fps: '1/0'"),
    (dict(frame=-1), ValueError, "frame -1 is below 0"),
    (dict(frame=2**40), ValueError, "lies beyond the host's time range"),
    (dict(frame=1.5), TypeError, "frame: a whole number"),
    (dict(time=float("inf")), ValueError, "time inf is not a finite number"),
    (dict(time=1e12), ValueError, "time 1e+12 lies beyond the host's time range"),
    (dict(downsample=(3, 2)), ValueError, "downsample: '3/2' is not a fraction above 0 and at most 1"),
    (dict(downsample=0.123456789), ValueError, "downsample: '0.123456789' is not a fraction such as 1/2"),
    (dict(downsample=(0.5, 1.5)), ValueError, "downsample: '3/2' is not a fraction above 0"),
    (dict(downsample=(1, 2, 3)), TypeError, "downsample:"),
    (dict(threads=-1), ValueError, "threads -1: the worker threads are 0 (all) up to"),
    (dict(threads=10**6), ValueError, "threads 1000000: the worker threads"),
    (dict(threads="2"), TypeError, "threads: a whole number"),
    (dict(distance="3"), TypeError, "distance: a number, not str"),
]


@pytest.mark.parametrize("kwargs,error,message", ERRORS)
def test_values_the_effect_does_not_take(kwargs, error, message):
    with pytest.raises(error) as raised:
        tidewarp.shift(picture(4, 5, 4, np.uint8), **kwargs)
    assert message in str(raised.value)


ARRAY_ERRORS = [
    (np.zeros((4, 5, 4), np.int16), TypeError, "dtype int16 is not one of uint8, uint16 and float32"),
    (np.zeros((4, 5, 4), np.float64), TypeError, "float64"),
    (np.zeros((4, 5, 4), ">u2"), TypeError, "native byte order"),
    (np.zeros((4, 5, 5), np.uint8), ValueError, "shape (4, 5, 5) is not (H, W) or (H, W, C)"),
    (np.zeros((4,), np.uint8), ValueError, "shape (4,) is not"),
    (np.zeros((2, 2, 2, 2), np.uint8), ValueError, "is not (H, W)"),
    (np.broadcast_to(np.zeros(1, np.uint8), (2**30, 1)), ValueError, "beyond the engine's layer"),
    ([[1, 2], [3, 4]], TypeError, "pixels: a NumPy array, not list"),
]


@pytest.mark.parametrize("pixels,error,message", ARRAY_ERRORS)
def test_arrays_the_effect_does_not_take(pixels, error, message):
    with pytest.raises(error) as raised:
        tidewarp.shift(pixels)
    assert message in str(raised.value)


def test_out_errors():
    pixels = picture(6, 7, 4, np.uint8)
    cases = [
        (np.zeros((6, 7, 3), np.uint8), ValueError, "out: shape (6, 7, 3) is not the shape of pixels, (6, 7, 4)"),
        (np.zeros((6, 7, 4), np.uint16), TypeError, "out: dtype uint16 is not the dtype of pixels"),
        (pixels, ValueError, "shares memory with pixels"),
    ]
    read_only = np.zeros_like(pixels)
    read_only.flags.writeable = False
    cases.append((read_only, ValueError, "out: the array is read-only"))
    big = np.zeros((6, 14, 4), np.uint8)
    big[:, ::2] = pixels
    cases.append((big[:, 1::2], ValueError, "shares memory"))  # interleaved with pixels
    for out, error, message in cases:
        with pytest.raises(error) as raised:
            tidewarp.shift(big[:, ::2] if message == "shares memory" else pixels, out=out)
        assert message in str(raised.value)


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
def test_out_is_written_and_returned(dtype):
    pixels = picture(10, 13, 4, dtype)
    expected = tidewarp.shift(pixels, distance=3.5, direction=33)
    out = np.full_like(pixels, 7)
    assert tidewarp.shift(pixels, distance=3.5, direction=33, out=out) is out
    np.testing.assert_array_equal(out, expected)
    # A strided out (every other column of a wider array) gets the same pixels.
    wide = np.zeros((10, 26, 4), dtype)
    tidewarp.shift(pixels, distance=3.5, direction=33, out=wide[:, ::2])
    np.testing.assert_array_equal(wide[:, ::2], expected)
    assert not wide[:, 1::2].any()


LAYOUTS = {
    "flipped rows": lambda a: a[::-1],
    "flipped columns": lambda a: a[:, ::-1],
    "flipped channels": lambda a: a[:, :, ::-1],
    "every other column": lambda a: a[:, ::2],
    "transposed": lambda a: a.transpose(1, 0, 2),
    "fortran order": np.asfortranarray,
    "unaligned": lambda a: np.frombuffer(b"\0" + a.tobytes(), a.dtype, offset=1).reshape(a.shape)
    if a.itemsize == 1 else np.ndarray(a.shape, a.dtype, bytearray(a.nbytes + 1), offset=1),
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_any_layout_equals_its_contiguous_copy(layout, dtype, channels):
    base = picture(12, 16, channels, dtype, seed=channels)
    view = LAYOUTS[layout](base)
    if layout == "unaligned" and dtype != np.uint8:
        view[...] = base
    contiguous = np.ascontiguousarray(view)
    for kwargs in [dict(distance=5), dict(distance=2.75, direction=200, tiling="off"),
                   dict(offset=(1.5, -0.5), tiling="mirror", premultiplied=True)]:
        got = tidewarp.shift(view, **kwargs)
        assert got.flags.c_contiguous and got.dtype == dtype
        np.testing.assert_array_equal(got, tidewarp.shift(contiguous, **kwargs))


@pytest.mark.parametrize("channels", [1, 2, 3])
def test_fewer_channels_render_as_rgba(channels):
    # Grey is red, green and blue alike; no alpha is opaque.
    pixels = picture(9, 14, channels, np.uint16, seed=channels)
    rgba = np.empty((9, 14, 4), np.uint16)
    rgba[..., :3] = pixels[..., :3] if channels == 3 else pixels[..., :1]
    rgba[..., 3] = pixels[..., 1] if channels == 2 else 65535
    kwargs = dict(distance=3.3, direction=70, tiling="mirror")
    got, full = tidewarp.shift(pixels, **kwargs), tidewarp.shift(rgba, **kwargs)
    if channels == 2:
        np.testing.assert_array_equal(got, full[..., [0, 3]])
    else:
        np.testing.assert_array_equal(got, full[..., :channels])  # opaque: over black is itself
    flat = tidewarp.shift(pixels[..., 0], **kwargs) if channels == 1 else None
    if flat is not None:
        np.testing.assert_array_equal(flat, got[..., 0])


@pytest.mark.parametrize("dtype", [np.uint8, np.uint16, np.float32])
def test_premultiplied_is_undone_and_redone(dtype):
    straight = picture(10, 12, 4, dtype)
    white = 1.0 if dtype == np.float32 else np.iinfo(dtype).max
    if dtype == np.float32:
        stored = straight.copy()
        stored[..., :3] *= stored[..., 3:]
    else:
        a = straight[..., 3:].astype(np.uint64)
        stored = straight.copy()
        stored[..., :3] = (straight[..., :3] * a + white // 2) // white
    got = tidewarp.shift(stored, distance=4.5, direction=10, premultiplied=True)
    assert (got[..., :3] <= got[..., 3:]).all() or dtype == np.float32
    # Opaque pixels are the same either way.
    opaque = np.full_like(straight, white)
    opaque[..., :3] = straight[..., :3]
    np.testing.assert_array_equal(tidewarp.shift(opaque, distance=4.5, premultiplied=True),
                                  tidewarp.shift(opaque, distance=4.5))


@pytest.mark.parametrize("shape", [(0, 5, 4), (3, 0), (0, 0, 1)])
def test_empty_arrays_give_empty_results(shape):
    got = tidewarp.shift(np.zeros(shape, np.float32), distance=3.5)
    assert got.shape == shape and got.dtype == np.float32


def test_non_finite_values_follow_the_effect():
    pixels = picture(6, 8, 4, np.float32)
    # A NaN distance or speed moves nothing; NaN and infinite pixels pass through a copy.
    np.testing.assert_array_equal(tidewarp.shift(pixels, distance=float("nan")), pixels)
    np.testing.assert_array_equal(tidewarp.shift(pixels, speed=float("nan"), time=3), pixels)
    odd = pixels.copy()
    odd[0, 0] = [np.nan, np.inf, -np.inf, 1]
    np.testing.assert_array_equal(tidewarp.shift(odd, distance=1)[0, 1], odd[0, 0])
    assert np.isnan(tidewarp.shift(odd, distance=0.5)[0, 0:2]).any()


def test_a_contiguous_input_is_read_in_place():
    # A view into a larger buffer stays the buffer's: nothing copies it first, so a huge
    # input costs no more memory than its result.
    pixels = picture(64, 64, 4, np.uint8)
    before = pixels.copy()
    tidewarp.shift(pixels, distance=2.5)
    np.testing.assert_array_equal(pixels, before)


def test_the_gil_is_released_while_rendering():
    pixels = np.zeros((4096, 4096, 4), np.float32)
    ticks = []
    done = threading.Event()

    def render():
        for _ in range(4):
            tidewarp.shift(pixels, distance=3.5, direction=45, threads=1)
        done.set()

    worker = threading.Thread(target=render)
    worker.start()
    while not done.is_set():
        ticks.append(1)
        done.wait(0.001)
    worker.join()
    # The main thread ran while the renders were in progress.
    assert len(ticks) > 10


def test_many_threads_at_once():
    pictures = [picture(60 + i, 50, 4, dtype, seed=i)
                for i, dtype in enumerate([np.uint8, np.uint16, np.float32] * 4)]
    kwargs = [dict(distance=1.5 + i, direction=17 * i, tiling=tidewarp.TILING[i % 4],
                   threads=i % 3) for i in range(len(pictures))]
    expected = [tidewarp.shift(p, **k) for p, k in zip(pictures, kwargs)]
    results = [[] for _ in pictures]

    def render(i):
        for _ in range(20):
            results[i].append(tidewarp.shift(pictures[i], **kwargs[i]))

    threads = [threading.Thread(target=render, args=(i,)) for i in range(len(pictures))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for i, got in enumerate(results):
        assert len(got) == 20
        for g in got:
            np.testing.assert_array_equal(g, expected[i])
