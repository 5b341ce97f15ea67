// Image files to host images and back. A host image always holds straight (unassociated)
// alpha in its own channel range: 0 to 255, 0 to 32768, or float with 1 as white.
#pragma once

#include <OpenImageIO/imagebuf.h>

#include <cstdint>
#include <string>

#include "ae_effect.h"
#include "headless_host.h"
#include "options.h"

namespace tidewarp {

// The layer of one frame as the host hands it to the effect.
struct Layer {
  headless::Image image;   // at the render resolution
  int32_t full_width = 0;  // the file's size: the layer at full resolution
  int32_t full_height = 0;
  bool has_alpha = false;  // the file has an alpha channel
  bool grey = false;       // the file has one colour channel
};

// The channels of an output file.
struct OutputChannels {
  bool alpha = true;
  bool grey = false;
};

// The layer size at a render resolution, as the effect scales it.
int32_t ScaledSize(int32_t size, const Fraction& scale);

// Reads `path` into a host image of `depth` (kAuto: 8-bit and 16-bit files keep their
// depth, anything else is float), scaled to the render resolution. Throws FileError, also
// when a render of it would need more than `memory_limit` bytes.
Layer ReadLayer(const std::string& path, DepthChoice depth, const Fraction& downsample_x,
                const Fraction& downsample_y, uint64_t memory_limit);

// Throws FileError when no image format is known for `path`'s extension.
void CheckOutputFormat(const std::string& path);

// Writes the pixels of `image` to `path` in the format of its extension, at the image's
// depth, with `channels`. Throws FileError; leaves no file behind when it does.
void WriteImage(const headless::Image& image, const OutputChannels& channels,
                const std::string& path);

// Writes `buffer` under a temporary name beside `path` and renames it to `path` once
// complete. Throws FileError; leaves no file behind when it does.
void WriteFileAtomically(const OIIO::ImageBuf& buffer, const std::string& path);

}  // namespace tidewarp
