// The tool's own compression of OpenEXR ZIP and ZIPS scanline blocks: OpenImageIO writes
// the file uncompressed into memory (every attribute, channel and conversion of its own),
// OpenEXR's core library reads that file's blocks and writes the file again with the same
// header but ZIP or ZIPS, each block reordered and predicted as the format defines it and
// deflated by ISA-L's igzip on the caller's thread pool, the library writing the header,
// the offset table and every block's framing.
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

// The igzip level of an OpenEXR output compressed as `compression` ("zip", "zips:6"...):
// without a level 1, where OpenEXR's own default is zlib's 4 (files a few percent larger,
// made many times faster); with one, as for PNG (zlib 1 to 3: 1, 4 to 6: 2, 7 to 9: 3).
int ExrIgzipLevel(const std::string& compression);

// Whether the tool compresses the blocks of a one-part OpenEXR output of `spec`: a
// scanline image (not tiled, not deep) compressed "zip" or "zips", with or without a
// level, or with no compression named (the library's default, zip). Then `blocks` says how.
bool ExrEncoderTakes(const OIIO::ImageSpec& spec, ExrBlocks& blocks);

// The file `uncompressed` (a one-part scanline OpenEXR file with no compression) with the
// same header, but compressed as `blocks` says and every block's pixels the same. Throws
// FileError naming `name` (the file written, for messages).
std::vector<unsigned char> CompressExrBlocks(const std::vector<unsigned char>& uncompressed,
                                             const ExrBlocks& blocks, const std::string& name);

}  // namespace tidewarp
