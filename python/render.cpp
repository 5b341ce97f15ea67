#include "render.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "python_mapping_pixels.h"
#include "rows.h"

namespace python_render {
namespace {

// Bands of rows of at least this many pixels: smaller ones cost more to hand over than to
// render (the frei0r module's grain).
constexpr int64_t kBandPixels = 16384;

template <typename Body>
void ForRows(const Job& job, int64_t width, const Body& body) {
  const int64_t height = job.in.height;
  const int64_t grain = std::max<int64_t>(1, kBandPixels / std::max<int64_t>(1, width));
  if (job.threads == 1 || height <= grain) {
    body(0, height);
    return;
  }
  const auto bands = [&] {
    tbb::parallel_for(tbb::blocked_range<int64_t>(0, height, grain),
                      [&](const tbb::blocked_range<int64_t>& r) { body(r.begin(), r.end()); });
  };
  if (job.threads == 0) {
    bands();
    return;
  }
  tbb::task_arena arena(job.threads);
  arena.execute(bands);
}

// Whether the view's pixels are R, G, B, A side by side, aligned for its channel type, so
// that the kernels read or write them where they lie.
template <typename Channel>
bool RgbaInPlace(const View& v) {
  constexpr int64_t kSize = sizeof(Channel);
  return v.channels == 4 && v.channel_step == kSize && v.pixel_step == 4 * kSize &&
         reinterpret_cast<uintptr_t>(v.data) % alignof(Channel) == 0 && v.row_step % kSize == 0;
}

template <typename Channel>
void RenderAt(const Job& job) {
  const View& in = job.in;
  const View& out = job.out;
  const int32_t width = static_cast<int32_t>(in.width);
  const OffsetInfo& info = job.info;

  // The source rows: the input's own, or R, G, B, A rows made from it.
  const bool read_in_place = RgbaInPlace<Channel>(in) && !job.premultiplied;
  std::unique_ptr<Channel[]> scratch;
  const char* source = in.data;
  int64_t source_row_step = in.row_step;
  if (!read_in_place) {
    const int64_t row_channels = 4 * in.width;
    scratch.reset(new Channel[static_cast<size_t>(row_channels * in.height)]);
    ForRows(job, in.width, [&](int64_t first, int64_t end) {
      for (int64_t y = first; y < end; ++y) {
        const char* p = in.data + y * in.row_step;
        Channel* row = scratch.get() + y * row_channels;
        for (int64_t x = 0; x < in.width; ++x, p += in.pixel_step, row += 4) {
          python_pixels::ToRgba(p, in.channels, in.channel_step, job.premultiplied, row);
        }
      }
    });
    source = reinterpret_cast<const char*>(scratch.get());
    source_row_step = row_channels * static_cast<int64_t>(sizeof(Channel));
  }
  const auto row_at = [&](int32_t j) {
    return j < 0 ? nullptr : reinterpret_cast<const Channel*>(source + j * source_row_step);
  };

  std::vector<int32_t> left(static_cast<size_t>(width)), right(static_cast<size_t>(width));
  rows::MapColumns(info, width, left.data(), right.data());
  std::unique_ptr<rows::Filter<Channel>> filter(new rows::Filter<Channel>);
  rows::MakeFilter(info, *filter);

  const bool write_in_place = RgbaInPlace<Channel>(out);
  ForRows(job, in.width, [&](int64_t first, int64_t end) {
    std::vector<Channel> line;
    if (!write_in_place) line.resize(static_cast<size_t>(4 * in.width));
    for (int64_t y = first; y < end; ++y) {
      char* out_row = out.data + y * out.row_step;
      Channel* row = write_in_place ? reinterpret_cast<Channel*>(out_row) : line.data();
      int32_t top = -1, below = -1;
      rows::MapRow(info, static_cast<int32_t>(y), top, below);
      if (info.whole_shift) {
        rows::CopyRow(row_at(top), left.data(), width, row);
      } else {
        rows::BlendRow<Channel, rows::OrderRgba>(*filter, row_at(top), row_at(below), left.data(),
                                                 right.data(), width, row);
      }
      if (write_in_place && !job.premultiplied) continue;
      const Channel* p = row;
      char* o = out_row;
      for (int64_t x = 0; x < in.width; ++x, p += 4, o += out.pixel_step) {
        python_pixels::FromRgba(p, out.channels, out.channel_step, job.premultiplied, o);
      }
    }
  });
}

}  // namespace

void Render(const Job& job) {
  if (job.in.height <= 0 || job.in.width <= 0) return;
  switch (job.depth) {
    case Depth::k8:
      return RenderAt<uint8_t>(job);
    case Depth::k16:
      return RenderAt<uint16_t>(job);
    case Depth::kFloat:
      return RenderAt<float>(job);
  }
}

}  // namespace python_render
