"""The examples of docs/python.md run as written, on a small generated sequence."""

import os
import re

import numpy as np

import tidewarp
from conftest import read_image, write_image
from conftest import picture

DOC = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "python.md")


def examples():
    with open(DOC, encoding="utf-8") as f:
        return re.findall(r"```python\n(.*?)```", f.read(), re.S)[1:]  # after the signature


def test_the_examples_run(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.makedirs("plates")
    png = picture(12, 20, 4, np.uint8)
    png[..., 3] = 255  # opaque: premultiplied and straight are the same bytes
    for n in (1, 2):
        write_image(f"plates/frame.{n:04d}.png", png)
    exr = picture(12, 20, 4, np.float32)
    exr[..., 3] = 1.0
    for n in (1001, 1002, 1003):
        write_image(f"plates/shot.{n:04d}.exr", exr, straight=False)
    blocks = examples()
    assert len(blocks) == 2
    for block in blocks:
        exec(compile(block, DOC, "exec"), {})
    np.testing.assert_array_equal(read_image("moved/frame.0002.png", np.uint8),
                                  tidewarp.shift(png, offset=(12.5, -3), tiling="mirror"))
    np.testing.assert_array_equal(
        read_image("drift/shot.1003.exr", np.float32),
        tidewarp.shift(exr, speed=120, direction=135, frame=1003, fps="30000/1001"))
