// Pixels between a file's channel values and host images. A host image always holds
// straight (unassociated) alpha in its own channel range: 0 to 255, 0 to 32768, or float
// with 1 as white; a file's integer channels span their whole range. Reading divides by
// alpha the channels a file stores multiplied by it (associated alpha) and counts the
// light it cannot hold (colour where alpha is 0); writing multiplies them again where the
// output stores them so, and composites the colour over a background where the output
// holds no alpha. Which channels, windows and data formats go where is read_frame's and
// output_plan's.
#pragma once

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "headless_host.h"

namespace tidewarp {

struct OutputPart;    // output_plan.h
struct RenderedPart;  // output_plan.h

// Channels of one host image: file channel indices for red, green and blue (-1: none).
// A grey group holds one channel, spread to red, green and blue.
using ChannelGroup = std::array<int, 3>;

// Depth channels are distances, never multiplied by alpha, also in files that store
// associated alpha (the convention OpenImageIO's premult and unpremult follow).
bool IsDepth(const std::string& name);

// For every channel of `spec`: whether the file holds it multiplied by alpha.
std::vector<char> Premultiplied(const OIIO::ImageSpec& spec, int alpha, bool associated);

// File pixels of a part: interleaved channels in file order, over a window given in layer
// coordinates at the render resolution.
struct FilePixels {
  const std::byte* data = nullptr;
  int nchannels = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int alpha = -1;
  const std::vector<char>* premultiplied = nullptr;
};

// One pass from file values of `type` (UINT8, UINT16, else float) to the host image: the
// group's channels, divided by alpha where the file stores them multiplied, transparent
// outside the source's window. A group of one channel is spread to red, green and blue.
// Returns the pixels whose alpha is 0 but colour is not, which come out transparent black.
int64_t FillLayer(const FilePixels& s, OIIO::TypeDesc type, const ChannelGroup& group,
                  headless::Image& image);

// For a render at a lower resolution: the display window at full resolution in float, every
// channel but alpha multiplied by alpha so that transparent pixels lend nothing to their
// neighbours, scaled to `width` by `height` by OpenImageIO's resize. `s` holds values of
// `type` (UINT8, UINT16, else float). Adds the pixels whose light is lost to `lost_glow`.
// Throws FileError naming `path`.
OIIO::ImageBuf ScaledDisplayWindow(const FilePixels& s, OIIO::TypeDesc type, int full_width,
                                   int full_height, int width, int height, const std::string& path,
                                   int64_t& lost_glow);

// One pass from the host images of a rendered part to the interleaved values of
// `part.buffer` (UINT8, UINT16, else float) of its data window, multiplied by alpha where
// the file stores them so, over the background where it holds no alpha.
void FillFileBuffer(const OutputPart& part, const RenderedPart& rendered,
                    std::vector<std::byte>& data);

}  // namespace tidewarp
