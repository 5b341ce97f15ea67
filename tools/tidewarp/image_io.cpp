#include "image_io.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>

#include "errors.h"
#include "input_file.h"
#include "output_file.h"
#include "png_writer.h"

namespace tidewarp {
namespace {

namespace fs = std::filesystem;
using OIIO::ImageBuf;
using OIIO::ImageSpec;
using OIIO::TypeDesc;
namespace IBA = OIIO::ImageBufAlgo;

// ---------------------------------------------------------------------------------------
// Channel values.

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

// Depth channels are distances, never multiplied by alpha, also in files that store
// associated alpha (the convention OpenImageIO's premult and unpremult follow).
bool IsDepth(const std::string& name) {
  const auto dot = name.rfind('.');
  const std::string last = dot == std::string::npos ? name : name.substr(dot + 1);
  return last == "Z" || last == "Zback";
}

// For every channel of `spec`: whether the file holds it multiplied by alpha.
std::vector<char> Premultiplied(const ImageSpec& spec, int alpha, bool associated) {
  std::vector<char> flags(static_cast<size_t>(spec.nchannels), 0);
  if (!associated || alpha < 0) return flags;
  for (int c = 0; c < spec.nchannels; ++c) {
    flags[static_cast<size_t>(c)] = c != alpha && !IsDepth(spec.channel_name(c));
  }
  return flags;
}

// ---------------------------------------------------------------------------------------
// Reading.

// File name extensions of movie containers: the tool reads stills and numbered sequences.
bool IsMovieName(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr const char* kMovies[] = {".avi",  ".mov", ".qt",   ".mp4", ".m4v", ".mkv",
                                            ".webm", ".mpg", ".mpeg", ".3gp", ".3g2", ".mj2",
                                            ".flv",  ".wmv", ".ogv",  ".mxf", ".ts",  ".m2ts"};
  return std::find(std::begin(kMovies), std::end(kMovies), ext) != std::end(kMovies);
}

[[noreturn]] void RefuseMovie(const std::string& path, const std::string& what) {
  throw FileError("cannot read input " + path + ": it is a movie (" + what +
                  "), and tidewarp reads still images and numbered sequences of them; extract "
                  "its frames first (such as `ffmpeg -i " +
                  path +
                  " frame_%04d.png`), or run the effect inside ffmpeg or MLT as the frei0r "
                  "module qz_tidewarp.so");
}

// The one place inputs are opened: a movie is refused by its name before anything reads
// it, and what is left must pass the checks of OpenInputFile.
std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path) {
  if (IsMovieName(path)) RefuseMovie(path, fs::path(path).extension().string().substr(1));
  ImageSpec config;
  // Read the channels as stored: integer files that hold straight alpha stay exact.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OpenInputFile(path, &config);
  if (in->spec().get_int_attribute("oiio:Movie", 0) != 0) {
    RefuseMovie(path, std::string(in->format_name()) + " with several frames");
  }
  return in;
}

// The specs of every subimage, as the headers give them.
std::vector<ImageSpec> SubimageSpecs(OIIO::ImageInput& in, const std::string& path) {
  std::vector<ImageSpec> specs;
  for (int s = 0; in.seek_subimage(s, 0); ++s) specs.push_back(in.spec());
  // The seek past the last subimage leaves a message that is no error; left in place, the
  // check after the first read would take it for one.
  (void)in.geterror();
  if (specs.empty()) throw FileError("cannot read input " + path + ": it holds no image");
  return specs;
}

// Throws FileError unless every subimage is a flat image with pixels in both windows.
void CheckFlat(const std::vector<ImageSpec>& specs, const std::string& path) {
  for (size_t s = 0; s < specs.size(); ++s) {
    const ImageSpec& spec = specs[s];
    if (spec.deep || spec.width <= 0 || spec.height <= 0 || spec.nchannels < 1 || spec.depth > 1 ||
        spec.full_width <= 0 || spec.full_height <= 0) {
      throw FileError("cannot read input " + path + ": part " + std::to_string(s) +
                      " is not a flat image with pixels");
    }
    // The windows' corners and the data window's offset in the display window are
    // pixel coordinates of the layer: int32, as the host's are.
    const auto fits = [](int64_t v) {
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    const int64_t dx = int64_t{spec.x} - spec.full_x, dy = int64_t{spec.y} - spec.full_y;
    if (!fits(dx) || !fits(dy) || !fits(dx + spec.width) || !fits(dy + spec.height) ||
        !fits(int64_t{spec.x} + spec.width) || !fits(int64_t{spec.y} + spec.height) ||
        !fits(int64_t{spec.full_x} + spec.full_width) ||
        !fits(int64_t{spec.full_y} + spec.full_height)) {
      throw FileError("cannot read input " + path + ": part " + std::to_string(s) +
                      " has windows beyond the range of pixel coordinates");
    }
  }
}

// The channel type a part is read as: 8-bit and 16-bit files as they are, any other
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

int FindChannel(const ImageSpec& spec, const char* name) {
  for (int c = 0; c < spec.nchannels; ++c) {
    if (spec.channel_name(c) == name) return c;
  }
  return -1;
}

// The alpha channel and the groups of three: red, green and blue when the part has them,
// else a grey channel Y, else its first channels; then every other channel in file order.
void ChooseChannels(const ImageSpec& spec, int& alpha, std::vector<ChannelGroup>& groups) {
  // Alpha is the channel the file says, or one named so; never a channel by its position
  // alone (the fourth of R, G, B, Z is depth).
  alpha = spec.alpha_channel;
  if (alpha < 0 || alpha >= spec.nchannels) alpha = -1;
  for (const char* name : {"A", "a", "Alpha", "alpha"}) {
    if (alpha < 0) alpha = FindChannel(spec, name);
  }
  std::vector<int> colour;
  const int r = FindChannel(spec, "R"), g = FindChannel(spec, "G"), b = FindChannel(spec, "B");
  const int y = FindChannel(spec, "Y");
  if (r >= 0 && g >= 0 && b >= 0) {
    colour = {r, g, b};
  } else if (y >= 0) {
    colour = {y};
  } else {
    for (int c = 0; c < spec.nchannels && colour.size() < 3; ++c) {
      if (c != alpha) colour.push_back(c);
    }
  }
  std::vector<int> rest;
  for (int c = 0; c < spec.nchannels; ++c) {
    if (c != alpha && std::find(colour.begin(), colour.end(), c) == colour.end()) {
      rest.push_back(c);
    }
  }
  groups.clear();
  auto add = [&groups](const std::vector<int>& channels, size_t from) {
    ChannelGroup group{-1, -1, -1};
    for (size_t i = 0; i < 3 && from + i < channels.size(); ++i) group[i] = channels[from + i];
    groups.push_back(group);
  };
  if (!colour.empty()) add(colour, 0);
  for (size_t i = 0; i < rest.size(); i += 3) add(rest, i);
}

// What the memory budget weighs for each subimage: the layer is the display window, so
// a small data window in a huge display window costs the display window (and a data
// window larger than the display window costs its own size); every group of channels
// after the first is one more pair of host images.
std::vector<ImageSpec> BudgetSpecs(const std::vector<ImageSpec>& specs) {
  std::vector<ImageSpec> weighed;
  for (const ImageSpec& spec : specs) {
    ImageSpec layer = spec;
    layer.width = std::max(spec.width, spec.full_width);
    layer.height = std::max(spec.height, spec.full_height);
    int alpha = -1;
    std::vector<ChannelGroup> groups;
    ChooseChannels(spec, alpha, groups);
    for (size_t g = 0; g < std::max<size_t>(groups.size(), 1); ++g) weighed.push_back(layer);
  }
  return weighed;
}

// File pixels of a part: interleaved channels in file order, over a window given in layer
// coordinates at the render resolution.
struct Source {
  const std::byte* data = nullptr;
  int nchannels = 0;
  int x = 0, y = 0, width = 0, height = 0;
  int alpha = -1;
  const std::vector<char>* premultiplied = nullptr;
};

// One pass from file values of type T to the host image: the group's channels, divided by
// alpha where the file stores them multiplied, transparent outside the source's window.
// A group of one channel is spread to red, green and blue.
template <typename T, typename Pixel>
int64_t ToHost(const Source& s, const ChannelGroup& group, headless::Image& image) {
  using Host = HostChannel<Pixel>;
  const T* base = reinterpret_cast<const T*>(s.data);
  const std::vector<char>& premult = *s.premultiplied;
  int64_t lost = 0;
  for (int y = 0; y < image.height(); ++y) {
    Pixel* row = &image.At<Pixel>(0, y);
    const int sy = y - s.y;
    for (int x = 0; x < image.width(); ++x) {
      const int sx = x - s.x;
      Pixel& p = row[x];
      if (sy < 0 || sy >= s.height || sx < 0 || sx >= s.width) {
        p = Pixel{};
        continue;
      }
      const T* v = base + (static_cast<size_t>(sy) * s.width + sx) * s.nchannels;
      const double a = s.alpha >= 0 ? Normalised(v[s.alpha]) : 1.0;
      bool glow = false;
      auto channel = [&](int c) -> double {
        if (c < 0) return 0.0;
        const double n = Normalised(v[c]);
        if (!premult[static_cast<size_t>(c)]) return n;
        if (a > 0.0) return n / a;
        glow = glow || n != 0.0;
        return 0.0;
      };
      const double red = channel(group[0]);
      p.red = Host::From(red);
      p.green = group[1] < 0 ? p.red : Host::From(channel(group[1]));
      p.blue = group[1] < 0 ? p.red : Host::From(channel(group[2]));
      p.alpha = Host::From(a);
      lost += glow;
    }
  }
  return lost;
}

template <typename T>
int64_t ToHostAnyDepth(const Source& s, const ChannelGroup& group, headless::Image& image) {
  switch (image.depth()) {
    case headless::Depth::k8:
      return ToHost<T, PF_Pixel>(s, group, image);
    case headless::Depth::k16:
      return ToHost<T, PF_Pixel16>(s, group, image);
    case headless::Depth::kFloat:
      break;
  }
  return ToHost<T, PF_PixelFloat>(s, group, image);
}

int64_t FillLayer(const Source& s, TypeDesc type, const ChannelGroup& group,
                  headless::Image& image) {
  if (type == TypeDesc::UINT8) return ToHostAnyDepth<uint8_t>(s, group, image);
  if (type == TypeDesc::UINT16) return ToHostAnyDepth<uint16_t>(s, group, image);
  return ToHostAnyDepth<float>(s, group, image);
}

// For a render at a lower resolution: the display window at full resolution in float, every
// channel but alpha multiplied by alpha so that transparent pixels lend nothing to their
// neighbours, scaled to `width` by `height` by OpenImageIO's resize.
template <typename T>
ImageBuf ScaledDisplayWindow(const Source& s, int full_width, int full_height, int width,
                             int height, const std::string& path, int64_t& lost_glow) {
  ImageBuf full(ImageSpec(full_width, full_height, s.nchannels, TypeDesc::FLOAT));
  float* out = static_cast<float*>(full.localpixels());
  if (out == nullptr) throw FileError("cannot scale input " + path + ": no memory for its pixels");
  IBA::zero(full);
  const T* base = reinterpret_cast<const T*>(s.data);
  const std::vector<char>& premult = *s.premultiplied;
  for (int sy = std::max(0, -s.y); sy < s.height && s.y + sy < full_height; ++sy) {
    for (int sx = std::max(0, -s.x); sx < s.width && s.x + sx < full_width; ++sx) {
      const T* v = base + (static_cast<size_t>(sy) * s.width + sx) * s.nchannels;
      float* o = out + (static_cast<size_t>(s.y + sy) * full_width + s.x + sx) * s.nchannels;
      const double a = s.alpha >= 0 ? Normalised(v[s.alpha]) : 1.0;
      bool glow = false;
      for (int c = 0; c < s.nchannels; ++c) {
        const double n = Normalised(v[c]);
        const bool times_alpha = c != s.alpha && !premult[static_cast<size_t>(c)];
        // Light without coverage is lost here as at full resolution.
        const bool lost = a <= 0.0 && premult[static_cast<size_t>(c)];
        glow = glow || (lost && n != 0.0);
        o[c] = static_cast<float>(times_alpha ? n * a : lost ? 0.0 : n);
      }
      lost_glow += glow;
    }
  }
  ImageBuf scaled =
      IBA::resize(full, "", 0.0f, OIIO::ROI(0, width, 0, height, 0, 1, 0, s.nchannels));
  if (scaled.has_error()) throw FileError("cannot scale input " + path + ": " + scaled.geterror());
  return scaled;
}

InputPart ReadPart(OIIO::ImageInput& in, int subimage, const ImageSpec& spec, DepthChoice depth,
                   const Fraction& dx, const Fraction& dy, const std::string& path) {
  InputPart part;
  part.spec = spec;
  ChooseChannels(spec, part.alpha, part.groups);
  if (part.groups.empty()) {
    throw FileError("cannot read input " + path + ": it has no channel besides alpha");
  }
  part.associated = part.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  const std::vector<char> premultiplied = Premultiplied(spec, part.alpha, part.associated);

  const TypeDesc type = ReadType(spec);
  std::vector<std::byte> pixels;
  try {
    pixels.resize(spec.image_pixels() * spec.nchannels * type.size());
  } catch (const std::bad_alloc&) {
    throw FileError("cannot read input " + path + ": no memory for its pixels");
  }
  if (!in.read_image(subimage, 0, 0, spec.nchannels, type, pixels.data())) {
    CheckReadComplete(in, path);
    throw FileError("cannot read input " + path + ": the reader failed");
  }
  CheckReadComplete(in, path);
  // The layer is the display window; the data window lies in it at its offset.
  Source source{pixels.data(), spec.nchannels, spec.x - spec.full_x, spec.y - spec.full_y,
                spec.width,    spec.height,    part.alpha,           &premultiplied};
  part.full_width = spec.full_width;
  part.full_height = spec.full_height;
  const int32_t width = ScaledSize(spec.full_width, dx);
  const int32_t height = ScaledSize(spec.full_height, dy);
  const headless::Depth host_depth = HostDepth(depth, type);

  ImageBuf scaled;
  std::vector<char> all_premultiplied;
  TypeDesc held = type;
  if (width != spec.full_width || height != spec.full_height) {
    if (type == TypeDesc::UINT8) {
      scaled = ScaledDisplayWindow<uint8_t>(source, spec.full_width, spec.full_height, width,
                                            height, path, part.lost_glow);
    } else if (type == TypeDesc::UINT16) {
      scaled = ScaledDisplayWindow<uint16_t>(source, spec.full_width, spec.full_height, width,
                                             height, path, part.lost_glow);
    } else {
      scaled = ScaledDisplayWindow<float>(source, spec.full_width, spec.full_height, width, height,
                                          path, part.lost_glow);
    }
    for (int c = 0; c < spec.nchannels; ++c) all_premultiplied.push_back(c != part.alpha);
    source = Source{static_cast<const std::byte*>(scaled.localpixels()),
                    spec.nchannels,
                    0,
                    0,
                    width,
                    height,
                    part.alpha,
                    &all_premultiplied};
    held = TypeDesc::FLOAT;
  }
  for (size_t g = 0; g < part.groups.size(); ++g) {
    part.layers.emplace_back(host_depth, width, height);
    const int64_t lost = FillLayer(source, held, part.groups[g], part.layers.back());
    if (g == 0 && !scaled.initialized()) part.lost_glow = lost;
  }
  return part;
}

// ---------------------------------------------------------------------------------------
// Writing.

std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path) {
  CheckOutputExtension(path);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    OIIO::geterror();  // the library's message says the same less plainly
    throw FileError("cannot write " + path + ": no image format is known for its extension");
  }
  return out;
}

// The data type `format` stores for a wanted one: what it holds, else the nearest it does
// that keeps the values (PNG's deepest is 16 bits).
TypeDesc StoredType(const std::string& format, TypeDesc wanted) {
  if (format == "png") return wanted == TypeDesc::UINT8 ? wanted : TypeDesc(TypeDesc::UINT16);
  if (format == "jpeg") return TypeDesc::UINT8;
  if (format == "openexr") {
    if (wanted == TypeDesc::HALF || wanted == TypeDesc::FLOAT || wanted == TypeDesc::UINT32) {
      return wanted;
    }
    return wanted == TypeDesc::UINT8 ? TypeDesc(TypeDesc::HALF) : TypeDesc(TypeDesc::FLOAT);
  }
  return wanted;
}

TypeDesc DepthType(DepthChoice depth) {
  switch (depth) {
    case DepthChoice::k8:
      return TypeDesc::UINT8;
    case DepthChoice::k16:
      return TypeDesc::UINT16;
    case DepthChoice::kFloat:
    case DepthChoice::kAuto:
      break;
  }
  return TypeDesc::FLOAT;
}

// Formats whose files hold associated alpha: OpenEXR always, TIFF by convention in float.
bool StoresAssociatedAlpha(const std::string& format, TypeDesc type) {
  return format == "openexr" ||
         (format == "tiff" && (type == TypeDesc::FLOAT || type == TypeDesc::HALF));
}

// Attributes that describe how the input was stored or laid out rather than the image; the
// writer sets its own.
bool IsLayoutAttribute(const std::string& name) {
  static constexpr const char* kLayout[] = {"oiio:BitsPerSample",
                                            "oiio:UnassociatedAlpha",
                                            "oiio:subimages",
                                            "oiio:Movie",
                                            "openexr:chunkCount",
                                            "tiff:Compression",
                                            "tiff:RowsPerStrip",
                                            "compression",
                                            "CompressionQuality",
                                            "png:compressionLevel",
                                            "tiff:PhotometricInterpretation"};
  return std::find(std::begin(kLayout), std::end(kLayout), name) != std::end(kLayout);
}

// The quality a baseline JPEG was written with, estimated from its luminance quantisation
// table against the standard table as libjpeg scales it; 0 when there is none to read.
int JpegQuality(const std::string& path) {
  static constexpr int kLuminance[64] = {
      16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
      26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
      56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
      95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // kLuminance is in zigzag order, as the file stores its table.
  // The input is opened again by name here: like OpenInputFile, never so that a pipe or a
  // device put in its place could hold the tool.
  std::vector<unsigned char> head(65536);
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st {};
  const ssize_t got =
      ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::pread(fd, head.data(), head.size(), 0) : -1;
  ::close(fd);
  head.resize(got > 0 ? static_cast<size_t>(got) : 0);
  size_t i = 2;
  while (i + 4 <= head.size() && head[i] == 0xFF) {
    const int marker = head[i + 1];
    const size_t length = (static_cast<size_t>(head[i + 2]) << 8) | head[i + 3];
    if (marker == 0xDA || length < 2) break;  // the scan: no table before it
    if (marker == 0xDB && i + 4 + 65 <= head.size() && length >= 67 && (head[i + 4] >> 4) == 0) {
      const unsigned char* table = &head[i + 5];
      int best = 0;
      long best_error = -1;
      for (int q = 1; q <= 100; ++q) {
        const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long error = 0;
        for (int k = 0; k < 64; ++k) {
          const long expected = std::clamp((kLuminance[k] * scale + 50) / 100, 1L, 255L);
          error += std::labs(expected - table[k]);
        }
        if (best_error < 0 || error <= best_error) {
          best = q;
          best_error = error;
        }
      }
      return best;
    }
    i += 2 + length;
  }
  return 0;
}

// Which rows and columns of a rendered part hold anything but zeros, within `rect`.
template <typename Pixel>
void GrowToContent(const headless::Image& image, const PF_LRect& rect, PF_LRect& box) {
  for (int y = 0; y < image.height(); ++y) {
    const Pixel* row = &image.At<Pixel>(0, y);
    for (int x = 0; x < image.width(); ++x) {
      const Pixel& p = row[x];
      if (p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0) continue;
      box.left = std::min(box.left, rect.left + x);
      box.top = std::min(box.top, rect.top + y);
      box.right = std::max(box.right, rect.left + x + 1);
      box.bottom = std::max(box.bottom, rect.top + y + 1);
    }
  }
}

void GrowToContentAnyDepth(const headless::Image& image, const PF_LRect& rect, PF_LRect& box) {
  switch (image.depth()) {
    case headless::Depth::k8:
      return GrowToContent<PF_Pixel>(image, rect, box);
    case headless::Depth::k16:
      return GrowToContent<PF_Pixel16>(image, rect, box);
    case headless::Depth::kFloat:
      return GrowToContent<PF_PixelFloat>(image, rect, box);
  }
}

// How one subimage of the output is written: its spec and where its host images go.
struct OutputPart {
  ImageSpec spec;
  PF_LRect window{0, 0, 0, 0};  // the data window in layer coordinates at the render resolution
  std::vector<ChannelGroup> groups;
  int alpha = -1;
  std::vector<char> premultiply;  // per output channel
  TypeDesc buffer = TypeDesc::FLOAT;
};

// One pass from the host images of a part to the interleaved values of type T of its data
// window, multiplied by alpha where the file stores them so.
template <typename T, typename Pixel>
void FromHost(const OutputPart& part, const RenderedPart& rendered, std::vector<std::byte>& data) {
  using Host = HostChannel<Pixel>;
  const int width = part.window.right - part.window.left;
  const int height = part.window.bottom - part.window.top;
  const int n = part.spec.nchannels;
  data.assign(static_cast<size_t>(width) * height * n * sizeof(T), std::byte{0});
  T* out = reinterpret_cast<T*>(data.data());
  const int x0 = part.window.left - rendered.rect.left;
  const int y0 = part.window.top - rendered.rect.top;
  const bool straight = std::none_of(part.premultiply.begin(), part.premultiply.end(),
                                     [](auto premultiply) { return premultiply != 0; });
  for (size_t g = 0; g < part.groups.size(); ++g) {
    const ChannelGroup& group = part.groups[g];
    const headless::Image& image = rendered.groups[g];
    if constexpr (std::is_same_v<T, uint8_t> && std::is_same_v<Pixel, PF_Pixel>) {
      // 8-bit host values are the file's values: copied, without the round trip through
      // fractions that would give the same bytes at several times the cost.
      if (straight) {
        const int alpha = g == 0 ? part.alpha : -1;
        for (int y = 0; y < height; ++y) {
          const PF_Pixel* row = &image.At<PF_Pixel>(x0, y0 + y);
          uint8_t* o = out + static_cast<size_t>(y) * width * n;
          for (int x = 0; x < width; ++x, o += n) {
            const PF_Pixel& p = row[x];
            if (group[0] >= 0) o[group[0]] = p.red;
            if (group[1] >= 0) o[group[1]] = p.green;
            if (group[2] >= 0) o[group[2]] = p.blue;
            if (alpha >= 0) o[alpha] = p.alpha;
          }
        }
        continue;
      }
    }
    for (int y = 0; y < height; ++y) {
      const Pixel* row = &image.At<Pixel>(x0, y0 + y);
      T* o = out + static_cast<size_t>(y) * width * n;
      for (int x = 0; x < width; ++x, o += n) {
        const Pixel& p = row[x];
        const double a = Host::Fraction(p.alpha);
        auto put = [&](int c, double value) {
          if (c < 0) return;
          o[c] = FileChannel<T>(part.premultiply[static_cast<size_t>(c)] ? value * a : value);
        };
        put(group[0], Host::Fraction(p.red));
        put(group[1], Host::Fraction(p.green));
        put(group[2], Host::Fraction(p.blue));
        if (g == 0 && part.alpha >= 0) o[part.alpha] = FileChannel<T>(a);
      }
    }
  }
}

template <typename T>
void FromHostAnyDepth(const OutputPart& part, const RenderedPart& rendered,
                      std::vector<std::byte>& data) {
  switch (rendered.groups.front().depth()) {
    case headless::Depth::k8:
      return FromHost<T, PF_Pixel>(part, rendered, data);
    case headless::Depth::k16:
      return FromHost<T, PF_Pixel16>(part, rendered, data);
    case headless::Depth::kFloat:
      return FromHost<T, PF_PixelFloat>(part, rendered, data);
  }
}

PF_LRect Intersection(const PF_LRect& a, const PF_LRect& b) {
  return PF_LRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
}

bool Empty(const PF_LRect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

int32_t ScaledOrigin(int32_t origin, const Fraction& scale) {
  return static_cast<int32_t>(
      std::lround(static_cast<double>(origin) * scale.num / std::max<double>(scale.den, 1.0)));
}

OutputPart PlanOutputPart(const InputFrame& input, const InputPart& in,
                          const RenderedPart& rendered, const OutputSettings& settings,
                          const OIIO::ImageOutput& out) {
  const std::string format = out.format_name();
  const ImageSpec& from = in.spec;
  OutputPart part;
  part.groups = in.groups;
  part.alpha = in.alpha;
  ImageSpec spec = from;  // the attributes, names and formats as the input holds them

  std::vector<TypeDesc> types;
  for (int c = 0; c < from.nchannels; ++c) {
    const TypeDesc own = from.channelformat(c);
    types.push_back(
        StoredType(format, settings.depth == DepthChoice::kAuto ? own : DepthType(settings.depth)));
  }
  if (part.alpha < 0 && settings.add_alpha) {
    part.alpha = from.nchannels;
    spec.channelnames.push_back("A");
    types.push_back(types.front());
  }
  spec.nchannels = static_cast<int>(spec.channelnames.size());
  spec.alpha_channel = part.alpha;
  spec.format = types.front();
  spec.channelformats.clear();
  if (std::any_of(types.begin(), types.end(), [&](TypeDesc t) { return t != types.front(); })) {
    spec.channelformats = types;
  }

  for (auto it = spec.extra_attribs.begin(); it != spec.extra_attribs.end();) {
    it = IsLayoutAttribute(it->name().string()) ? spec.extra_attribs.erase(it) : it + 1;
  }
  if (format == input.format) {
    const std::string compression = from.get_string_attribute("compression");
    if (!compression.empty()) spec.attribute("compression", compression);
  }
  if (format == "png") spec.attribute("compression", "zip:" + std::to_string(kZipLevel));
  if (format == "jpeg" && input.format == "jpeg") {
    const int quality = JpegQuality(input.path);
    if (quality > 0) spec.attribute("CompressionQuality", quality);
  }
  if (settings.compression) spec.attribute("compression", *settings.compression);
  // The PNG and TIFF writers take their zlib level from attributes of their own, not from
  // "zip:N"; a TIFF whose input named no compression gets zip.
  if (format == "tiff" && spec.get_string_attribute("compression").empty()) {
    spec.attribute("compression", "zip");
  }
  const std::string compression = spec.get_string_attribute("compression");
  if ((format == "png" || format == "tiff") && compression.rfind("zip", 0) == 0) {
    const size_t colon = compression.find(':');
    const int level =
        colon != std::string::npos ? std::atoi(compression.c_str() + colon + 1) : kZipLevel;
    spec.attribute(format == "png" ? "png:compressionLevel" : "tiff:zipquality",
                   std::clamp(level, 1, 9));
  }
  if (format == "png") spec.attribute("png:filter", kPngFilter);
  if (settings.quality) spec.attribute("CompressionQuality", *settings.quality);
  if (format != input.format) spec.tile_width = spec.tile_height = spec.tile_depth = 0;

  const bool associated = part.alpha >= 0 && StoresAssociatedAlpha(format, types.front());
  part.premultiply.assign(static_cast<size_t>(spec.nchannels), 0);
  for (int c = 0; c < spec.nchannels && associated; ++c) {
    part.premultiply[static_cast<size_t>(c)] = c != part.alpha && !IsDepth(spec.channel_name(c));
  }
  if (part.alpha >= 0 && !associated) spec.attribute("oiio:UnassociatedAlpha", 1);

  // Windows: the layer is the display window at the render resolution.
  const int32_t width = in.layers.front().width(), height = in.layers.front().height();
  const PF_LRect layer{0, 0, width, height};
  const int32_t origin_x =
      width == from.full_width
          ? from.full_x
          : ScaledOrigin(from.full_x, {width, static_cast<uint32_t>(from.full_width)});
  const int32_t origin_y =
      height == from.full_height
          ? from.full_y
          : ScaledOrigin(from.full_y, {height, static_cast<uint32_t>(from.full_height)});
  PF_LRect window = rendered.rect;
  if (out.supports("displaywindow")) {
    if (!settings.region) {
      // The input's data window, grown to every pixel the render made non-empty.
      const double sx = static_cast<double>(width) / from.full_width;
      const double sy = static_cast<double>(height) / from.full_height;
      PF_LRect box = Intersection(
          layer,
          PF_LRect{static_cast<int32_t>(std::floor((from.x - from.full_x) * sx)),
                   static_cast<int32_t>(std::floor((from.y - from.full_y) * sy)),
                   static_cast<int32_t>(std::ceil((from.x - from.full_x + from.width) * sx)),
                   static_cast<int32_t>(std::ceil((from.y - from.full_y + from.height) * sy))});
      if (Empty(box)) box = PF_LRect{width, height, 0, 0};
      for (const headless::Image& image : rendered.groups) {
        GrowToContentAnyDepth(image, rendered.rect, box);
      }
      window = Empty(box) ? PF_LRect{0, 0, 1, 1} : box;
    }
    spec.full_x = origin_x;
    spec.full_y = origin_y;
    spec.full_width = width;
    spec.full_height = height;
    spec.x = origin_x + window.left;
    spec.y = origin_y + window.top;
  } else if (out.supports("origin") && settings.region) {
    // The position of the part in the layer, in the file's position tags.
    spec.full_x = spec.full_y = 0;
    spec.full_width = width;
    spec.full_height = height;
    spec.x = window.left;
    spec.y = window.top;
  } else {
    spec.x = spec.y = spec.full_x = spec.full_y = 0;
    spec.full_width = window.right - window.left;
    spec.full_height = window.bottom - window.top;
  }
  spec.width = window.right - window.left;
  spec.height = window.bottom - window.top;
  spec.z = spec.full_z = 0;
  spec.depth = spec.full_depth = 1;
  part.window = window;

  const headless::Depth depth = rendered.groups.front().depth();
  const bool all8 =
      std::all_of(types.begin(), types.end(), [](TypeDesc t) { return t == TypeDesc::UINT8; });
  const bool all16 =
      std::all_of(types.begin(), types.end(), [](TypeDesc t) { return t == TypeDesc::UINT16; });
  part.buffer = depth == headless::Depth::k8 && all8     ? TypeDesc::UINT8
                : depth == headless::Depth::k16 && all16 ? TypeDesc::UINT16
                                                         : TypeDesc::FLOAT;
  part.spec = spec;
  return part;
}

}  // namespace

int32_t ScaledSize(int32_t size, const Fraction& scale) {
  const double den = std::max<double>(scale.den, 1.0);
  const auto scaled = static_cast<int32_t>(static_cast<double>(size) * scale.num / den + 0.5);
  return std::max<int32_t>(scaled, 1);
}

InputFrame ReadFrame(const std::string& path, DepthChoice depth, const Fraction& downsample_x,
                     const Fraction& downsample_y, uint64_t memory_limit) {
  auto in = OpenInput(path);
  InputFrame frame;
  frame.path = path;
  frame.format = in->format_name();
  const std::vector<ImageSpec> specs = SubimageSpecs(*in, path);
  CheckMemoryBudget(BudgetSpecs(specs), memory_limit, path);
  CheckFlat(specs, path);
  for (size_t s = 0; s < specs.size(); ++s) {
    frame.parts.push_back(
        ReadPart(*in, static_cast<int>(s), specs[s], depth, downsample_x, downsample_y, path));
  }
  in->close();
  return frame;
}

void CheckInput(const std::string& path) {
  OpenInput(path)->close();
}

void CheckOutputPath(const std::string& path) {
  CreateOutput(path);
  const fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) return;
  // The system's cause, and the folder it is about.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int e = errno;
    throw FileError("cannot write " + path + ": " + std::strerror(e) + " (the folder " +
                    folder.string() + (e == ENOENT ? " does not exist)" : ")"));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw FileError("cannot write " + path + ": " + std::strerror(ENOTDIR) + " (the folder " +
                    folder.string() + " is not a folder)");
  }
}

void WriteFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                const OutputSettings& settings, const std::string& path) {
  StageFrame(input, rendered, settings, path).Commit();
}

StagedFile StageFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                      const OutputSettings& settings, const std::string& path) {
  const int nparts = static_cast<int>(input.parts.size());
  std::vector<OutputPart> parts;
  std::vector<ImageSpec> specs;
  bool png = false;
  {
    // What the format holds, asked of a writer that writes nothing.
    const auto format = CreateOutput(path);
    png = std::string(format->format_name()) == "png";
    if (nparts > 1 && !format->supports("multiimage")) {
      throw FileError("cannot write " + path + ": " + input.path + " has " +
                      std::to_string(nparts) + " parts and the " + format->format_name() +
                      " format holds one image; write to OpenEXR or TIFF");
    }
    for (int i = 0; i < nparts; ++i) {
      parts.push_back(PlanOutputPart(input, input.parts[static_cast<size_t>(i)],
                                     rendered[static_cast<size_t>(i)], settings, *format));
      specs.push_back(parts.back().spec);
    }
  }
  const bool own_png = png && nparts == 1 && PngEncoderTakes(parts[0].spec, parts[0].buffer);
  auto write = [&](const std::string& temporary) {
    if (own_png) {
      std::vector<std::byte> data;
      if (parts[0].buffer == TypeDesc::UINT8) {
        FromHostAnyDepth<uint8_t>(parts[0], rendered[0], data);
      } else {
        FromHostAnyDepth<uint16_t>(parts[0], rendered[0], data);
      }
      const std::vector<unsigned char> png = EncodePng(parts[0].spec, data.data());
      WriteNewFile(temporary, png.data(), png.size());
      struct stat old {};
      if (::stat(path.c_str(), &old) == 0) ::chmod(temporary.c_str(), old.st_mode & 07777);
      return;
    }
    // One part is encoded in memory and then written with every write checked. OpenEXR's
    // multi-part writer ignores an in-memory target, so several parts are written to the
    // temporary by name (its writers report every failed write themselves). The writer is
    // made after the memory it encodes into, so that it is gone first, on every way out,
    // and before the staged file removes the temporary.
    OIIO::Filesystem::IOVecOutput encoded;
    const auto out = CreateOutput(path);
    // Told about the temporary; the staged file tells it about the output.
    auto fail = [&](const std::string& why) {
      throw FileError("cannot write " + temporary + ": " + why);
    };
    if (nparts == 1 && !out->set_ioproxy(&encoded)) {
      fail(std::string("the ") + out->format_name() + " writer cannot encode into memory");
    }
    if (nparts > 1 ? !out->open(temporary, nparts, specs.data())
                   : !out->open(temporary, specs[0])) {
      fail(out->geterror());
    }
    std::vector<std::byte> data;
    for (int i = 0; i < nparts; ++i) {
      const OutputPart& part = parts[static_cast<size_t>(i)];
      if (i > 0 && !out->open(temporary, part.spec, OIIO::ImageOutput::AppendSubimage)) {
        fail(out->geterror());
      }
      if (part.buffer == TypeDesc::UINT8) {
        FromHostAnyDepth<uint8_t>(part, rendered[static_cast<size_t>(i)], data);
      } else if (part.buffer == TypeDesc::UINT16) {
        FromHostAnyDepth<uint16_t>(part, rendered[static_cast<size_t>(i)], data);
      } else {
        FromHostAnyDepth<float>(part, rendered[static_cast<size_t>(i)], data);
      }
      if (!out->write_image(part.buffer, data.data())) fail(out->geterror());
    }
    if (!out->close()) fail(out->geterror());
    if (nparts == 1) WriteNewFile(temporary, encoded.buffer().data(), encoded.buffer().size());
    // A replaced file keeps its permissions.
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0) ::chmod(temporary.c_str(), old.st_mode & 07777);
  };
  return StagedFile(path, write);
}

void WriteFileAtomically(const ImageBuf& buffer, const std::string& path) {
  CreateOutput(path);
  WriteAtomically(path, [&](const std::string& temporary) {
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
  });
}

FileDescription DescribeFile(const std::string& path) {
  FileDescription d;
  d.path = path;
  auto in = OpenInput(path);
  d.format = in->format_name();
  d.parts = SubimageSpecs(*in, path);
  CheckFlat(d.parts, path);
  in->close();
  return d;
}

}  // namespace tidewarp
