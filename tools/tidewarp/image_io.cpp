#include "image_io.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>
#include <type_traits>
#include <vector>

#include "errors.h"
#include "input_file.h"
#include "output_file.h"

namespace tidewarp {
namespace {

namespace fs = std::filesystem;
using OIIO::ImageBuf;
using OIIO::ImageSpec;
using OIIO::TypeDesc;
namespace IBA = OIIO::ImageBufAlgo;

// A file channel value as a fraction of white: integer files span their whole range,
// float files already are fractions.
double Normalised(uint8_t v) {
  return v / 255.0;
}
double Normalised(uint16_t v) {
  return v / 65535.0;
}
double Normalised(float v) {
  return v;
}

double Clamped(double n) {
  return n > 0.0 ? (n < 1.0 ? n : 1.0) : 0.0;
}  // NaN -> 0

// A fraction of white in a channel range of `max`, rounded to nearest.
template <typename Int>
Int Quantised(double n, double max) {
  return static_cast<Int>(std::floor(Clamped(n) * max + 0.5));
}

// Host channels: 8-bit white is 255, 16-bit white is 32768, float white is 1.
template <typename Pixel>
struct HostChannel;
template <>
struct HostChannel<PF_Pixel> {
  static uint8_t From(double n) { return Quantised<uint8_t>(n, 255.0); }
  static double Fraction(uint8_t c) { return c / 255.0; }
};
template <>
struct HostChannel<PF_Pixel16> {
  static uint16_t From(double n) { return Quantised<uint16_t>(n, 32768.0); }
  static double Fraction(uint16_t c) { return c / 32768.0; }
};
template <>
struct HostChannel<PF_PixelFloat> {
  static float From(double n) { return static_cast<float>(n); }
  static double Fraction(float c) { return c; }
};

// File channels of the written file, from a fraction of white.
template <typename T>
T FileChannel(double n) {
  if constexpr (std::is_same_v<T, uint8_t>) return Quantised<uint8_t>(n, 255.0);
  if constexpr (std::is_same_v<T, uint16_t>) return Quantised<uint16_t>(n, 65535.0);
  if constexpr (std::is_same_v<T, float>) return static_cast<float>(n);
}

// Copies an RGBA buffer of file channel type T into the host image of pixel type Pixel.
template <typename T, typename Pixel>
void ToHost(const ImageBuf& rgba, headless::Image& image) {
  const int w = image.width(), h = image.height();
  std::vector<T> values(static_cast<size_t>(w) * h * 4);
  rgba.get_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 4), OIIO::BaseTypeFromC<T>::value, values.data());
  using Host = HostChannel<Pixel>;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const T* v = &values[(static_cast<size_t>(y) * w + x) * 4];
      Pixel& p = image.At<Pixel>(x, y);
      p.red = Host::From(Normalised(v[0]));
      p.green = Host::From(Normalised(v[1]));
      p.blue = Host::From(Normalised(v[2]));
      p.alpha = Host::From(Normalised(v[3]));
    }
  }
}

template <typename T, typename Pixel>
void FromHost(const headless::Image& image, ImageBuf& rgba) {
  const int w = image.width(), h = image.height();
  std::vector<T> values(static_cast<size_t>(w) * h * 4);
  using Host = HostChannel<Pixel>;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel& p = image.At<Pixel>(x, y);
      T* v = &values[(static_cast<size_t>(y) * w + x) * 4];
      v[0] = FileChannel<T>(Host::Fraction(p.red));
      v[1] = FileChannel<T>(Host::Fraction(p.green));
      v[2] = FileChannel<T>(Host::Fraction(p.blue));
      v[3] = FileChannel<T>(Host::Fraction(p.alpha));
    }
  }
  rgba.set_pixels(OIIO::ROI(0, w, 0, h, 0, 1, 0, 4), OIIO::BaseTypeFromC<T>::value, values.data());
}

// The channel type a file is read as: 8-bit and 16-bit files as they are, any other
// (half, float, other integers, mixed channels) as float.
TypeDesc ReadType(const ImageSpec& spec) {
  TypeDesc type = spec.format;
  for (const TypeDesc& channel : spec.channelformats) {
    if (channel != type) return TypeDesc::FLOAT;
  }
  return type == TypeDesc::UINT8 || type == TypeDesc::UINT16 ? type : TypeDesc::FLOAT;
}

headless::Depth DepthOf(TypeDesc type) {
  if (type == TypeDesc::UINT8) return headless::Depth::k8;
  if (type == TypeDesc::UINT16) return headless::Depth::k16;
  return headless::Depth::kFloat;
}

headless::Depth HostDepth(DepthChoice choice, TypeDesc file_type) {
  switch (choice) {
    case DepthChoice::k8:
      return headless::Depth::k8;
    case DepthChoice::k16:
      return headless::Depth::k16;
    case DepthChoice::kFloat:
      return headless::Depth::kFloat;
    case DepthChoice::kAuto:
      break;
  }
  return DepthOf(file_type);
}

TypeDesc TypeOf(headless::Depth depth) {
  switch (depth) {
    case headless::Depth::k8:
      return TypeDesc::UINT8;
    case headless::Depth::k16:
      return TypeDesc::UINT16;
    case headless::Depth::kFloat:
      break;
  }
  return TypeDesc::FLOAT;
}

void MarkAlpha(ImageBuf& rgba) {
  rgba.specmod().alpha_channel = 3;
}

ImageBuf AsFloat(const ImageBuf& buffer) {
  ImageBuf copy;
  copy.copy(buffer, TypeDesc::FLOAT);
  return copy;
}

std::string FormatFor(const std::string& path) {
  CheckOutputExtension(path);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    OIIO::geterror();  // the library's message says the same less plainly
    throw FileError("cannot write " + path + ": no image format is known for its extension");
  }
  return out->format_name();
}

// Formats whose files hold associated alpha: OpenEXR always, TIFF by convention in float.
// Every other format is written straight, as the host image holds it.
bool StoresAssociatedAlpha(const std::string& format, TypeDesc type) {
  return format == "openexr" || (format == "tiff" && type == TypeDesc::FLOAT);
}

}  // namespace

int32_t ScaledSize(int32_t size, const Fraction& scale) {
  const double den = std::max<double>(scale.den, 1.0);
  const auto scaled = static_cast<int32_t>(static_cast<double>(size) * scale.num / den + 0.5);
  return std::max<int32_t>(scaled, 1);
}

Layer ReadLayer(const std::string& path, DepthChoice depth, const Fraction& downsample_x,
                const Fraction& downsample_y, uint64_t memory_limit) {
  // Read the channels as stored: integer files that hold straight alpha stay exact.
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OpenInputFile(path, &config);
  const ImageSpec spec = in->spec();
  CheckMemoryBudget({spec}, memory_limit, path);
  const TypeDesc type = ReadType(spec);
  ImageBuf file(ImageSpec(spec.width, spec.height, spec.nchannels, type));
  if (file.localpixels() == nullptr) {
    throw FileError("cannot read input " + path + ": no memory for its pixels");
  }
  if (!in->read_image(0, 0, 0, spec.nchannels, type, file.localpixels())) {
    CheckReadComplete(*in, path);
    throw FileError("cannot read input " + path + ": the reader failed");
  }
  CheckReadComplete(*in, path);
  in->close();

  // Alpha is the channel the file says, or one named so; never a channel by its position
  // alone (the fourth of R, G, B, Z is depth).
  int alpha = spec.alpha_channel;
  for (int c = 0; c < spec.nchannels && alpha < 0; ++c) {
    const std::string& name = spec.channel_name(c);
    if (name == "A" || name == "a" || name == "Alpha" || name == "alpha") alpha = c;
  }
  std::vector<int> colour;
  for (int c = 0; c < spec.nchannels && colour.size() < 3; ++c) {
    if (c != alpha) colour.push_back(c);
  }
  if (colour.empty()) throw FileError("cannot read input " + path + ": it has no colour channel");

  const bool grey = colour.size() < 3;
  // Grey reads as equal red, green and blue; no alpha reads as opaque.
  const int order[4] = {colour[0], grey ? colour[0] : colour[1], grey ? colour[0] : colour[2],
                        alpha};
  const float fill[4] = {0.0f, 0.0f, 0.0f, 1.0f};
  const std::string names[4] = {"R", "G", "B", "A"};
  ImageBuf rgba;
  if (!IBA::channels(rgba, file, 4, order, fill, names)) {
    throw FileError("cannot read input " + path + ": " + rgba.geterror());
  }
  MarkAlpha(rgba);

  const bool associated = alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  const int32_t width = ScaledSize(spec.width, downsample_x);
  const int32_t height = ScaledSize(spec.height, downsample_y);
  if (width != spec.width || height != spec.height) {
    // Filter colour weighted by alpha, so that transparent pixels lend no colour.
    ImageBuf premultiplied = AsFloat(rgba);
    if (!associated) IBA::premult(premultiplied, premultiplied);
    rgba = IBA::resize(premultiplied, "", 0.0f, OIIO::ROI(0, width, 0, height, 0, 1, 0, 4));
    if (rgba.has_error()) throw FileError("cannot scale input " + path + ": " + rgba.geterror());
    MarkAlpha(rgba);
    IBA::unpremult(rgba, rgba);
  } else if (associated) {
    rgba = AsFloat(rgba);
    MarkAlpha(rgba);
    IBA::unpremult(rgba, rgba);
  }

  Layer layer{headless::Image(HostDepth(depth, type), width, height), spec.width, spec.height,
              alpha >= 0, grey};
  const TypeDesc held = rgba.spec().format;
  auto fill_host = [&](auto pixel) {
    using Pixel = decltype(pixel);
    if (held == TypeDesc::UINT8) {
      ToHost<uint8_t, Pixel>(rgba, layer.image);
    } else if (held == TypeDesc::UINT16) {
      ToHost<uint16_t, Pixel>(rgba, layer.image);
    } else {
      ToHost<float, Pixel>(rgba, layer.image);
    }
  };
  switch (layer.image.depth()) {
    case headless::Depth::k8:
      fill_host(PF_Pixel{});
      break;
    case headless::Depth::k16:
      fill_host(PF_Pixel16{});
      break;
    case headless::Depth::kFloat:
      fill_host(PF_PixelFloat{});
      break;
  }
  return layer;
}

void CheckOutputFormat(const std::string& path) {
  FormatFor(path);
}

void WriteImage(const headless::Image& image, const OutputChannels& channels,
                const std::string& path) {
  const std::string format = FormatFor(path);
  const TypeDesc type = TypeOf(image.depth());
  ImageSpec spec(image.width(), image.height(), 4, type);
  spec.channelnames = {"R", "G", "B", "A"};
  spec.alpha_channel = 3;
  ImageBuf rgba(spec);
  switch (image.depth()) {
    case headless::Depth::k8:
      FromHost<uint8_t, PF_Pixel>(image, rgba);
      break;
    case headless::Depth::k16:
      FromHost<uint16_t, PF_Pixel16>(image, rgba);
      break;
    case headless::Depth::kFloat:
      FromHost<float, PF_PixelFloat>(image, rgba);
      break;
  }

  const bool associated = channels.alpha && StoresAssociatedAlpha(format, type);
  if (associated) {
    rgba = AsFloat(rgba);
    MarkAlpha(rgba);
    IBA::premult(rgba, rgba);
  }
  std::vector<int> order = channels.grey ? std::vector<int>{0} : std::vector<int>{0, 1, 2};
  if (channels.alpha) order.push_back(3);
  ImageBuf out;
  if (!IBA::channels(out, rgba, static_cast<int>(order.size()), order)) {
    throw FileError("cannot write " + path + ": " + out.geterror());
  }
  if (channels.alpha) {
    out.specmod().alpha_channel = static_cast<int>(order.size()) - 1;
    if (!associated) out.specmod().attribute("oiio:UnassociatedAlpha", 1);
  }
  WriteFileAtomically(out, path);
}

void WriteFileAtomically(const ImageBuf& buffer, const std::string& path) {
  const std::string format = FormatFor(path);
  WriteAtomically(path, [&](const std::string& temporary) {
    // Encoded in memory, then written with every write checked.
    OIIO::Filesystem::IOVecOutput encoded;
    auto out = OIIO::ImageOutput::create(format);
    if (!out) throw FileError("cannot write " + temporary + ": " + OIIO::geterror());
    out->set_ioproxy(&encoded);
    if (!out->open(temporary, buffer.spec()) || !buffer.write(out.get()) || !out->close()) {
      const std::string cause = out->geterror();
      throw FileError("cannot write " + temporary + ": " +
                      (cause.empty() ? buffer.geterror() : cause));
    }
    WriteNewFile(temporary, encoded.buffer().data(), encoded.buffer().size());
  });
}

}  // namespace tidewarp
