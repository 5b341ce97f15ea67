#include "exr_writer.h"

#include <OpenEXR/openexr.h>
#include <OpenImageIO/filesystem.h>
#include <isa-l/igzip_lib.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "errors.h"
#include "igzip_deflate.h"

namespace tidewarp {
namespace {

// The uncompressed bytes a parallel task aims at: ZIPS blocks are one line each, too small
// a task alone; a ZIP block of a 1080p RGBA half image is about 250 KB already.
constexpr size_t kTaskBytes = size_t{256} << 10;

// A context's stream: the file in memory, read or written like pread and pwrite.
struct Stream {
  const unsigned char* in = nullptr;
  size_t in_size = 0;
  std::vector<unsigned char>* out = nullptr;
};

// The library's errors are told by their codes where the calls return them: its default
// handler would print them, and a handler may not ask the context for its user data, which
// some calls hold locked while they report (exr_copy_unset_attributes: the lookup waited on
// the lock for ever).
void Silent(exr_const_context_t, exr_result_t, const char*) {}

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

// One channel of the pixels given, as the file stores it.
struct Channel {
  size_t offset = 0;  // of its value in a pixel of the pixels given
  OIIO::TypeDesc from, to;
};

// Every `stride` bytes from `from`, `count` values of `Size` bytes, side by side into `to`.
template <size_t Size>
void Gather(const unsigned char* from, size_t stride, int count, unsigned char* to) {
  for (int x = 0; x < count; ++x, from += stride, to += Size) std::memcpy(to, from, Size);
}

void GatherValues(const unsigned char* from, size_t stride, size_t size, int count,
                  unsigned char* to) {
  switch (size) {
    case 1:
      return Gather<1>(from, stride, count, to);
    case 2:
      return Gather<2>(from, stride, count, to);
    default:
      return Gather<4>(from, stride, count, to);
  }
}

// One block of lines as the file stores it: line after line, in each line every channel's
// values in the order of the file's channel list.
void PackBlock(const unsigned char* pixels, size_t pixel_bytes, int width, int first_row, int rows,
               const std::vector<Channel>& channels, std::vector<unsigned char>& gathered,
               std::vector<unsigned char>& out) {
  size_t line_bytes = 0;
  for (const Channel& c : channels) line_bytes += c.to.size() * size_t(width);
  out.resize(line_bytes * size_t(rows));
  unsigned char* to = out.data();
  const size_t row_bytes = pixel_bytes * size_t(width);
  for (int r = 0; r < rows; ++r) {
    const unsigned char* row = pixels + size_t(first_row + r) * row_bytes;
    for (const Channel& c : channels) {
      if (c.from == c.to) {
        GatherValues(row + c.offset, pixel_bytes, c.to.size(), width, to);
      } else {
        // The library's own conversion of a run of values, as its writer converts them.
        gathered.resize(c.from.size() * size_t(width));
        GatherValues(row + c.offset, pixel_bytes, c.from.size(), width, gathered.data());
        OIIO::convert_pixel_values(c.from, gathered.data(), c.to, to, width);
      }
      to += c.to.size() * size_t(width);
    }
  }
}

// A block as the format's ZIP compression stores it: its bytes split into those at even
// and at odd offsets, one half after the other; each byte but the first replaced by its
// difference from the one before plus 128 (modulo 256); the result deflated in one zlib
// stream. A block that would not get smaller is stored as it is, which a reader knows by
// its size, the uncompressed one.
void CompressBlock(const std::vector<unsigned char>& raw, int level,
                   std::vector<unsigned char>& level_buffer, std::vector<unsigned char>& predicted,
                   std::vector<unsigned char>& out) {
  const size_t n = raw.size();
  if (n < 2) {
    out = raw;
    return;
  }
  // Both steps at once: the reordered byte at i is raw[2i] in the first half, raw[2j + 1]
  // in the second (j = i - half); each less the reordered byte before it.
  const size_t half = (n + 1) / 2;
  predicted.resize(n);
  const unsigned char* in = raw.data();
  unsigned char* p = predicted.data();
  p[0] = in[0];
  for (size_t i = 1; i < half; ++i) {
    p[i] = static_cast<unsigned char>(in[2 * i] - in[2 * i - 2] + 128);
  }
  p[half] = static_cast<unsigned char>(in[1] - in[2 * (half - 1)] + 128);
  for (size_t j = 1; half + j < n; ++j) {
    p[half + j] = static_cast<unsigned char>(in[2 * j + 1] - in[2 * j - 1] + 128);
  }
  // Room for one byte less than the block: more would be stored as it is anyway.
  out.resize(n - 1);
  const int result =
      IgzipDeflateInto(predicted.data(), n, level, DeflateForm::kZlib, level_buffer, out);
  if (result == COMP_OK && out.size() < n) return;
  if (result != COMP_OK && result != STATELESS_OVERFLOW) {
    throw FileError("the OpenEXR block encoder failed (igzip error " + std::to_string(result) +
                    ")");
  }
  out = raw;
}

OIIO::TypeDesc TypeOf(exr_pixel_type_t type) {
  switch (type) {
    case EXR_PIXEL_UINT:
      return OIIO::TypeDesc::UINT;
    case EXR_PIXEL_HALF:
      return OIIO::TypeDesc::HALF;
    default:
      return OIIO::TypeDesc::FLOAT;
  }
}

// The library's file of `spec` one line high and uncompressed: its header is the one the
// whole image gets, but for the data window.
std::vector<unsigned char> HeaderFile(const OIIO::ImageSpec& spec) {
  OIIO::ImageSpec line = spec;
  line.height = 1;
  line.attribute("compression", "none");
  OIIO::Filesystem::IOVecOutput memory;
  const auto out = OIIO::ImageOutput::create("openexr");
  const std::vector<unsigned char> zeros(line.scanline_bytes(true), 0);
  if (!out || !out->set_ioproxy(&memory) || !out->open("frame.exr", line) ||
      !out->write_image(OIIO::TypeDesc::UNKNOWN, zeros.data()) || !out->close()) {
    throw FileError("the OpenEXR writer refused the output's description: " +
                    (out ? out->geterror() : OIIO::geterror()));
  }
  return memory.buffer();
}

}  // namespace

int ExrIgzipLevel(const std::string& compression) {
  const size_t colon = compression.find(':');
  return IgzipLevel(colon == std::string::npos ? kOpenExrZipLevel
                                               : std::atoi(compression.c_str() + colon + 1));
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

std::vector<unsigned char> EncodeExr(const OIIO::ImageSpec& spec, const void* pixels,
                                     OIIO::TypeDesc buffer, const ExrBlocks& blocks,
                                     const std::string& name) {
  const std::vector<unsigned char> header = HeaderFile(spec);
  Stream from;
  from.in = header.data();
  from.in_size = header.size();
  std::vector<unsigned char> file;
  Stream to;
  to.out = &file;
  auto fail = [&](const std::string& why) {
    throw FileError("cannot write " + name + ": the OpenEXR block encoder: " + why);
  };
  auto check = [&](exr_result_t result) {
    if (result != EXR_ERR_SUCCESS) fail(exr_get_default_error_message(result));
  };

  exr_context_initializer_t read_init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  read_init.error_handler_fn = Silent;
  read_init.user_data = &from;
  read_init.read_fn = ReadMemory;
  read_init.size_fn = SizeOfMemory;
  read_init.flags = EXR_CONTEXT_FLAG_SILENT_HEADER_PARSE;
  Context in;
  check(exr_start_read(&in.ctxt, name.c_str(), &read_init));
  int parts = 0;
  exr_storage_t storage = EXR_STORAGE_LAST_TYPE;
  exr_lineorder_t order = EXR_LINEORDER_LAST_TYPE;
  const exr_attr_chlist_t* list = nullptr;
  check(exr_get_count(in.ctxt, &parts));
  check(exr_get_storage(in.ctxt, 0, &storage));
  check(exr_get_lineorder(in.ctxt, 0, &order));
  check(exr_get_channels(in.ctxt, 0, &list));
  if (parts != 1 || storage != EXR_STORAGE_SCANLINE || order != EXR_LINEORDER_INCREASING_Y) {
    fail("the library's header is not of one increasing scanline part");
  }
  // The values given for each channel of the file's list, found by name.
  const bool native = buffer == OIIO::TypeDesc::UNKNOWN;
  std::vector<size_t> offsets(size_t(spec.nchannels) + 1, 0);
  for (int c = 0; c < spec.nchannels; ++c) {
    offsets[size_t(c) + 1] =
        offsets[size_t(c)] + (native ? spec.channelformat(c).size() : buffer.size());
  }
  const size_t pixel_bytes = offsets.back();
  std::vector<Channel> channels;
  for (int i = 0; list != nullptr && i < list->num_channels; ++i) {
    const exr_attr_chlist_entry_t& entry = list->entries[i];
    const std::string channel(entry.name.str, size_t(entry.name.length));
    const auto at = std::find(spec.channelnames.begin(), spec.channelnames.end(), channel);
    if (at == spec.channelnames.end() || entry.x_sampling != 1 || entry.y_sampling != 1) {
      fail("channel " + channel + " of the library's header is not one of the image's");
    }
    const int c = int(at - spec.channelnames.begin());
    channels.push_back(
        {offsets[size_t(c)], native ? spec.channelformat(c) : buffer, TypeOf(entry.pixel_type)});
  }
  if (channels.size() != size_t(spec.nchannels)) {
    fail("the library's header holds " + std::to_string(channels.size()) + " channels, not " +
         std::to_string(spec.nchannels));
  }
  const char* part_name = nullptr;
  // A file of one part may name it or not.
  const exr_result_t named = exr_get_name(in.ctxt, 0, &part_name);
  if (named != EXR_ERR_NO_ATTR_BY_NAME) check(named);

  exr_context_initializer_t write_init = EXR_DEFAULT_CONTEXT_INITIALIZER;
  write_init.error_handler_fn = Silent;
  write_init.user_data = &to;
  write_init.write_fn = WriteMemory;
  Context out;
  check(exr_start_write(&out.ctxt, name.c_str(), EXR_WRITE_FILE_DIRECTLY, &write_init));
  // Names past 31 bytes (of an attribute, its type or a channel) need the format's long-names
  // flag, which the library sets only when asked to; asked only then, a file without such
  // names keeps the header it had.
  bool long_names = false;
  int32_t attributes = 0;
  check(exr_get_attribute_count(in.ctxt, 0, &attributes));
  for (int32_t i = 0; i < attributes; ++i) {
    const exr_attribute_t* attribute = nullptr;
    check(exr_get_attribute_by_index(in.ctxt, 0, EXR_ATTR_LIST_FILE_ORDER, i, &attribute));
    long_names = long_names || attribute->name_length > 31 || attribute->type_name_length > 31;
  }
  for (int i = 0; list != nullptr && i < list->num_channels; ++i) {
    long_names = long_names || list->entries[i].name.length > 31;
  }
  if (long_names) check(exr_set_longname_support(out.ctxt, 1));
  int part = 0;
  check(exr_add_part(out.ctxt, part_name, EXR_STORAGE_SCANLINE, &part));
  // The whole image's data window first: copying takes only what is not set yet.
  exr_attr_box2i_t window{};
  window.min.x = spec.x;
  window.min.y = spec.y;
  window.max.x = spec.x + spec.width - 1;
  window.max.y = spec.y + spec.height - 1;
  check(exr_set_data_window(out.ctxt, part, &window));
  check(exr_copy_unset_attributes(out.ctxt, part, in.ctxt, 0));
  check(exr_set_compression(out.ctxt, part,
                            blocks.single_lines ? EXR_COMPRESSION_ZIPS : EXR_COMPRESSION_ZIP));
  check(exr_write_header(out.ctxt));

  int32_t count = 0;
  check(exr_get_chunk_count(out.ctxt, part, &count));
  const int lines_per_block = blocks.single_lines ? 1 : 16;
  if (int64_t(count) * lines_per_block < spec.height) fail("too few blocks for the image");
  std::vector<std::vector<unsigned char>> compressed(size_t(std::max(count, 0)));
  // Blocks in tasks of about kTaskBytes, each task with its own igzip state and buffers.
  const size_t block_bytes =
      std::max<size_t>(1, pixel_bytes * size_t(spec.width) * size_t(lines_per_block));
  const size_t grain = std::max<size_t>(1, kTaskBytes / block_bytes);
  const auto* values = static_cast<const unsigned char*>(pixels);
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, compressed.size(), grain),
      [&](const tbb::blocked_range<size_t>& range) {
        std::vector<unsigned char> level_buffer(IgzipLevelBufferSize(blocks.igzip_level));
        std::vector<unsigned char> gathered, raw, predicted;
        for (size_t i = range.begin(); i != range.end(); ++i) {
          const int first = int(i) * lines_per_block;
          const int rows = std::min(lines_per_block, spec.height - first);
          PackBlock(values, pixel_bytes, spec.width, first, rows, channels, gathered, raw);
          CompressBlock(raw, blocks.igzip_level, level_buffer, predicted, compressed[i]);
        }
      });

  for (size_t i = 0; i < compressed.size(); ++i) {
    const int y = spec.y + int(i) * lines_per_block;
    check(exr_write_scanline_chunk(out.ctxt, part, y, compressed[i].data(), compressed[i].size()));
    std::vector<unsigned char>().swap(compressed[i]);
  }
  exr_context_t finished = out.ctxt;
  out.ctxt = nullptr;
  check(exr_finish(&finished));
  return file;
}

}  // namespace tidewarp
