#include "pixel_conversion.h"

#include <OpenImageIO/imagebufalgo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "ae_effect.h"
#include "bulk_memory.h"
#include "errors.h"
#include "output_plan.h"

namespace tidewarp {
namespace {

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

// NaN -> 0. Two plain comparisons, which the compiler makes a maximum and a minimum
// without a branch.
double Clamped(double n) {
  const double low = n > 0.0 ? n : 0.0;
  return low < 1.0 ? low : 1.0;
}

// A fraction of white in a channel range of `max`, rounded to nearest. The sum is at least
// 0.5, so truncating it is its floor, without the library's floor on every channel.
template <typename Int>
Int Quantised(double n, double max) {
  return static_cast<Int>(static_cast<int32_t>(Clamped(n) * max + 0.5));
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

// One pass from file values of type T to the host image: the group's channels, divided by
// alpha where the file stores them multiplied, transparent outside the source's window.
// A group of one channel is spread to red, green and blue.
template <typename T, typename Pixel>
int64_t ToHost(const FilePixels& s, const ChannelGroup& group, headless::Image& image) {
  using Host = HostChannel<Pixel>;
  const T* base = reinterpret_cast<const T*>(s.data);
  const std::vector<char>& premult = *s.premultiplied;
  int64_t lost = 0;
  for (int y = 0; y < image.height(); ++y) {
    Pixel* row = &image.At<Pixel>(0, y);
    const int sy = y - s.y;
    if (s.alpha < 0 && group[0] >= 0 && group[1] >= 0 && s.x == 0 && s.width == image.width() &&
        sy >= 0 && sy < s.height) {
      // A whole row of opaque colour: nothing to divide, no window's edge to test.
      const T* v = base + static_cast<size_t>(sy) * s.width * s.nchannels;
      const int r = group[0], g = group[1], b = group[2];
      const auto opaque = Host::From(1.0);
      for (int x = 0; x < image.width(); ++x, v += s.nchannels) {
        Pixel& p = row[x];
        p.red = Host::From(Normalised(v[r]));
        p.green = Host::From(Normalised(v[g]));
        p.blue = Host::From(b < 0 ? 0.0 : Normalised(v[b]));
        p.alpha = opaque;
      }
      continue;
    }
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
int64_t ToHostAnyDepth(const FilePixels& s, const ChannelGroup& group, headless::Image& image) {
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

// For a render at a lower resolution: the display window at full resolution in float, every
// channel but alpha multiplied by alpha so that transparent pixels lend nothing to their
// neighbours, scaled to `width` by `height` by OpenImageIO's resize.
template <typename T>
ImageBuf ScaledDisplayWindowOf(const FilePixels& s, int full_width, int full_height, int width,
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

// One pass from the host images of a part to the interleaved values of type T of its data
// window, multiplied by alpha where the file stores them so.
template <typename T, typename Pixel>
void FromHost(const OutputPart& part, const RenderedPart& rendered, std::vector<std::byte>& data) {
  using Host = HostChannel<Pixel>;
  const int width = part.window.right - part.window.left;
  const int height = part.window.bottom - part.window.top;
  const int n = part.spec.nchannels;
  data.clear();
  headless::ResizeBulk(data, static_cast<size_t>(width) * height * n * sizeof(T));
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
    if (straight) {
      // Nothing to multiply or composite: each channel converted on its own, in a loop
      // the compiler keeps free of the per-channel tests below.
      const int alpha = g == 0 ? part.alpha : -1;
      for (int y = 0; y < height; ++y) {
        const Pixel* row = &image.At<Pixel>(x0, y0 + y);
        T* o = out + static_cast<size_t>(y) * width * n;
        if (group[0] >= 0 && group[1] >= 0 && group[2] >= 0 && alpha < 0) {
          const int r = group[0], gr = group[1], b = group[2];
          for (int x = 0; x < width; ++x, o += n) {
            const Pixel& p = row[x];
            o[r] = FileChannel<T>(Host::Fraction(p.red));
            o[gr] = FileChannel<T>(Host::Fraction(p.green));
            o[b] = FileChannel<T>(Host::Fraction(p.blue));
          }
          continue;
        }
        for (int x = 0; x < width; ++x, o += n) {
          const Pixel& p = row[x];
          if (group[0] >= 0) o[group[0]] = FileChannel<T>(Host::Fraction(p.red));
          if (group[1] >= 0) o[group[1]] = FileChannel<T>(Host::Fraction(p.green));
          if (group[2] >= 0) o[group[2]] = FileChannel<T>(Host::Fraction(p.blue));
          if (alpha >= 0) o[alpha] = FileChannel<T>(Host::Fraction(p.alpha));
        }
      }
      continue;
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
}  // namespace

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

int64_t FillLayer(const FilePixels& s, TypeDesc type, const ChannelGroup& group,
                  headless::Image& image) {
  if (type == TypeDesc::UINT8) return ToHostAnyDepth<uint8_t>(s, group, image);
  if (type == TypeDesc::UINT16) return ToHostAnyDepth<uint16_t>(s, group, image);
  return ToHostAnyDepth<float>(s, group, image);
}

ImageBuf ScaledDisplayWindow(const FilePixels& s, TypeDesc type, int full_width, int full_height,
                             int width, int height, const std::string& path, int64_t& lost_glow) {
  if (type == TypeDesc::UINT8) {
    return ScaledDisplayWindowOf<uint8_t>(s, full_width, full_height, width, height, path,
                                          lost_glow);
  }
  if (type == TypeDesc::UINT16) {
    return ScaledDisplayWindowOf<uint16_t>(s, full_width, full_height, width, height, path,
                                           lost_glow);
  }
  return ScaledDisplayWindowOf<float>(s, full_width, full_height, width, height, path, lost_glow);
}

void FillFileBuffer(const OutputPart& part, const RenderedPart& rendered,
                    std::vector<std::byte>& data) {
  if (part.buffer == TypeDesc::UINT8) {
    FromHostAnyDepth<uint8_t>(part, rendered, data);
  } else if (part.buffer == TypeDesc::UINT16) {
    FromHostAnyDepth<uint16_t>(part, rendered, data);
  } else {
    FromHostAnyDepth<float>(part, rendered, data);
  }
}

}  // namespace tidewarp
