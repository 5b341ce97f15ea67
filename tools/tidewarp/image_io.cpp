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

#include "channel_choice.h"
#include "errors.h"
#include "input_file.h"
#include "output_file.h"
#include "output_metadata.h"
#include "png_writer.h"
#include "read_back.h"
#include "terminal_text.h"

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
std::unique_ptr<InputFile> OpenInput(const std::string& path, uint64_t memory_limit,
                                     const InputHooks& hooks = {}) {
  if (IsMovieName(path)) RefuseMovie(path, fs::path(path).extension().string().substr(1));
  ImageSpec config;
  // Read the channels as stored: integer files that hold straight alpha stay exact.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OpenInputFile(path, &config, memory_limit, hooks);
  if ((*in)->spec().get_int_attribute("oiio:Movie", 0) != 0) {
    RefuseMovie(path, std::string((*in)->format_name()) + " with several frames");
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
// window larger than the display window costs its own size).
std::vector<ImageSpec> BudgetSpecs(const std::vector<ImageSpec>& specs) {
  std::vector<ImageSpec> weighed;
  for (const ImageSpec& spec : specs) {
    ImageSpec layer = spec;
    layer.width = std::max(spec.width, spec.full_width);
    layer.height = std::max(spec.height, spec.full_height);
    weighed.push_back(layer);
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

// Keeps `choice`'s channels of interleaved pixels of `nchannels` channels of `size` bytes
// each, in its order, in place.
void KeepChannels(std::vector<std::byte>& pixels, int nchannels, size_t size,
                  const ChannelChoice& choice) {
  const size_t from = static_cast<size_t>(nchannels) * size;
  const size_t to = choice.channels.size() * size;
  const size_t count = pixels.size() / from;
  std::vector<std::byte> pixel(to);
  for (size_t p = 0; p < count; ++p) {
    for (size_t k = 0; k < choice.channels.size(); ++k) {
      std::memcpy(&pixel[k * size],
                  &pixels[p * from + static_cast<size_t>(choice.channels[k]) * size], size);
    }
    std::memcpy(&pixels[p * to], pixel.data(), to);
  }
  pixels.resize(count * to);
  pixels.shrink_to_fit();
}

InputPart ReadPart(OIIO::ImageInput& in, int subimage, const ImageSpec& file_spec,
                   const ChannelChoice& choice, DepthChoice depth, const Fraction& dx,
                   const Fraction& dy, const std::string& path) {
  InputPart part;
  const bool every = static_cast<int>(choice.channels.size()) == file_spec.nchannels &&
                     std::is_sorted(choice.channels.begin(), choice.channels.end());
  const ImageSpec spec = every ? file_spec : ChosenSpec(file_spec, choice);
  part.spec = spec;
  ChooseChannels(spec, part.alpha, part.groups);
  if (part.groups.empty()) {
    throw FileError("cannot read input " + path + ": it has no channel besides alpha");
  }
  part.associated = part.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  const std::vector<char> premultiplied = Premultiplied(spec, part.alpha, part.associated);

  // Every channel of the file is read in the type of the widest, then only the chosen
  // ones are kept.
  const TypeDesc type = ReadType(file_spec);
  std::vector<std::byte> pixels;
  try {
    pixels.resize(file_spec.image_pixels() * file_spec.nchannels * type.size());
  } catch (const std::bad_alloc&) {
    throw FileError("cannot read input " + path + ": no memory for its pixels");
  }
  if (!in.read_image(subimage, 0, 0, file_spec.nchannels, type, pixels.data())) {
    CheckReadComplete(in, path);
    throw FileError("cannot read input " + path + ": the reader failed");
  }
  CheckReadComplete(in, path);
  if (!every) KeepChannels(pixels, file_spec.nchannels, type.size(), choice);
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

// The data type `format` stores for every channel of `spec`: what `depth` says, else the
// channel's own, as near as the format holds it; one for all, the widest, where the
// format holds only one.
std::vector<TypeDesc> StoredTypes(const ImageSpec& spec, const std::string& format,
                                  DepthChoice depth) {
  std::vector<TypeDesc> types;
  for (int c = 0; c < spec.nchannels; ++c) {
    const TypeDesc own = spec.channelformat(c);
    types.push_back(StoredType(format, depth == DepthChoice::kAuto ? own : DepthType(depth)));
  }
  if (RoomOf(format).one_data_format) types.assign(types.size(), WidestType(types));
  return types;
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
int JpegQuality(const std::vector<unsigned char>& head) {
  static constexpr int kLuminance[64] = {
      16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
      26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
      56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
      95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // kLuminance is in zigzag order, as the file stores its table.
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
  // The format holds no alpha: the colour is composited over `background`.
  bool composite = false;
  std::array<double, 3> background{0, 0, 0};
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
  const bool straight =
      !part.composite && std::none_of(part.premultiply.begin(), part.premultiply.end(),
                                      [](auto premultiply) { return premultiply != 0; });
  const double grey = (part.background[0] + part.background[1] + part.background[2]) / 3;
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
        auto put = [&](int c, double value, double background) {
          if (c < 0) return;
          if (part.composite) value = value * a + background * (1.0 - a);
          o[c] = FileChannel<T>(part.premultiply[static_cast<size_t>(c)] ? value * a : value);
        };
        const bool single = group[1] < 0;
        put(group[0], Host::Fraction(p.red), single ? grey : part.background[0]);
        put(group[1], Host::Fraction(p.green), part.background[1]);
        put(group[2], Host::Fraction(p.blue), part.background[2]);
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

  std::vector<TypeDesc> types = StoredTypes(from, format, settings.depth);
  const FormatRoom room = RoomOf(format);
  if (room.alpha && part.alpha < 0 && settings.add_alpha) {
    part.alpha = from.nchannels;
    spec.channelnames.push_back("A");
    types.push_back(types.front());
  }
  if (!room.alpha) {
    // The colour over the background, as compositing tools write such a format; the
    // alpha channel is left out and the groups' channels after it move up one.
    part.composite = part.alpha >= 0 || settings.add_alpha;
    part.background = settings.background;
    if (part.alpha >= 0) {
      spec.channelnames.erase(spec.channelnames.begin() + part.alpha);
      types.erase(types.begin() + part.alpha);
      for (ChannelGroup& group : part.groups) {
        for (int& c : group) c = c > part.alpha ? c - 1 : c;
      }
    }
    part.alpha = -1;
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
  // 10- and 12-bit DPX stays so, when it goes on in the 16 bits it is read as.
  const int bits = from.get_int_attribute("oiio:BitsPerSample", 0);
  if (format == "dpx" && input.format == "dpx" && bits > 8 && bits < 16 &&
      std::all_of(types.begin(), types.end(), [](TypeDesc t) { return t == TypeDesc::UINT16; })) {
    spec.attribute("oiio:BitsPerSample", bits);
  }
  if (format == input.format) {
    const std::string compression = from.get_string_attribute("compression");
    if (!compression.empty()) spec.attribute("compression", compression);
  }
  if (format == "png") spec.attribute("compression", "zip:" + std::to_string(kZipLevel));
  if (format == "jpeg" && input.format == "jpeg") {
    if (input.jpeg_quality > 0) spec.attribute("CompressionQuality", input.jpeg_quality);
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

  if (RefusedIccProfile(spec, format, spec.nchannels)) spec.erase_attribute("ICCProfile");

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

namespace {

// What a frame needs of the budget and cannot have without waiting.
struct BudgetWait {
  uint64_t bytes;
};

InputFrame ReadFrameOnce(const std::string& path, const ReadSettings& settings);

}  // namespace

InputFrame ReadFrame(const std::string& path, const ReadSettings& settings) {
  for (;;) {
    try {
      return ReadFrameOnce(path, settings);
    } catch (const BudgetWait& wait) {
      // All the frame read is gone by now; it waits holding nothing, then reads again.
      settings.hold->Take(wait.bytes);
    }
  }
}

namespace {

// What rendering and writing `chosen`, the channels of `spec` that go to the output, costs,
// for the estimate.
PartFootprint FootprintOf(const ImageSpec& spec, const ImageSpec& chosen,
                          const ReadSettings& settings) {
  PartFootprint footprint;
  int alpha = -1;
  std::vector<ChannelGroup> groups;
  ChooseChannels(chosen, alpha, groups);
  footprint.groups = static_cast<int>(std::max<size_t>(groups.size(), 1));
  const headless::Depth host = HostDepth(settings.depth, ReadType(spec));
  footprint.host_bytes = headless::BytesPerPixel(host);
  footprint.scaled = !settings.downsample_x.IsOne() || !settings.downsample_y.IsOne();
  const std::string& format = settings.output_format;
  footprint.writer_copies = format.empty() || format == "openexr" ? 4 : 1;
  if (format.empty()) return footprint;  // the worst: float everywhere
  const std::vector<TypeDesc> stored = StoredTypes(chosen, format, settings.depth);
  size_t widest = 1;
  for (const TypeDesc& t : stored) widest = std::max(widest, t.size());
  footprint.stored_bytes = static_cast<int>(widest);
  const auto all = [&](TypeDesc type) {
    return std::all_of(stored.begin(), stored.end(), [&](TypeDesc t) { return t == type; });
  };
  // The buffer PlanOutputPart chooses.
  footprint.buffer_bytes = host == headless::Depth::k8 && all(TypeDesc::UINT8)     ? 1
                           : host == headless::Depth::k16 && all(TypeDesc::UINT16) ? 2
                                                                                   : 4;
  return footprint;
}

// The line about channels of several data formats going into a format of one, or "".
std::string DataFormatNote(const ImageSpec& chosen, const ReadSettings& settings) {
  const std::string& format = settings.output_format;
  if (format.empty() || !RoomOf(format).one_data_format || settings.depth != DepthChoice::kAuto) {
    return "";
  }
  std::vector<std::string> own;
  for (int c = 0; c < chosen.nchannels; ++c) {
    const std::string type = chosen.channelformat(c).c_str();
    if (std::find(own.begin(), own.end(), type) == own.end()) own.push_back(type);
  }
  if (own.size() < 2) return "";
  std::string list;
  for (size_t i = 0; i < own.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == own.size() ? " and " : ", ") + own[i];
  }
  return TitleOf(format) + " holds one data format for all channels: writing the " + list +
         " channels as " + StoredTypes(chosen, format, settings.depth).front().c_str();
}

InputFrame ReadFrameOnce(const std::string& path, const ReadSettings& settings) {
  InputHooks hooks;
  if (settings.hold != nullptr) {
    hooks.before_read = [&](uint64_t bytes) {
      if (!settings.hold->TryGrow(bytes)) throw BudgetWait{bytes};
    };
  }
  const auto in = OpenInput(path, settings.memory_limit, hooks);
  InputFrame frame;
  frame.path = path;
  frame.format = (*in)->format_name();
  if (in->format() == FileFormat::kJpeg) frame.jpeg_quality = JpegQuality(in->bytes());
  const std::vector<ImageSpec> specs = SubimageSpecs(**in, path);

  // The channels each part gives the output. With --channels, a part that holds not all
  // that it names is left out, and it is an error only when every part is.
  std::vector<int> kept;
  std::vector<ChannelChoice> choices;
  std::vector<std::string> notes, left_out;
  std::optional<UsageError> refused;
  auto part_name = [&](size_t s) {
    const std::string name = specs[s].get_string_attribute("name");
    return "part " + std::to_string(s) + (name.empty() ? "" : " (" + name + ")");
  };
  for (size_t s = 0; s < specs.size(); ++s) {
    try {
      choices.push_back(ChooseOutputChannels(specs[s], settings.channels, settings.output_format));
      kept.push_back(static_cast<int>(s));
    } catch (const UsageError& e) {
      if (!refused) refused = e;
      left_out.push_back(part_name(s));
    }
  }
  if (kept.empty()) throw *refused;
  if (!left_out.empty()) {
    std::string list;
    for (const std::string& part : left_out) list += (list.empty() ? "" : ", ") + part;
    notes.push_back("leaving out " + list + ", which " + (left_out.size() > 1 ? "hold" : "holds") +
                    " not all --channels names");
  }
  std::vector<ImageSpec> budget_specs;
  std::vector<PartFootprint> footprints;
  const std::vector<ImageSpec> layers = BudgetSpecs(specs);
  for (size_t k = 0; k < kept.size(); ++k) {
    const size_t s = static_cast<size_t>(kept[k]);
    const ImageSpec chosen = ChosenSpec(specs[s], choices[k]);
    const std::string prefix = specs.size() > 1 ? part_name(s) + ": " : "";
    if (!choices[k].note.empty()) notes.push_back(prefix + choices[k].note);
    const std::string formats = DataFormatNote(chosen, settings);
    if (!formats.empty()) notes.push_back(prefix + formats);
    budget_specs.push_back(layers[s]);
    footprints.push_back(FootprintOf(specs[s], chosen, settings));
  }
  frame.estimate =
      CheckMemoryBudget(budget_specs, footprints, in->bytes().size(), settings.memory_limit, path);
  CheckFlat(specs, path);
  if (settings.hold != nullptr && !settings.hold->TryGrow(frame.estimate.Total())) {
    throw BudgetWait{frame.estimate.Total()};
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    frame.parts.push_back(ReadPart(**in, kept[k], specs[static_cast<size_t>(kept[k])], choices[k],
                                   settings.depth, settings.downsample_x, settings.downsample_y,
                                   path));
  }
  for (size_t i = 0; i < notes.size(); ++i) frame.note += (i > 0 ? "; " : "") + notes[i];
  return frame;
}

}  // namespace

void CheckInput(const std::string& path, uint64_t memory_limit) {
  OpenInput(path, memory_limit);
}

std::string OutputFormatName(const std::string& path) {
  return CreateOutput(path)->format_name();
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

void CheckOutputHolds(const InputFrame& input, const std::string& path) {
  const size_t nparts = input.parts.size();
  if (nparts < 2) return;
  const auto out = CreateOutput(path);
  const std::string format = out->format_name();
  // A DPX file's several elements are one picture's, of one size: the tool writes one.
  if (!out->supports("multiimage") || format == "dpx") {
    throw FileError("cannot write " + path + ": " + input.path + " has " + std::to_string(nparts) +
                    " parts and the " + FormatTitle(*FormatOfExtension(path)) +
                    " format holds one image; write to OpenEXR or TIFF");
  }
  if (format != "openexr") return;
  // The parts of one OpenEXR file share its display window.
  const ImageSpec& first = input.parts.front().spec;
  for (size_t p = 1; p < nparts; ++p) {
    const ImageSpec& spec = input.parts[p].spec;
    if (spec.full_x != first.full_x || spec.full_y != first.full_y ||
        spec.full_width != first.full_width || spec.full_height != first.full_height) {
      auto window = [](const ImageSpec& s) {
        return std::to_string(s.full_width) + "x" + std::to_string(s.full_height) +
               (s.full_x < 0 ? "" : "+") + std::to_string(s.full_x) + (s.full_y < 0 ? "" : "+") +
               std::to_string(s.full_y);
      };
      throw FileError("cannot write " + path + ": the images of " + input.path +
                      " have different sizes (" + window(first) + " and " + window(spec) +
                      " in image " + std::to_string(p) +
                      "), and the parts of one OpenEXR file share one; write to TIFF");
    }
  }
}

std::string DroppedMetadata(const InputFrame& input, const std::string& path) {
  const std::string format = CreateOutput(path)->format_name();
  for (const InputPart& part : input.parts) {
    if (const auto why = RefusedIccProfile(part.spec, format, part.spec.nchannels)) {
      return "tidewarp: warning: " + Printable(path) + ": written without the ICC profile of " +
             Printable(input.path) + ", which the " + FormatTitle(*FormatOfExtension(path)) +
             " writer refuses (" + *why + ")\n";
    }
  }
  return "";
}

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
  auto write = [&](const std::string& temporary) {
    if (own_png) {
      expected.assign(1, ExpectedOf(parts[0].spec, format_name));
      std::vector<std::byte> data;
      if (parts[0].buffer == TypeDesc::UINT8) {
        FromHostAnyDepth<uint8_t>(parts[0], rendered[0], data);
      } else {
        FromHostAnyDepth<uint16_t>(parts[0], rendered[0], data);
      }
      const std::vector<unsigned char> png = EncodePng(parts[0].spec, data.data());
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
    if (in_memory) WriteNewFile(temporary, encoded.buffer().data(), encoded.buffer().size());
  };
  auto check = [&](const std::string& temporary) {
    CheckReadBack(temporary, format_name, expected);
  };
  return StagedFile(path, write, check);
}

void WriteFileAtomically(const ImageBuf& buffer, const std::string& path) {
  CreateOutput(path);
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
        const std::string format = CreateOutput(path)->format_name();
        CheckReadBack(temporary, format, {ExpectedOf(buffer.spec(), format)});
      });
}

FileDescription DescribeFile(const std::string& path) {
  FileDescription d;
  d.path = path;
  const auto in = OpenInput(path, DefaultMemoryLimit());
  d.format = (*in)->format_name();
  d.parts = SubimageSpecs(**in, path);
  CheckFlat(d.parts, path);
  return d;
}

}  // namespace tidewarp
