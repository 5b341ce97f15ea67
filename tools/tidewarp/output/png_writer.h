// The tool's own PNG encoder for its PNG outputs: the rows filtered as the library's writer
// is told to ("up"), compressed by ISA-L's igzip in bands of rows on the caller's thread pool
// (each band an independent deflate stream ending on a byte boundary, the bands together
// one zlib stream), and every chunk but the image data written by libpng: the header and
// the ancillary chunks are those OpenImageIO's PNG writer makes of the same spec, so a file
// keeps all it kept before (ICC profile, EXIF, text, gamma, chromaticities, resolution, sRGB
// intent, offsets).
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <vector>

#include "igzip_deflate.h"

namespace tidewarp {

// The most pixels a PNG row or column holds: the format's limit, 2^31 - 1. Every PNG the
// tool writes or reads back is allowed this much, not libpng's default of a million.
constexpr unsigned kPngMaxSide = 0x7FFFFFFFu;

// Whether EncodePng writes `spec` from interleaved values of `buffer` as the library's PNG
// writer would: 8 or 16 bits, from values of the same type or from float (converted as the
// library converts them), 1 to 4 channels, straight alpha or none, and a zlib level in
// "png:compressionLevel". Other specs are the library's.
bool PngEncoderTakes(const OIIO::ImageSpec& spec, OIIO::TypeDesc buffer);

// The PNG file of `pixels`: spec.width * spec.height * spec.nchannels interleaved values of
// `buffer` (spec.format when UNKNOWN), rows top to bottom. `spec` and `buffer` must be ones
// PngEncoderTakes. Throws FileError.
std::vector<unsigned char> EncodePng(const OIIO::ImageSpec& spec, const void* pixels,
                                     OIIO::TypeDesc buffer = OIIO::TypeDesc::UNKNOWN);

}  // namespace tidewarp
