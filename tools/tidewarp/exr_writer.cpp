#include "exr_writer.h"

#include <OpenEXR/openexr.h>
#include <isa-l/igzip_lib.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "errors.h"
#include "png_writer.h"

namespace tidewarp {
namespace {

// The uncompressed bytes a parallel task aims at: ZIPS blocks are one line each, too small
// a task alone; a ZIP block of a 1080p RGBA half image is about 250 KB already.
constexpr size_t kTaskBytes = size_t{256} << 10;

// A context's stream: the file in memory, read or written like pread and pwrite, and the
// library's last error message, which its default handler would print instead.
struct Stream {
  const unsigned char* in = nullptr;
  size_t in_size = 0;
  std::vector<unsigned char>* out = nullptr;
  std::string error;
};

Stream* StreamOf(exr_const_context_t ctxt) {
  void* user = nullptr;
  exr_get_user_data(ctxt, &user);
  return static_cast<Stream*>(user);
}

void KeepError(exr_const_context_t ctxt, exr_result_t code, const char* message) {
  Stream* stream = StreamOf(ctxt);
  if (stream == nullptr) return;
  stream->error = message != nullptr ? message : exr_get_default_error_message(code);
}

int64_t ReadMemory(exr_const_context_t, void* user, void* buffer, uint64_t size, uint64_t offset,
                   exr_stream_error_func_ptr_t) {
  const auto* stream = static_cast<const Stream*>(user);
  if (offset >= stream->in_size) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(size, stream->in_size - offset));
  std::memcpy(buffer, stream->in + offset, count);
  return static_cast<int64_t>(count);
}

int64_t SizeOfMemory(exr_const_context_t, void* user) {
  return static_cast<int64_t>(static_cast<const Stream*>(user)->in_size);
}

int64_t WriteMemory(exr_const_context_t, void* user, const void* buffer, uint64_t size,
                    uint64_t offset, exr_stream_error_func_ptr_t) {
  std::vector<unsigned char>& out = *static_cast<Stream*>(user)->out;
  if (offset > std::numeric_limits<size_t>::max() - size) return -1;
  const size_t end = static_cast<size_t>(offset + size);
  try {
    if (end > out.size()) out.resize(end);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  std::memcpy(out.data() + offset, buffer, static_cast<size_t>(size));
  return static_cast<int64_t>(size);
}

// A context finished on every way out; exr_finish of a writing context that failed
// discards what it wrote, here only memory.
struct Context {
  exr_context_t ctxt = nullptr;
  ~Context() {
    if (ctxt != nullptr) exr_finish(&ctxt);
  }
};

size_t LevelBufferSize(int level) {
  switch (level) {
    case 1:
      return ISAL_DEF_LVL1_DEFAULT;
    case 2:
      return ISAL_DEF_LVL2_DEFAULT;
    default:
      return ISAL_DEF_LVL3_DEFAULT;
  }
}

// Where one block's lines are in the uncompressed file, and what it becomes.
struct Block {
  int y = 0;
  std::vector<std::pair<const unsigned char*, size_t>> lines;
  size_t bytes = 0;
  std::vector<unsigned char> data;  // as written: zlib data, or the bytes as they are
};

// One block as the format's ZIP compression stores it: its bytes split into those at even
// and at odd offsets, one half after the other; each byte but the first replaced by its
// difference from the one before plus 128 (modulo 256); the result deflated in one zlib
// stream. A block that would not get smaller is stored as it is, which a reader knows by
// its size, the uncompressed one.
void CompressBlock(Block& block, int level, std::vector<unsigned char>& level_buffer,
                   std::vector<unsigned char>& reordered) {
  reordered.resize(block.bytes);
  unsigned char* even = reordered.data();
  unsigned char* odd = reordered.data() + (block.bytes + 1) / 2;
  size_t at = 0;
  for (const auto& [line, size] : block.lines) {
    for (size_t i = 0; i < size; ++i, ++at) {
      if (at % 2 == 0) {
        *even++ = line[i];
      } else {
        *odd++ = line[i];
      }
    }
  }
  unsigned char previous = reordered.empty() ? 0 : reordered[0];
  for (size_t i = 1; i < reordered.size(); ++i) {
    const unsigned char value = reordered[i];
    reordered[i] = static_cast<unsigned char>(value - previous + 128);
    previous = value;
  }
  auto store = [&] {
    block.data.resize(block.bytes);
    unsigned char* to = block.data.data();
    for (const auto& [line, size] : block.lines) {
      std::memcpy(to, line, size);
      to += size;
    }
  };
  if (block.bytes < 2) return store();
  // Room for one byte less than the block: more would be stored as it is anyway.
  block.data.resize(block.bytes - 1);
  // Zeroed whole: igzip's stateless init leaves parts of the state it reads unset.
  isal_zstream stream{};
  isal_deflate_stateless_init(&stream);
  stream.level = static_cast<uint32_t>(level);
  stream.level_buf = level_buffer.data();
  stream.level_buf_size = static_cast<uint32_t>(level_buffer.size());
  stream.gzip_flag = IGZIP_ZLIB;
  stream.flush = NO_FLUSH;
  stream.end_of_stream = 1;
  stream.next_in = reordered.data();
  stream.avail_in = static_cast<uint32_t>(reordered.size());
  stream.next_out = block.data.data();
  stream.avail_out = static_cast<uint32_t>(block.data.size());
  const int result = isal_deflate_stateless(&stream);
  if (result == COMP_OK && stream.total_out < block.bytes) {
    block.data.resize(stream.total_out);
    return;
  }
  if (result != COMP_OK && result != STATELESS_OVERFLOW) {
    throw FileError("the OpenEXR block encoder failed (igzip error " + std::to_string(result) +
                    ")");
  }
  store();
}

}  // namespace

int ExrIgzipLevel(const std::string& compression) {
  const size_t colon = compression.find(':');
  if (colon == std::string::npos) return 1;
  return IgzipLevel(std::atoi(compression.c_str() + colon + 1));
}

bool ExrEncoderTakes(const OIIO::ImageSpec& spec, ExrBlocks& blocks) {
  if (spec.tile_width > 0 || spec.deep) return false;
  // Blocks are written in increasing y; a file of another line order is the library's.
  const std::string order = spec.get_string_attribute("openexr:lineOrder", "increasingY");
  if (order != "increasingY") return false;
  const std::string compression = spec.get_string_attribute("compression", "zip");
  const std::string name = compression.substr(0, compression.find(':'));
  if (name != "zip" && name != "zips") return false;
  blocks.single_lines = name == "zips";
  blocks.igzip_level = ExrIgzipLevel(compression);
  return true;
}

std::vector<unsigned char> CompressExrBlocks(const std::vector<unsigned char>& uncompressed,
                                             const ExrBlocks& blocks, const std::string& name) {
  Stream from;
  from.in = uncompressed.data();
  from.in_size = uncompressed.size();
  std::vector<unsigned char> file;
  Stream to;
  to.out = &file;
  auto fail = [&](const std::string& why) {
    throw FileError("cannot write " + name + ": the OpenEXR block encoder: " + why);
  };
  auto check = [&](exr_result_t result, const Stream& stream) {
    if (result == EXR_ERR_SUCCESS) return;
    fail(stream.error.empty() ? exr_get_default_error_message(result) : stream.error);
  };

  exr_context_initializer_t read_init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  read_init.error_handler_fn = KeepError;
  read_init.user_data = &from;
  read_init.read_fn = ReadMemory;
  read_init.size_fn = SizeOfMemory;
  read_init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
  Context in;
  check(exr_start_read(&in.ctxt, name.c_str(), &read_init), from);
  int parts = 0;
  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  exr_compression_t compression = EXR_COMPRESSION_LAST_TYPE;
  exr_lineorder_t order = EXR_LINEORDER_LAST_TYPE;
  check(exr_get_count(in.ctxt, &parts), from);
  check(exr_get_storage(in.ctxt, 0, &storage), from);
  check(exr_get_compression(in.ctxt, 0, &compression), from);
  check(exr_get_lineorder(in.ctxt, 0, &order), from);
  if (parts != 1 || storage != EXR_STORAGE_SCANLINE || compression != EXR_COMPRESSION_NONE ||
      order != EXR_LINEORDER_INCREASING_Y) {
    fail("the uncompressed file is not one increasing scanline part");
  }
  const char* part_name = nullptr;
  // A file of one part may name it or not.
  const exr_result_t named = exr_get_name(in.ctxt, 0, &part_name);
  if (named != EXR_ERR_NO_ATTR_BY_NAME) check(named, from);

  exr_context_initializer_t write_init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  write_init.error_handler_fn = KeepError;
  write_init.user_data = &to;
  write_init.write_fn = WriteMemory;
  Context out;
  check(exr_start_write(&out.ctxt, name.c_str(), EXR_WRITE_FILE_DIRECTLY, &write_init), to);
  int part = 0;
  check(exr_add_part(out.ctxt, part_name, EXR_STORAGE_SCANLINE, &part), to);
  check(exr_copy_unset_attributes(out.ctxt, part, in.ctxt, 0), to);
  check(exr_set_compression(out.ctxt, part,
                            blocks.single_lines ? EXR_COMPRESSION_ZIPS : EXR_COMPRESSION_ZIP),
        to);
  check(exr_write_header(out.ctxt), to);

  exr_attr_box2i_t window{};
  int32_t count = 0;
  check(exr_get_data_window(out.ctxt, part, &window), to);
  check(exr_get_chunk_count(out.ctxt, part, &count), to);
  const int lines_per_block = blocks.single_lines ? 1 : 16;
  std::vector<Block> all(static_cast<size_t>(std::max(count, 0)));
  for (size_t i = 0; i < all.size(); ++i) {
    Block& block = all[i];
    exr_chunk_info_t info{};
    block.y = window.min.y + static_cast<int>(i) * lines_per_block;
    check(exr_write_scanline_chunk_info(out.ctxt, part, block.y, &info), to);
    for (int y = block.y; y < block.y + info.height; ++y) {
      exr_chunk_info_t line{};
      check(exr_read_scanline_chunk_info(in.ctxt, 0, y, &line), from);
      if (line.data_offset > uncompressed.size() ||
          line.packed_size > uncompressed.size() - line.data_offset ||
          line.packed_size != line.unpacked_size) {
        fail("line " + std::to_string(y) + " of the uncompressed file is out of its bounds");
      }
      block.lines.emplace_back(uncompressed.data() + line.data_offset,
                               static_cast<size_t>(line.packed_size));
      block.bytes += static_cast<size_t>(line.packed_size);
    }
    if (block.bytes != info.unpacked_size) {
      fail("block at line " + std::to_string(block.y) + " holds " + std::to_string(block.bytes) +
           " bytes, not " + std::to_string(info.unpacked_size));
    }
  }

  // Blocks in tasks of about kTaskBytes, each task with its own igzip state and buffers.
  const size_t block_bytes = all.empty() ? 1 : std::max<size_t>(all[0].bytes, 1);
  const size_t grain = std::max<size_t>(1, kTaskBytes / block_bytes);
  tbb::parallel_for(tbb::blocked_range<size_t>(0, all.size(), grain),
                    [&](const tbb::blocked_range<size_t>& range) {
                      std::vector<unsigned char> level_buffer(LevelBufferSize(blocks.igzip_level));
                      std::vector<unsigned char> reordered;
                      for (size_t i = range.begin(); i != range.end(); ++i) {
                        CompressBlock(all[i], blocks.igzip_level, level_buffer, reordered);
                      }
                    });

  for (Block& block : all) {
    check(exr_write_scanline_chunk(out.ctxt, part, block.y, block.data.data(), block.data.size()),
          to);
    std::vector<unsigned char>().swap(block.data);
  }
  exr_context_t finished = out.ctxt;
  out.ctxt = nullptr;
  check(exr_finish(&finished), to);
  return file;
}

}  // namespace tidewarp
