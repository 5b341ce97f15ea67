// Deflate by ISA-L's igzip for the tool's own encoders (PNG, TIFF, OpenEXR): the level a
// zlib level maps to, and one buffer compressed in one call, as a raw deflate band of a
// longer stream or as a whole zlib stream.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tidewarp {

// The igzip level for a zlib level (as `--compression zip:N` names it): zlib 1 to 3 are
// igzip 1 (igzip 1 files are within a few percent of zlib 1's, made several times as fast),
// 4 to 6 igzip 2, 7 to 9 igzip 3, the deepest igzip has.
int IgzipLevel(int zlib_level);

// How a buffer is compressed.
enum class DeflateForm {
  kBand,      // raw deflate that ends on a byte boundary (a full flush): bands joined in order
              // are one deflate stream
  kLastBand,  // raw deflate that ends the stream
  kZlib,      // a whole zlib stream: header, deflate, Adler-32
};

// The working memory igzip takes at `level`.
size_t IgzipLevelBufferSize(int level);

// `size` bytes at `data` compressed at igzip `level` in `form` into `out`, which holds at
// most its size: igzip's result (COMP_OK, with `out` cut to what was written, or
// STATELESS_OVERFLOW where it does not fit, or an error). `level_buffer` is
// IgzipLevelBufferSize(level) bytes, reused from call to call on one thread.
int IgzipDeflateInto(const unsigned char* data, size_t size, int level, DeflateForm form,
                     std::vector<unsigned char>& level_buffer, std::vector<unsigned char>& out);

// `size` bytes at `data` compressed at igzip `level` (1 to 3) in `form`. A failure throws
// FileError naming `encoder` ("the PNG encoder").
std::vector<unsigned char> IgzipDeflate(const unsigned char* data, size_t size, int level,
                                        DeflateForm form, const std::string& encoder);

}  // namespace tidewarp
