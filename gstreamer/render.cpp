#include "render.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>
#include <utility>

#include "ae_effect.h"
#include "fill.h"
#include "offset_info.h"

namespace gst_render {
namespace {

using gst_mapping::kLayouts;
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

// ---- Row conversions, compiled for each format's places ----

// The engine's pixel for a format: 8-bit, or 16-bit with white at 65535, as GStreamer's.
template <size_t I>
using EnginePixel = std::conditional_t<kLayouts[I].channel_bytes == 1, PF_Pixel, PixelWide16>;

// The shift of the byte at `place` within a 4-byte word read from memory.
constexpr int ByteShift(int place) {
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  return 8 * place;
#else
  return 8 * (3 - place);
#endif
}

template <size_t I>
inline uint32_t Read16(const unsigned char* pixel, int place) {
  const unsigned char* c = pixel + 2 * place;
  return kLayouts[I].big_endian ? (uint32_t{c[0]} << 8) | c[1] : c[0] | (uint32_t{c[1]} << 8);
}

template <size_t I>
inline void Write16(unsigned char* pixel, int place, uint32_t v) {
  unsigned char* c = pixel + 2 * place;
  const auto high = static_cast<unsigned char>(v >> 8);
  const auto low = static_cast<unsigned char>(v);
  c[0] = kLayouts[I].big_endian ? high : low;
  c[1] = kLayouts[I].big_endian ? low : high;
}

// One row of the format's pixels into the engine's; a format without alpha is opaque.
// `in` and `out` do not overlap.
template <size_t I>
void RowToEngine(const unsigned char* in, EnginePixel<I>* out, int32_t n) {
  constexpr Layout l = kLayouts[I];
  if constexpr (l.pixel_bytes == 4) {
    // Each pixel one word, its bytes moved by constant shifts (which vectorise).
    for (int32_t i = 0; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, in + 4 * i, 4);
      const uint32_t a = l.alpha < 0 ? 0xffu : (v >> ByteShift(l.alpha)) & 0xffu;
      const uint32_t w = (a << ByteShift(0)) | (((v >> ByteShift(l.red)) & 0xffu) << ByteShift(1)) |
                         (((v >> ByteShift(l.green)) & 0xffu) << ByteShift(2)) |
                         (((v >> ByteShift(l.blue)) & 0xffu) << ByteShift(3));
      std::memcpy(out + i, &w, 4);
    }
  } else if constexpr (l.channel_bytes == 1) {
    for (int32_t i = 0; i < n; ++i, in += l.pixel_bytes) {
      out[i] = PF_Pixel{0xff, in[l.red], in[l.green], in[l.blue]};
    }
  } else {
    for (int32_t i = 0; i < n; ++i, in += l.pixel_bytes) {
      out[i].alpha = static_cast<uint16_t>(Read16<I>(in, l.alpha));
      out[i].red = static_cast<uint16_t>(Read16<I>(in, l.red));
      out[i].green = static_cast<uint16_t>(Read16<I>(in, l.green));
      out[i].blue = static_cast<uint16_t>(Read16<I>(in, l.blue));
    }
  }
}

// One row of engine pixels into the format's; `in` and `out` are the same row (for formats
// as long as the engine's pixel), or do not overlap. A format without alpha drops it, as a
// conversion to such a format does; its padding channel is white.
template <size_t I>
void RowFromEngine(const EnginePixel<I>* in, unsigned char* out, int32_t n) {
  constexpr Layout l = kLayouts[I];
  if constexpr (l.pixel_bytes == 4) {
    for (int32_t i = 0; i < n; ++i) {
      uint32_t v;
      std::memcpy(&v, in + i, 4);
      uint32_t w = (((v >> ByteShift(1)) & 0xffu) << ByteShift(l.red)) |
                   (((v >> ByteShift(2)) & 0xffu) << ByteShift(l.green)) |
                   (((v >> ByteShift(3)) & 0xffu) << ByteShift(l.blue));
      if constexpr (l.alpha >= 0) w |= ((v >> ByteShift(0)) & 0xffu) << ByteShift(l.alpha);
      if constexpr (l.padding >= 0) w |= 0xffu << ByteShift(l.padding);
      std::memcpy(out + 4 * i, &w, 4);
    }
  } else if constexpr (l.channel_bytes == 1) {
    for (int32_t i = 0; i < n; ++i, out += l.pixel_bytes) {
      const PF_Pixel p = in[i];
      out[l.red] = p.red;
      out[l.green] = p.green;
      out[l.blue] = p.blue;
    }
  } else {
    for (int32_t i = 0; i < n; ++i, out += l.pixel_bytes) {
      const PixelWide16 p = in[i];
      Write16<I>(out, l.alpha, p.alpha);
      Write16<I>(out, l.red, p.red);
      Write16<I>(out, l.green, p.green);
      Write16<I>(out, l.blue, p.blue);
    }
  }
}

// ---- The render of one format ----

// One output row through the engine. One function per pixel type, shared by the formats:
// with a copy for each format's render, the compiler stops inlining the engine's edge
// mapping into it.
template <typename Pixel>
[[gnu::noinline]] void FillRow(OffsetInfo& info, int32_t y, Pixel* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) FillFunc<Pixel>(&info, x, y, row + x, row + x);
}

template <size_t I>
void Render(const gst_mapping::Values& values, const host_time::FrameTime& time, const Frame& in,
            const Frame& out, std::vector<unsigned char>& scratch) {
  constexpr Layout l = kLayouts[I];
  using Pixel = EnginePixel<I>;
  constexpr bool kEngineSized = l.pixel_bytes == static_cast<int32_t>(sizeof(Pixel));
  const int32_t width = out.width;
  const int32_t height = out.height;
  const size_t row_bytes = static_cast<size_t>(width) * sizeof(Pixel);
  const auto in_row = [&](int32_t y) { return in.data + y * in.stride; };
  const auto out_row = [&](int32_t y) { return out.data + y * out.stride; };

  gst_mapping::EngineRecords records;
  gst_mapping::MakeEngineRecords(values, time, width, height, records);
  PF_LayerDef source;
  std::memset(&source, 0, sizeof(source));
  source.width = width;
  source.height = height;
  OffsetInfo info = host_values::WholeLayerOffset(records, source);

  // A whole shift copies each pixel's bytes as they are, so a format whose pixel is as
  // long as the engine's and carries its own alpha needs no conversion either way: it is
  // read where it lies, or from a plain copy when it is also the output.
  if (info.whole_shift && l.alpha >= 0 && kEngineSized) {
    if (in.data == out.data || in.stride > INT32_MAX) {
      const size_t needed = row_bytes * static_cast<size_t>(height);
      if (scratch.size() < needed) scratch.resize(needed);
      unsigned char* const base = scratch.data();
      ForRows(width, height, [&](int32_t first, int32_t end) {
        for (int32_t y = first; y < end; ++y)
          std::memcpy(base + y * row_bytes, in_row(y), row_bytes);
      });
      source.data = base;
      source.rowbytes = static_cast<int32_t>(row_bytes);
    } else {
      source.data = in.data;  // only read
      source.rowbytes = static_cast<int32_t>(in.stride);
    }
    ForRows(width, height, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        FillRow<Pixel>(info, y, reinterpret_cast<Pixel*>(out_row(y)), width);
      }
    });
    return;
  }

  // The blend reads channels by their place in the engine's order: the whole input is
  // converted first, and each output row is turned into the format while it is in cache.
  const size_t needed = row_bytes * static_cast<size_t>(height);
  if (scratch.size() < needed) scratch.resize(needed);
  unsigned char* const base = scratch.data();
  source.data = base;
  source.rowbytes = static_cast<int32_t>(row_bytes);
  ForRows(width, height, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      RowToEngine<I>(in_row(y), reinterpret_cast<Pixel*>(base + y * row_bytes), width);
    }
  });
  ForRows(width, height, [&](int32_t first, int32_t end) {
    // Formats as long as the engine's pixel are rendered in their own row and turned in
    // place; the 3-byte ones through a row of the band's own.
    std::vector<Pixel> own(kEngineSized ? 0 : static_cast<size_t>(width));
    for (int32_t y = first; y < end; ++y) {
      Pixel* row = kEngineSized ? reinterpret_cast<Pixel*>(out_row(y)) : own.data();
      FillRow<Pixel>(info, y, row, width);
      RowFromEngine<I>(row, out_row(y), width);
    }
  });
}

using RenderFunction = void (*)(const gst_mapping::Values&, const host_time::FrameTime&,
                                const Frame&, const Frame&, std::vector<unsigned char>&);

template <size_t... I>
constexpr std::array<RenderFunction, sizeof...(I)> RenderFunctions(std::index_sequence<I...>) {
  return {&Render<I>...};
}

// The render of each format, in the table's order.
constexpr std::array<RenderFunction, gst_mapping::kLayoutCount> kRenders =
    RenderFunctions(std::make_index_sequence<gst_mapping::kLayoutCount>{});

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

void RenderFrame(const Layout& layout, const gst_mapping::Values& values,
                 const host_time::FrameTime& time, const Frame& in, const Frame& out,
                 std::vector<unsigned char>& scratch) {
  for (size_t i = 0; i < kRenders.size(); ++i) {
    if (&layout == &kLayouts[i]) kRenders[i](values, time, in, out, scratch);
  }
}

}  // namespace gst_render
