#include "write_frame.h"

#include <OpenImageIO/filesystem.h>

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>

#include "bulk_memory.h"
#include "dpx_file.h"
#include "errors.h"
#include "exr_writer.h"
#include "pixel_conversion.h"
#include "png_writer.h"
#include "read_back.h"
#include "tiff_writer.h"

namespace tidewarp {
namespace {

using OIIO::ImageBuf;
using OIIO::ImageSpec;

// The DPX header's image file name field: 100 bytes at offset 36, NUL padded, the same in
// either byte order. The writer fills it with the name it was opened on, the temporary's,
// which would leave a private folder's random name in every file; it gets the output's
// own name instead, cut at a character's boundary to leave the field a terminating NUL.
void NameDpxFile(std::vector<unsigned char>& bytes, const std::string& path) {
  constexpr size_t kAt = 36, kSize = 100;
  if (bytes.size() < kAt + kSize) return;
  const std::string name = std::filesystem::path(path).filename().string();
  size_t length = std::min(name.size(), kSize - 1);
  while (length > 0 && length < name.size() &&
         (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
    --length;
  }
  std::fill_n(bytes.begin() + kAt, kSize, 0);
  std::copy_n(name.begin(), length, bytes.begin() + kAt);
}

// Whether `part` is written from one float host image as red, green and blue, with nothing
// to multiply by alpha or composite: the samples FillFileBuffer would make are then each a
// host channel's alone, which the DPX packer makes itself.
bool StraightFloatRgb(const OutputPart& part, const RenderedPart& rendered) {
  return !part.composite && part.alpha < 0 && part.groups.size() == 1 &&
         part.groups[0] == ChannelGroup{0, 1, 2} && rendered.groups.size() == 1 &&
         rendered.groups[0].depth() == headless::Depth::kFloat &&
         std::none_of(part.premultiply.begin(), part.premultiply.end(),
                      [](auto premultiply) { return premultiply != 0; });
}

}  // namespace

StagedFile StageFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                      const OutputSettings& settings, const std::string& path) {
  CheckOutputHolds(input, path);
  const int nparts = static_cast<int>(input.parts.size());
  std::vector<OutputPart> parts;
  std::vector<ImageSpec> specs;
  std::string format_name;
  {
    // What the format holds, asked of a writer that writes nothing.
    const auto format = CreateOutput(path);
    format_name = format->format_name();
    for (int i = 0; i < nparts; ++i) {
      parts.push_back(PlanOutputPart(input, input.parts[static_cast<size_t>(i)],
                                     rendered[static_cast<size_t>(i)], settings, *format));
      specs.push_back(parts.back().spec);
    }
  }
  // OpenImageIO's DPX writer stops the process on any other count.
  for (const ImageSpec& spec : specs) {
    if (format_name == "dpx" && spec.nchannels != 1 && spec.nchannels != 3 && spec.nchannels != 4) {
      throw FileError("cannot write " + path + ": the DPX format holds 1, 3 or 4 channels, not " +
                      std::to_string(spec.nchannels) + "; write to OpenEXR or TIFF");
    }
  }
  // What the file must hold: as the writer takes each image once it is open (it may store
  // a type it holds for one it does not, such as float for half in TIFF).
  std::vector<ExpectedImage> expected;
  // One image is encoded in memory and then written with every write checked. OpenEXR's
  // multi-part writer ignores an in-memory target, and OpenImageIO's TIFF writer cannot
  // read back what it wrote into one (it rereads its first directory to point it at the
  // Exif directory, and writes a file whose first directory is the Exif one): those are
  // written to the temporary by name, and the read-back of the file proves what they wrote.
  const bool in_memory = nparts == 1 && format_name != "tiff";
  // PNG of one image at 8 or 16 bits goes through the tool's own encoder (png_writer.h).
  const bool own_png =
      format_name == "png" && nparts == 1 && PngEncoderTakes(parts[0].spec, parts[0].buffer);
  // 10-bit RGB DPX of one image: the header by OpenImageIO's writer, the words by the tool
  // (dpx_file.h).
  std::optional<OwnDpxFile> own_dpx;
  if (format_name == "dpx" && nparts == 1 && parts[0].buffer == OIIO::TypeDesc::UINT16 &&
      parts[0].window.right - parts[0].window.left == parts[0].spec.width &&
      parts[0].window.bottom - parts[0].window.top == parts[0].spec.height) {
    own_dpx = StartOwnDpx(parts[0].spec);
  }
  // A one-part scanline OpenEXR of ZIP or ZIPS blocks goes through the tool's own writer
  // (exr_writer.h).
  ExrBlocks exr_blocks;
  const bool own_exr =
      format_name == "openexr" && in_memory && ExrEncoderTakes(parts[0].spec, exr_blocks);
  auto write = [&](const std::string& temporary) {
    if (own_dpx) {
      expected.assign(1, ExpectedOf(own_dpx->spec, format_name));
      if (StraightFloatRgb(parts[0], rendered[0])) {
        PackRgb10(own_dpx->layout, rendered[0].groups[0],
                  parts[0].window.left - rendered[0].rect.left,
                  parts[0].window.top - rendered[0].rect.top, own_dpx->bytes.data());
      } else {
        std::vector<std::byte> data;
        FillFileBuffer(parts[0], rendered[0], data);
        PackRgb10(own_dpx->layout, reinterpret_cast<const uint16_t*>(data.data()),
                  own_dpx->bytes.data());
      }
      NameDpxFile(own_dpx->bytes, path);
      WriteNewFile(temporary, own_dpx->bytes.data(), own_dpx->bytes.size());
      return;
    }
    if (own_exr) {
      expected.assign(1, ExpectedOf(parts[0].spec, format_name));
      std::vector<unsigned char> file;
      {
        std::vector<std::byte> data;
        FillFileBuffer(parts[0], rendered[0], data);
        file = EncodeExr(parts[0].spec, data.data(), parts[0].buffer, exr_blocks, temporary);
      }
      WriteNewFile(temporary, file.data(), file.size());
      return;
    }
    // Deflate TIFF of one image in strips through the tool's own encoder
    // (tiff_writer.h), where it copies every tag the library's writer would set.
    const std::optional<TiffPlan> own_tiff =
        format_name == "tiff" && nparts == 1 ? PlanTiff(parts[0].spec, parts[0].buffer, temporary)
                                             : std::nullopt;
    if (own_tiff) {
      OIIO::ImageSpec stored = parts[0].spec;
      stored.set_format(own_tiff->stored);
      expected.assign(1, ExpectedOf(stored, format_name));
      std::vector<std::byte> data;
      FillFileBuffer(parts[0], rendered[0], data);
      const std::vector<unsigned char> tiff =
          EncodeTiff(*own_tiff, parts[0].spec, data.data(), parts[0].buffer);
      WriteNewFile(temporary, tiff.data(), tiff.size());
      return;
    }
    if (own_png) {
      expected.assign(1, ExpectedOf(parts[0].spec, format_name));
      std::vector<std::byte> data;
      FillFileBuffer(parts[0], rendered[0], data);
      const std::vector<unsigned char> png = EncodePng(parts[0].spec, data.data(), parts[0].buffer);
      WriteNewFile(temporary, png.data(), png.size());
      return;
    }
    // The writer is made after the memory it encodes into, so that it is gone first, on
    // every way out, and before the staged file removes the temporary.
    OIIO::Filesystem::IOVecOutput encoded;
    const auto out = CreateOutput(path);
    // Told about the temporary; the staged file tells it about the output.
    auto fail = [&](const std::string& why) {
      throw FileError("cannot write " + temporary + ": " + why);
    };
    // A DPX file is its header and its uncompressed pixels, never more than the buffer
    // the writer is given and a header's worth: room for it all from the start, rather
    // than a buffer grown and copied many times over as the file is encoded.
    if (in_memory && format_name == "dpx") {
      headless::ReserveBulk(encoded.buffer(), specs[0].image_bytes() + (size_t{64} << 10));
    }
    if (in_memory && !out->set_ioproxy(&encoded)) {
      fail(std::string("the ") + out->format_name() + " writer cannot encode into memory");
    }
    if (nparts > 1 ? !out->open(temporary, nparts, specs.data())
                   : !out->open(temporary, specs[0])) {
      fail(out->geterror());
    }
    std::vector<std::byte> data;
    expected.clear();
    for (int i = 0; i < nparts; ++i) {
      const OutputPart& part = parts[static_cast<size_t>(i)];
      if (i > 0 && !out->open(temporary, part.spec, OIIO::ImageOutput::AppendSubimage)) {
        fail(out->geterror());
      }
      expected.push_back(ExpectedOf(out->spec(), format_name));
      FillFileBuffer(part, rendered[static_cast<size_t>(i)], data);
      if (!out->write_image(part.buffer, data.data())) fail(out->geterror());
    }
    if (!out->close()) fail(out->geterror());
    if (in_memory) {
      if (format_name == "dpx") NameDpxFile(encoded.buffer(), path);
      WriteNewFile(temporary, encoded.buffer().data(), encoded.buffer().size());
    }
  };
  auto check = [&](const std::string& temporary) {
    CheckReadBack(temporary, format_name, expected);
  };
  return StagedFile(path, write, check);
}

void WriteFileAtomically(const ImageBuf& buffer, const std::string& path) {
  const std::string format = OutputFormatName(path);
  WriteAtomically(
      path,
      [&](const std::string& temporary) {
        // Encoded in memory, then written with every write checked; the writer goes first.
        OIIO::Filesystem::IOVecOutput encoded;
        const auto out = CreateOutput(path);
        if (!out->set_ioproxy(&encoded) || !out->open(temporary, buffer.spec()) ||
            !buffer.write(out.get()) || !out->close()) {
          const std::string cause = out->geterror();
          throw FileError("cannot write " + temporary + ": " +
                          (cause.empty() ? buffer.geterror() : cause));
        }
        WriteNewFile(temporary, encoded.buffer().data(), encoded.buffer().size());
      },
      [&](const std::string& temporary) {
        CheckReadBack(temporary, format, {ExpectedOf(buffer.spec(), format)});
      });
}

}  // namespace tidewarp
