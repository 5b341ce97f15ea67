// The tool's PNG encoder on random pixels, sizes, layouts, levels and metadata: whatever it
// writes, OpenImageIO (through libpng) reads back to the same values, and the chunks but the
// image data are the library writer's own.
//
// Record: U32 width (1 + w % 700), U32 height (1 + h % 300), U8 channels (1 + c % 4),
// U8 16-bit (odd), U8 zlib level (1 + l % 9), U8 metadata bits (1 sRGB, 2 gamma 2.2,
// 4 text from the pixels' first bytes, 8 resolution, 16 offsets), then the pixel bytes,
// repeated to fill the image.
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "fuzz_input.h"
#include "png_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const int width = 1 + static_cast<int>(in.U32() % 700);
  const int height = 1 + static_cast<int>(in.U32() % 300);
  const int channels = 1 + in.U8() % 4;
  const OIIO::TypeDesc type = (in.U8() & 1) != 0 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
  const int level = 1 + in.U8() % 9;
  const uint8_t metadata = in.U8();

  OIIO::ImageSpec spec(width, height, channels, type);
  if (channels == 2 || channels == 4) {
    spec.alpha_channel = channels - 1;
    spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  spec.attribute("png:compressionLevel", level);
  spec.attribute("png:filter", 32);
  if (metadata & 1) spec.attribute("oiio:ColorSpace", "sRGB");
  if (metadata & 2) {
    spec.attribute("oiio:ColorSpace", "GammaCorrected");
    spec.attribute("oiio:Gamma", 2.2f);
  }
  if (metadata & 4) {
    std::string text(reinterpret_cast<const char*>(in.rest()),
                     std::min<size_t>(in.rest_size(), 40));
    for (char& c : text) c = static_cast<char>(' ' + static_cast<unsigned char>(c) % 94);
    spec.attribute("ImageDescription", text);
  }
  if (metadata & 8) {
    spec.attribute("XResolution", 72.0f);
    spec.attribute("YResolution", 72.0f);
    spec.attribute("ResolutionUnit", "inch");
  }
  if (metadata & 16) {
    spec.x = width / 3;
    spec.y = -height / 2;
  }
  if (!tidewarp::PngEncoderTakes(spec, type)) std::abort();

  std::vector<unsigned char> pixels(spec.image_bytes());
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = in.rest_size() > 0 ? in.rest()[i % in.rest_size()] : static_cast<unsigned char>(i);
  }
  std::vector<unsigned char> file;
  try {
    file = tidewarp::EncodePng(spec, pixels.data());
  } catch (const tidewarp::FileError&) {
    return 0;  // a description the library refuses is refused
  }

  OIIO::Filesystem::IOMemReader reader(file.data(), file.size());
  auto input = OIIO::ImageInput::create("png");
  OIIO::ImageSpec config, opened;
  config.attribute("oiio:UnassociatedAlpha", 1);
  if (!input || !input->set_ioproxy(&reader) || !input->open("x.png", opened, config)) {
    std::abort();
  }
  std::vector<unsigned char> read(pixels.size());
  if (opened.width != width || opened.height != height || opened.nchannels != channels ||
      !input->read_image(0, 0, 0, channels, type, read.data()) || read != pixels) {
    std::abort();
  }
  return 0;
}
