#include "render.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "ae_effect.h"
#include "fill.h"
#include "offset_info.h"

namespace gst_render {
namespace {

using gst_mapping::Layout;

// The grain of the bands of rows handed to threads, in pixels: oneTBB splits no band of
// fewer rows than this makes, and a frame smaller than one stays on the calling thread.
constexpr int64_t kBandPixels = 16384;

template <typename Body>
void ForRows(int32_t width, int32_t height, const Body& body) {
  const int32_t grain =
      static_cast<int32_t>(std::max<int64_t>(1, kBandPixels / static_cast<int64_t>(width)));
  if (height <= grain) {
    body(0, height);
    return;
  }
  tbb::parallel_for(tbb::blocked_range<int32_t>(0, height, grain),
                    [&](const tbb::blocked_range<int32_t>& r) { body(r.begin(), r.end()); });
}

// The engine's pixel for a channel size: 16-bit white at 65535, as GStreamer's.
template <int kChannelBytes>
using EnginePixel = std::conditional_t<kChannelBytes == 1, PF_Pixel, PixelWide16>;

template <int kChannelBytes>
inline uint32_t ReadChannel(const unsigned char* pixel, int place, bool big_endian) {
  if constexpr (kChannelBytes == 1) {
    return pixel[place];
  } else {
    const unsigned char* c = pixel + 2 * place;
    return big_endian ? (uint32_t{c[0]} << 8) | c[1] : c[0] | (uint32_t{c[1]} << 8);
  }
}

template <int kChannelBytes>
inline void WriteChannel(unsigned char* pixel, int place, bool big_endian, uint32_t v) {
  if constexpr (kChannelBytes == 1) {
    pixel[place] = static_cast<unsigned char>(v);
  } else {
    unsigned char* c = pixel + 2 * place;
    const auto high = static_cast<unsigned char>(v >> 8);
    const auto low = static_cast<unsigned char>(v);
    c[0] = big_endian ? high : low;
    c[1] = big_endian ? low : high;
  }
}

// One row of the format's pixels into the engine's; a format without alpha is opaque.
template <int kChannelBytes>
void RowToEngine(const Layout& l, const unsigned char* in, EnginePixel<kChannelBytes>* out,
                 int32_t n) {
  constexpr uint32_t kWhite = kChannelBytes == 1 ? 0xff : 0xffff;
  using Channel = decltype(out->alpha);
  for (int32_t i = 0; i < n; ++i, in += l.pixel_bytes) {
    out[i].alpha = static_cast<Channel>(
        l.alpha < 0 ? kWhite : ReadChannel<kChannelBytes>(in, l.alpha, l.big_endian));
    out[i].red = static_cast<Channel>(ReadChannel<kChannelBytes>(in, l.red, l.big_endian));
    out[i].green = static_cast<Channel>(ReadChannel<kChannelBytes>(in, l.green, l.big_endian));
    out[i].blue = static_cast<Channel>(ReadChannel<kChannelBytes>(in, l.blue, l.big_endian));
  }
}

// One row of engine pixels into the format's. A format without alpha drops it, as a
// conversion to such a format does; its padding channel is white.
template <int kChannelBytes>
void RowFromEngine(const Layout& l, const EnginePixel<kChannelBytes>* in, unsigned char* out,
                   int32_t n) {
  constexpr uint32_t kWhite = kChannelBytes == 1 ? 0xff : 0xffff;
  for (int32_t i = 0; i < n; ++i, out += l.pixel_bytes) {
    const EnginePixel<kChannelBytes> p = in[i];
    if (l.alpha >= 0) WriteChannel<kChannelBytes>(out, l.alpha, l.big_endian, p.alpha);
    if (l.padding >= 0) WriteChannel<kChannelBytes>(out, l.padding, l.big_endian, kWhite);
    WriteChannel<kChannelBytes>(out, l.red, l.big_endian, p.red);
    WriteChannel<kChannelBytes>(out, l.green, l.big_endian, p.green);
    WriteChannel<kChannelBytes>(out, l.blue, l.big_endian, p.blue);
  }
}

template <int kChannelBytes>
void Render(const Layout& l, const gst_mapping::Values& values, const frei0r_time::FrameTime& time,
            const Frame& f, std::vector<unsigned char>& scratch) {
  using Pixel = EnginePixel<kChannelBytes>;
  const int32_t width = f.width;
  const int32_t height = f.height;
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(Pixel);

  gst_mapping::EngineRecords records;
  gst_mapping::MakeEngineRecords(values, time, width, height, records);
  PF_LayerDef source;
  std::memset(&source, 0, sizeof(source));
  source.data = scratch.data();
  source.rowbytes = static_cast<int32_t>(row_bytes);
  source.width = width;
  source.height = height;
  OffsetInfo info;
  std::memset(&info, 0, sizeof(info));
  BuildOffsetInfo(&records.in_data, records.params, &source, PF_LRect{0, 0, width, height}, width,
                  height, info);
  info.out_left = 0;
  info.out_top = 0;

  unsigned char* const base = scratch.data();
  const auto row_of = [&](int32_t y) { return f.data + y * f.stride; };

  // A whole shift copies each pixel's bytes as they are, so a format whose pixel is as
  // long as the engine's and carries its own alpha needs no conversion either way.
  if (info.whole_shift && l.alpha >= 0 && l.pixel_bytes == static_cast<int32_t>(sizeof(Pixel))) {
    ForRows(width, height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) std::memcpy(base + y * row_bytes, row_of(y), row_bytes);
    });
    ForRows(width, height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        auto* row = reinterpret_cast<Pixel*>(row_of(y));
        for (int32_t x = 0; x < width; ++x) FillFunc<Pixel>(&info, x, y, row + x, row + x);
      }
    });
    return;
  }

  ForRows(width, height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      RowToEngine<kChannelBytes>(l, row_of(y), reinterpret_cast<Pixel*>(base + y * row_bytes),
                                 width);
    }
  });
  // Each output row is rendered into a row of the band's own and turned into the format
  // while it is still in cache.
  ForRows(width, height, [&](int32_t first, int32_t end) {
    std::vector<Pixel> row(static_cast<size_t>(width));
    for (int32_t y = first; y < end; ++y) {
      for (int32_t x = 0; x < width; ++x) FillFunc<Pixel>(&info, x, y, &row[x], &row[x]);
      RowFromEngine<kChannelBytes>(l, row.data(), row_of(y), width);
    }
  });
}

}  // namespace

int64_t MaxWidth(const Layout& layout) {
  return int64_t{INT32_MAX} / (layout.channel_bytes == 1 ? 4 : 8);
}

bool Renderable(const Layout& layout, int64_t width, int64_t height) {
  const int64_t engine_pixel = layout.channel_bytes == 1 ? 4 : 8;
  return width >= 1 && height >= 1 && height <= kMaxHeight && width <= MaxWidth(layout) &&
         static_cast<uint64_t>(width * engine_pixel) <= SIZE_MAX / static_cast<uint64_t>(height);
}

size_t ScratchBytes(const Layout& layout, int32_t width, int32_t height) {
  const size_t engine_pixel = layout.channel_bytes == 1 ? 4 : 8;
  return static_cast<size_t>(width) * engine_pixel * static_cast<size_t>(height);
}

void RenderInPlace(const Layout& layout, const gst_mapping::Values& values,
                   const frei0r_time::FrameTime& time, const Frame& frame,
                   std::vector<unsigned char>& scratch) {
  const size_t needed = ScratchBytes(layout, frame.width, frame.height);
  if (scratch.size() < needed) scratch.resize(needed);
  if (layout.channel_bytes == 1) {
    Render<1>(layout, values, time, frame, scratch);
  } else {
    Render<2>(layout, values, time, frame, scratch);
  }
}

}  // namespace gst_render
