// The tool's own writer of OpenEXR ZIP and ZIPS scanline files: OpenImageIO writes the
// header (every attribute and channel as it would for the image) into a file one line high,
// OpenEXR's core library copies that header into the output with the image's data window
// and writes the output's structure (header, offset table, every block's framing), and
// the tool packs each block of lines, converts its values as OpenImageIO's writer converts
// them, reorders and predicts its bytes as the format defines and deflates them with ISA-L's
// igzip, blocks in parallel on the caller's thread pool.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstddef>
#include <string>
#include <vector>

namespace tidewarp {

// How the blocks of an OpenEXR output are compressed by CompressExrBlocks.
struct ExrBlocks {
  bool single_lines = false;  // ZIPS: a block of one line; ZIP: of 16
  int igzip_level = 1;
};

// The zlib level OpenEXR compresses ZIP and ZIPS blocks at when none is named.
constexpr int kOpenExrZipLevel = 4;

// The igzip level of an OpenEXR output compressed as `compression` ("zip", "zips:6"...):
// its zlib level (kOpenExrZipLevel when it names none) as for PNG: zlib 1 to 3 are igzip 1,
// 4 to 6 igzip 2, 7 to 9 igzip 3. igzip 2 costs no more time than 1 on these blocks (the
// deflate is a small part of a frame) and keeps 12-channel frames within 5 % of zlib 4's
// size, where igzip 1 makes them 8 % larger.
int ExrIgzipLevel(const std::string& compression);

// Whether the tool compresses the blocks of a one-part OpenEXR output of `spec`: a
// scanline image (not tiled, not deep) compressed "zip" or "zips", with or without a
// level, or with no compression named (the library's default, zip). Then `blocks` says how.
bool ExrEncoderTakes(const OIIO::ImageSpec& spec, ExrBlocks& blocks);

// The OpenEXR file of `pixels`: spec.width * spec.height pixels of spec.nchannels
// interleaved values of `buffer` (UNKNOWN: each channel's own type in `spec`), rows top to
// bottom, each value converted to the type its channel stores as the library's writer
// converts it, with the header the library's writer gives `spec` and the blocks `blocks`
// says. `spec` must be one ExrEncoderTakes. Throws FileError naming `name` (the file
// written, for messages).
std::vector<unsigned char> EncodeExr(const OIIO::ImageSpec& spec, const void* pixels,
                                     OIIO::TypeDesc buffer, const ExrBlocks& blocks,
                                     const std::string& name);

}  // namespace tidewarp
