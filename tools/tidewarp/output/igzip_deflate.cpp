#include "igzip_deflate.h"

#include <isa-l/igzip_lib.h>

#include <cstdint>

#include "errors.h"

namespace tidewarp {
size_t IgzipLevelBufferSize(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

int IgzipLevel(int zlib_level) {
  if (zlib_level <= 3) return 1;
  if (zlib_level <= 6) return 2;
  return 3;
}

int IgzipDeflateInto(const unsigned char* data, size_t size, int level, DeflateForm form,
                     std::vector<unsigned char>& level_buffer, std::vector<unsigned char>& out) {
  // Zeroed whole: igzip's stateless init leaves parts of the state it reads unset, and
  // whatever the stack held there changed the bytes (never the pixels) a frame encodes to.
  isal_zstream stream{};
  isal_deflate_stateless_init(&stream);
  stream.level = static_cast<uint32_t>(level);
  stream.level_buf = level_buffer.data();
  stream.level_buf_size = static_cast<uint32_t>(level_buffer.size());
  stream.gzip_flag = form == DeflateForm::kZlib ? IGZIP_ZLIB : IGZIP_DEFLATE;
  stream.flush = form == DeflateForm::kBand ? FULL_FLUSH : NO_FLUSH;
  stream.end_of_stream = form == DeflateForm::kBand ? 0 : 1;
  stream.next_in = const_cast<unsigned char*>(data);
  stream.avail_in = static_cast<uint32_t>(size);
  stream.next_out = out.data();
  stream.avail_out = static_cast<uint32_t>(out.size());
  const int result = isal_deflate_stateless(&stream);
  if (result == COMP_OK) out.resize(stream.total_out);
  return result;
}

std::vector<unsigned char> IgzipDeflate(const unsigned char* data, size_t size, int level,
                                        DeflateForm form, const std::string& encoder) {
  std::vector<unsigned char> level_buffer(IgzipLevelBufferSize(level));
  // At most the input in stored blocks of 64 KiB, each with a 5-byte header.
  size_t capacity = size + size / 16384 * 5 + 1024;
  for (;;) {
    std::vector<unsigned char> out(capacity);
    const int result = IgzipDeflateInto(data, size, level, form, level_buffer, out);
    if (result == COMP_OK) return out;
    if (result != STATELESS_OVERFLOW || capacity > (size_t{1} << 31)) {
      throw FileError(encoder + " failed (igzip error " + std::to_string(result) + ")");
    }
    capacity *= 2;
  }
}

}  // namespace tidewarp
