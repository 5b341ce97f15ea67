"""An independent model of the effect in NumPy, written from its description: the shift
of a render from distance, direction, speed and time, the four edge modes, and the
alpha-weighted bilinear filter, with integer channels spanning 0 to `white`."""

import math

import numpy as np

SNAP = 1.0 / 4096.0


def sampling_shift(distance, direction_degrees, speed, seconds, width, height, tiling,
                   downsample=(1.0, 1.0)):
    """(whole_x, frac_x, whole_y, frac_y): where output pixel (x, y) samples the layer,
    x + whole_x + frac_x. Direction is rounded to 1/65536 degree as the host stores it."""
    fixed = round(direction_degrees * 65536.0)
    theta = fixed * 0.0000152587890625 * 0.017453292519943295
    d = seconds * speed + distance
    dx = downsample[0] * (math.sin(theta) * d)
    dy = downsample[1] * (math.cos(theta) * (-d))

    def wrap(v, n):
        if tiling == "repeat" and n > 0:
            v = math.fmod(v, n)
        elif tiling == "mirror" and n > 0:
            v = math.fmod(v, 2.0 * n)
        else:
            v = min(max(v, -(n + 2.0)), n + 2.0)
        return v if math.isfinite(v) else 0.0

    def split(v):
        u = -v
        w = math.floor(u)
        f = u - w
        if f < SNAP:
            f = 0.0
        elif f > 1.0 - SNAP:
            f, w = 0.0, w + 1
        return int(w), f

    wx, fx = split(wrap(dx, width))
    wy, fy = split(wrap(dy, height))
    return wx, fx, wy, fy


def edge(v, n, tiling):
    """Coordinates v mapped into [0, n) by the edge mode, -1 where there is no pixel."""
    v = np.asarray(v, dtype=np.int64)
    inside = (v >= 0) & (v < n)
    if tiling == "repeat":
        m = np.mod(v, n)
    elif tiling == "mirror":
        m = np.mod(v, 2 * n)
        m = np.where(m < n, m, 2 * n - 1 - m)
    elif tiling == "slide":
        m = np.clip(v, 0, n - 1)
    else:
        m = np.full_like(v, -1)
    return np.where(inside, v, m)


def render(rgba, shift, tiling, white):
    """The effect on straight R, G, B, A pixels (uint8/uint16 with `white`, or float32 with
    white None), whole shifts copying pixels as they are."""
    h, w, _ = rgba.shape
    wx, fx, wy, fy = shift
    cols = np.arange(w) + wx
    rows = np.arange(h) + wy
    if fx == 0.0 and fy == 0.0:
        c = edge(cols, w, tiling)
        r = edge(rows, h, tiling)
        out = rgba[np.clip(r, 0, None)][:, np.clip(c, 0, None)].copy()
        out[(r[:, None] < 0) | (c[None, :] < 0)] = 0
        return out
    src = rgba.astype(np.float64)
    colour = src[..., :3] if white is None else src[..., :3] / white
    weights = [(1.0 - fx) * (1.0 - fy), fx * (1.0 - fy), (1.0 - fx) * fy, fx * fy]
    taps = [(rows, cols), (rows, cols + 1), (rows + 1, cols), (rows + 1, cols + 1)]
    t = np.zeros((h, w))
    sums = np.zeros((h, w, 3))
    for weight, (tr, tc) in zip(weights, taps):
        if weight <= 0.0:
            continue
        r = edge(tr, h, tiling)
        c = edge(tc, w, tiling)
        there = (r[:, None] >= 0) & (c[None, :] >= 0)
        rr = np.clip(r, 0, None)[:, None]
        cc = np.clip(c, 0, None)[None, :]
        a = src[rr, cc, 3]
        wa = weight * a if white is None else (weight * a) / white
        wa = np.where(there, wa, 0.0)
        t = t + wa
        sums = sums + wa[..., None] * np.where(there[..., None], colour[rr, cc], 0.0)
    with np.errstate(invalid="ignore", divide="ignore"):
        q = sums / t[..., None]
    empty = t <= 1e-9
    if white is None:
        out = np.concatenate([q, t[..., None]], axis=2).astype(np.float32)
    else:
        v = np.concatenate([q, t[..., None]], axis=2)
        v = np.where(np.isnan(v), 1.0, np.clip(v, 0.0, 1.0))
        out = np.floor(v * white + 0.5).astype(rgba.dtype)
    out[empty] = 0
    return out
