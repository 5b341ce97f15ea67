// A written file read back by its format's reader before it is put in place: a writer that
// lost a write without saying so (a short directory, pages missing at a full disk) leaves
// a file that does not hold what the writer was given, and this says so.
#pragma once

#include <OpenImageIO/imageio.h>

#include <string>
#include <vector>

namespace tidewarp {

// What one image of a written file must hold, as its format's reader reports it.
struct ExpectedImage {
  int width = 0, height = 0, channels = 0;
  std::vector<OIIO::TypeDesc> formats;  // one per channel
  int bits_per_sample = 0;              // 0: the formats' own size
};

// What the reader of `format` (OpenImageIO's name, such as "tiff") reports of an image
// written from `spec`: JPEG holds one or three channels of 8 bits, 10- and 12-bit files
// read as 16-bit.
ExpectedImage ExpectedOf(const OIIO::ImageSpec& spec, const std::string& format);

// Opens `file` with the reader of `format` and checks every image against `expected`:
// their count (pages, parts), size, channels, data formats and bits. PNG is read by libpng
// itself, allowed the format's full size (OpenImageIO's reader stops at a million pixels).
// Throws FileError naming `file` and what differs.
void CheckReadBack(const std::string& file, const std::string& format,
                   const std::vector<ExpectedImage>& expected);

}  // namespace tidewarp
