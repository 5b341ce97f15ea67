// The tool's TIFF encoder on random pixels, sizes, layouts, types, levels and metadata:
// whatever it writes, OpenImageIO (through libtiff) reads back to the same values.
//
// Record: U32 width (1 + w % 400), U32 height (1 + h % 200), U8 channels (1 + c % 5),
// U8 type (uint8, uint16, half, float), U8 zlib level (1 + l % 9), U8 bits (1 the buffer is
// float, 2 alpha last, 4 sRGB (an Exif directory), 8 text from the pixels' first bytes,
// 16 resolution, 32 a display window larger than the image), then the pixel bytes of the
// buffer, repeated to fill the image.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors.h"
#include "fuzz_input.h"
#include "tiff_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int width = 1 + static_cast<int>(in.U32() % 400);
  const int height = 1 + static_cast<int>(in.U32() % 200);
  const int channels = 1 + in.U8() % 5;
  static constexpr OIIO::TypeDesc::BASETYPE kTypes[] = {
      OIIO::TypeDesc::UINT8, OIIO::TypeDesc::UINT16, OIIO::TypeDesc::HALF, OIIO::TypeDesc::FLOAT};
  const OIIO::TypeDesc type = kTypes[in.U8() % 4];
  const int level = 1 + in.U8() % 9;
  const uint8_t bits = in.U8();

  OIIO::ImageSpec spec(width, height, channels, type);
  spec.attribute("compression", "zip");
  spec.attribute("tiff:zipquality", level);
  if ((bits & 2) != 0 && channels > 1) {
    spec.alpha_channel = channels - 1;
    if (type == OIIO::TypeDesc::UINT8 || type == OIIO::TypeDesc::UINT16) {
      spec.attribute("oiio:UnassociatedAlpha", 1);
    }
  }
  if ((bits & 4) != 0) spec.attribute("oiio:ColorSpace", "sRGB");
  if ((bits & 8) != 0) {
    std::string text(reinterpret_cast<const char*>(in.rest()),
                     std::min<size_t>(in.rest_size(), 40));
    for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 94);
    spec.attribute("ImageDescription", text);
  }
  if ((bits & 16) != 0) {
    spec.attribute("XResolution", 300.0f);
    spec.attribute("YResolution", 300.0f);
    spec.attribute("ResolutionUnit", "inch");
  }
  if ((bits & 32) != 0) {
    spec.full_width = width + 7;
    spec.full_height = height + 3;
  }
  const OIIO::TypeDesc buffer = (bits & 1) != 0 ? OIIO::TypeDesc::FLOAT : type;
  const OIIO::TypeDesc stored = type == OIIO::TypeDesc::HALF ? OIIO::TypeDesc::FLOAT : type;
  if (buffer != stored && buffer != OIIO::TypeDesc::FLOAT) return 0;  // half from half: not given

  const size_t values = size_t(width) * size_t(height) * size_t(channels);
  std::vector<unsigned char> pixels(values * buffer.size());
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = in.rest_size() > 0 ? in.rest()[i % in.rest_size()] : static_cast<unsigned char>(i);
  }
  if (buffer == OIIO::TypeDesc::FLOAT && stored != OIIO::TypeDesc::FLOAT) {
    // Values the conversion takes as they are: 0 to 1, no NaN.
    for (size_t i = 0; i < values; ++i) {
      uint32_t u;
      std::memcpy(&u, &pixels[4 * i], 4);
      const float f = static_cast<float>(u % 100001) / 100000.0f;
      std::memcpy(&pixels[4 * i], &f, 4);
    }
  }
  std::vector<unsigned char> expected(values * stored.size());
  if (!OIIO::convert_pixel_values(buffer, pixels.data(), stored, expected.data(),
                                  static_cast<int>(values))) {
    std::abort();
  }

  const std::string scratch = (std::filesystem::temp_directory_path() /
                               ("tiff_write_fuzzer_" + std::to_string(::getpid()) + ".tif"))
                                  .string();
  const std::optional<tidewarp::TiffPlan> plan = tidewarp::PlanTiff(spec, buffer, scratch);
  if (!plan) std::abort();  // every description made here is one the encoder takes
  std::vector<unsigned char> file;
  try {
    file = tidewarp::EncodeTiff(*plan, spec, pixels.data(), buffer);
  } catch (const tidewarp::FileError&) {
    std::abort();
  }

  OIIO::Filesystem::IOMemReader reader(file.data(), file.size());
  auto input = OIIO::ImageInput::create("tiff");
  OIIO::ImageSpec config, opened;
  config.attribute("oiio:UnassociatedAlpha", 1);
  if (!input || !input->set_ioproxy(&reader) || !input->open("x.tif", opened, config)) {
    std::abort();
  }
  std::vector<unsigned char> read(expected.size());
  if (opened.width != width || opened.height != height || opened.nchannels != channels ||
      opened.format != stored || !input->read_image(0, 0, 0, channels, stored, read.data()) ||
      read != expected) {
    std::abort();
  }
  return 0;
}
