#!/usr/bin/env python3
"""How much detail the bilinear filter keeps at each sub-pixel phase of a shift.

Renders two textures with tidewarp (Repeat, Direction 90) at Distance 0, 0.125, 0.25 and
0.5 px, and at half a pixel on both axes (Direction 135), and measures each frame's
detail as the mean absolute Laplacian (4 x centre - the four neighbours) of its 8-bit RGB
values, interior pixels only. The textures: uniform noise made by oiiotool (the finest
detail there is) and the test card of `tidewarp demo`. Reads the frames back with
ImageMagick, so the figures come from a reader other than the tool.

  python3 bench/subpixel_detail.py --tool build/tools/tidewarp [--out out/subpixel_detail]
"""
import argparse
import os
import subprocess

SHIFTS = [  # name, Distance, Direction
    ("0", "0", "90"),
    ("0.125", "0.125", "90"),
    ("0.25", "0.25", "90"),
    ("0.5", "0.5", "90"),
    ("0.5 both axes", "0.7071067811865476", "135"),
]


def pixels(path):
    size = subprocess.check_output(["identify-im6.q16", "-format", "%w %h", path]).split()
    raw = subprocess.check_output(
        ["convert-im6.q16", path, "-alpha", "off", "-depth", "8", "rgb:-"])
    return int(size[0]), int(size[1]), raw


def detail(path):
    width, height, raw = pixels(path)
    total = 0
    count = 0
    row = 3 * width
    for y in range(1, height - 1):
        for x in range(1, width - 1):
            at = y * row + 3 * x
            for c in range(3):
                i = at + c
                total += abs(4 * raw[i] - raw[i - 3] - raw[i + 3] - raw[i - row] - raw[i + row])
                count += 1
    return total / count


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--out", default="out/subpixel_detail")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    os.makedirs(args.out, exist_ok=True)
    os.chdir(args.out)
    subprocess.run(["oiiotool", "--pattern", "noise:type=uniform:min=0:max=1", "256x256", "3",
                    "-d", "uint8", "-o", "noise.png"], check=True)
    subprocess.run([tool, "demo", "-o", "demo"], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    print("| texture | " + " | ".join(name + " px" for name, _, _ in SHIFTS) + " |")
    print("|---" * (len(SHIFTS) + 1) + "|")
    for texture in ["noise.png", "demo/test_card.png"]:
        figures = []
        for name, distance, direction in SHIFTS:
            out = "shifted_" + name.replace(" ", "_") + "_" + os.path.basename(texture)
            subprocess.run([tool, "render", texture, "-o", out, "--distance", distance,
                            "--direction", direction, "--tiling", "repeat"], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            figures.append(detail(out))
        print("| " + texture + " | " + " | ".join(
            "%.1f (%.0f%%)" % (f, 100 * f / figures[0]) for f in figures) + " |")


if __name__ == "__main__":
    main()
