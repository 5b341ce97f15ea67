#include "instance.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "ae_effect.h"
#include "fill.h"
#include "frei0r_mapping.h"
#include "offset_info.h"

namespace frei0r_module {
namespace {

// The grain of the bands of rows handed to threads, in pixels: oneTBB splits no band of
// fewer rows than this makes, and a frame smaller than one stays on the calling thread;
// smaller bands cost more to hand over than to render.
constexpr int64_t kBandPixels = 16384;

// Calls body(first_row, end_row) over all rows: on the calling thread, or in bands on
// oneTBB's threads, as many as Threads allows.
template <typename Body>
void ForRows(Instance& s, const Body& body) {
  const int32_t height = static_cast<int32_t>(s.height);
  const int32_t grain =
      static_cast<int32_t>(std::max<int64_t>(1, kBandPixels / static_cast<int64_t>(s.width)));
  if (s.values.threads == 1 || height <= grain) {
    body(0, height);
    return;
  }
  const auto bands = [&] {
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, height, grain),
                      [&](const tbb::blocked_range<int32_t>& r) { body(r.begin(), r.end()); });
  };
  if (s.values.threads == 0) {
    bands();
    return;
  }
  if (s.arena == nullptr || s.arena_threads != s.values.threads) {
    s.arena = std::make_unique<tbb::task_arena>(s.values.threads);
    s.arena_threads = s.values.threads;
  }
  s.arena->execute(bands);
}

// Sets `converted` once the whole input is in the scratch frame.
void Render(Instance& s, double time, const uint32_t* in, uint32_t* out, bool& converted) {
  const int32_t width = static_cast<int32_t>(s.width);
  const int32_t height = static_cast<int32_t>(s.height);
  const size_t row_pixels = s.width;

  // The records the host plug-in's render gets from its host, filled as the host would.
  frei0r_mapping::EngineRecords records;
  frei0r_mapping::MakeEngineRecords(s.values, time, width, height, s.source.data(), records);
  PF_LayerDef& src = records.src;

  OffsetInfo info = host_values::WholeLayerOffset(records, src);

  // The copy path moves a pixel's four bytes as they are, so a whole shift reads the
  // input where it lies, in frei0r's order, and writes the output in it too. Reading the
  // frame that is being written would see pixels already moved, so in place it goes
  // through the scratch copy like a part-pixel shift.
  const auto* in_bytes = reinterpret_cast<const unsigned char*>(in);
  const auto* out_bytes = reinterpret_cast<const unsigned char*>(out);
  const bool overlap = in_bytes < out_bytes + s.frame_bytes && out_bytes < in_bytes + s.frame_bytes;
  if (info.whole_shift && !overlap) {
    src.data = const_cast<uint32_t*>(in);  // only read
    ForRows(s, [&](int32_t first, int32_t end) {
      for (int32_t y = first; y < end; ++y) {
        auto* row = reinterpret_cast<PF_Pixel*>(out + y * row_pixels);
        for (int32_t x = 0; x < width; ++x) FillFunc<PF_Pixel>(&info, x, y, row + x, row + x);
      }
    });
    return;
  }

  // The blend reads channels by their place in the engine's order. Every output pixel may
  // read any input row, so the whole input is converted first, and each output row is
  // turned back while it is still in cache.
  uint32_t* source = s.source.data();
  ForRows(s, [&](int32_t first, int32_t end) {
    pixel_order::RgbaToArgb(in + first * row_pixels, source + first * row_pixels,
                            (end - first) * row_pixels);
  });
  converted = true;
  ForRows(s, [&](int32_t first, int32_t end) {
    for (int32_t y = first; y < end; ++y) {
      auto* row = reinterpret_cast<PF_Pixel*>(out + y * row_pixels);
      for (int32_t x = 0; x < width; ++x) FillFunc<PF_Pixel>(&info, x, y, row + x, row + x);
      pixel_order::ArgbToRgbaInPlace(row, row_pixels);
    }
  });
}

}  // namespace

std::unique_ptr<Instance> MakeInstance(uint32_t width, uint32_t height) noexcept {
  std::unique_ptr<Instance> s(new (std::nothrow) Instance);
  if (s == nullptr) return s;
  s->width = width;
  s->height = height;
  size_t pixels = 0;
  s->frame_fits = !__builtin_mul_overflow(size_t{width}, size_t{height}, &pixels) &&
                  !__builtin_mul_overflow(pixels, size_t{4}, &s->frame_bytes);
  const bool engine_size =
      width >= 1 && height >= 1 && width <= kMaxWidth && height <= kMaxHeight && s->frame_fits;
  if (engine_size) {
    try {
      s->source.resize(pixels);
      s->renderable = true;
    } catch (...) {
      s->source.clear();
    }
  }
  return s;
}

void Update(Instance& s, double time, const uint32_t* in, uint32_t* out) noexcept {
  if (out == nullptr || !s.frame_fits) return;
  if (in == nullptr) {
    std::memset(out, 0, s.frame_bytes);
    return;
  }
  if (s.renderable) {
    bool converted = false;
    try {
      Render(s, time, in, out, converted);
      return;
    } catch (...) {
      // oneTBB could not start a thread or an arena: the frame passes through. Rendering
      // in place may have overwritten part of it, but the scratch frame holds all of it.
      if (in == out && converted) {
        std::memcpy(out, s.source.data(), s.frame_bytes);
        pixel_order::ArgbToRgbaInPlace(out, s.source.size());
        return;
      }
    }
  }
  if (in != out) std::memmove(out, in, s.frame_bytes);
}

}  // namespace frei0r_module
