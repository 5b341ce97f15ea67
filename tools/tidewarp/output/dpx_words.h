// The tool's own reading and writing of the commonest DPX picture: one element of 10-bit
// RGB, three samples filled into each 32-bit word, in either byte order. OpenImageIO's
// reader and writer convert such a frame between its words and 16-bit samples on one
// thread, through buffers of their own, which for a 2K plate cost more than the render; the
// words are few and simple enough to convert here, straight between the file's bytes and
// the frame's samples, many rows at a time. Every other DPX layout stays OpenImageIO's.
// The samples are exactly the values OpenImageIO gives and takes: a 10-bit code c reads as
// the 16-bit c << 6 | c >> 4 (its bits repeated), and a 16-bit v is written as v >> 6.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "headless_host.h"

namespace tidewarp {

// Where and how the words of an element of 10-bit RGB lie. Method A (packing 1) fills bits
// 31 to 2 of a word, red highest, and leaves bits 1 and 0 zero; method B (packing 2) fills
// bits 29 to 0, red highest, and leaves bits 31 and 30 zero. A pixel is one word, and a
// line is its pixels' words with nothing after them.
struct DpxWords {
  bool big_endian = true;
  bool method_b = false;
  size_t offset = 0;  // of the first word in the file
  uint32_t width = 0, height = 0;
};

// The layout of the DPX file `bytes` (whose headers header_checks has walked) when it is
// one unsigned, unencoded element of 10-bit RGB filled by method A or B with no padding
// after its lines; nothing for any other DPX file.
std::optional<DpxWords> FilledRgb10(const unsigned char* bytes, size_t size);

// Every pixel of the file's words to `samples`: red, green and blue of each, 16 bits each,
// rows in file order.
void UnpackRgb10(const DpxWords& layout, const unsigned char* bytes, uint16_t* samples);

// `samples` (red, green and blue of each pixel, 16 bits each) to the words of `layout`,
// written from `bytes + layout.offset` on.
void PackRgb10(const DpxWords& layout, const uint16_t* samples, unsigned char* bytes);

// Every pixel of the file's words straight to `image`, a float host image of the file's
// size, opaque: each sample as the host reads the 16-bit value above, its fraction of
// 65535 (pixel_conversion's FillLayer), without the 16-bit samples in between.
void UnpackRgb10(const DpxWords& layout, const unsigned char* bytes, headless::Image& image);

// The pixels of the float host image `image` from (`x0`, `y0`) on, `layout`'s size, packed
// as the 16-bit samples pixel_conversion's FillFileBuffer makes of them (the fraction
// clamped to [0, 1], NaN as 0, times 65535, rounded to nearest) would be, without those
// samples in between; alpha is not written.
void PackRgb10(const DpxWords& layout, const headless::Image& image, int x0, int y0,
               unsigned char* bytes);

}  // namespace tidewarp
