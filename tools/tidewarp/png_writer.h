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

namespace tidewarp {

// The igzip level for a zlib level (as `--compression zip:N` names it): zlib 1 to 3 are
// igzip 1 (igzip 1 files are within a few percent of zlib 1's, made several times as fast),
// 4 to 6 igzip 2, 7 to 9 igzip 3, the deepest igzip has.
int IgzipLevel(int zlib_level);

// Whether EncodePng writes `spec` from interleaved values of `buffer` as the library's PNG
// writer would: 8 or 16 bits the same in memory as in the file, 1 to 4 channels, straight
// alpha or none, and a zlib level in "png:compressionLevel". Other specs are the library's.
bool PngEncoderTakes(const OIIO::ImageSpec& spec, OIIO::TypeDesc buffer);

// The PNG file of `pixels`: spec.width * spec.height * spec.nchannels interleaved values of
// spec.format, rows top to bottom. `spec` must be one PngEncoderTakes. Throws FileError.
std::vector<unsigned char> EncodePng(const OIIO::ImageSpec& spec, const void* pixels);

}  // namespace tidewarp
