#include "render.h"

extern "C" {
#include <framework/mlt_pool.h>
#include <framework/mlt_slices.h>
}

#include <algorithm>
#include <climits>
#include <cstring>

#include "fill.h"
#include "frei0r_mapping_pixels.h"
#include "offset_info.h"

namespace mlt_render {
namespace {

// Bands of fewer pixels than this are not handed to another thread: they cost more to hand
// over than to render, and a small frame stays on the calling thread.
constexpr int64_t kBandPixels = 16384;

enum class Step { ToEngineOrder, Fill };

struct Job {
  Step step;
  OffsetInfo* info;  // FillFunc's refcon, only read
  const uint8_t* image;
  uint8_t* source;  // the image in the engine's order, for a part-pixel move
  uint8_t* out;
  int32_t width;
  int32_t height;
};

void Rows(const Job& j, int32_t first, int32_t end) {
  const size_t row_bytes = size_t{4} * static_cast<size_t>(j.width);
  if (j.step == Step::ToEngineOrder) {
    pixel_order::RgbaToArgb(j.image + first * row_bytes, j.source + first * row_bytes,
                            static_cast<size_t>(end - first) * static_cast<size_t>(j.width));
    return;
  }
  for (int32_t y = first; y < end; ++y) {
    auto* row = reinterpret_cast<PF_Pixel*>(j.out + y * row_bytes);
    for (int32_t x = 0; x < j.width; ++x) FillFunc<PF_Pixel>(j.info, x, y, row + x, row + x);
    if (j.source != nullptr) pixel_order::ArgbToRgbaInPlace(row, static_cast<size_t>(j.width));
  }
}

int Band(int /*id*/, int index, int jobs, void* cookie) {
  const Job& j = *static_cast<const Job*>(cookie);
  int first = 0;
  const int count = mlt_slices_size_slice(jobs, index, j.height, &first);
  if (count > 0) Rows(j, first, first + count);
  return 0;
}

// Runs `job` over all rows: on the calling thread, or in bands on MLT's slice threads.
// There are more bands than threads (up to 32 a thread, none below kBandPixels): each
// thread takes the next band when it is done, so a thread slowed by other work on its
// core holds up the frame by one small band rather than by a whole share of it.
void ForRows(Job& job) {
  const int64_t pixels = int64_t{job.width} * job.height;
  const int64_t by_size = std::max<int64_t>(1, pixels / kBandPixels);
  const int jobs = static_cast<int>(
      std::min<int64_t>({32 * int64_t{mlt_slices_count_normal()}, by_size, int64_t{job.height}}));
  if (jobs <= 1) {
    Rows(job, 0, job.height);
    return;
  }
  mlt_slices_run_normal(jobs, Band, &job);
}

}  // namespace

bool Renderable(int32_t width, int32_t height, size_t& bytes) {
  if (width < 1 || height < 1 || width > kMaxWidth || height > kMaxHeight) return false;
  return !__builtin_mul_overflow(size_t{4} * static_cast<size_t>(width),
                                 static_cast<size_t>(height), &bytes);
}

bool Render(const mlt_mapping::Values& values, const mlt_mapping::Frame& frame,
            const uint8_t* image, uint8_t* out) {
  size_t bytes = 0;
  if (!Renderable(frame.width, frame.height, bytes) || bytes > INT_MAX) return false;
  mlt_mapping::EngineRecords records;
  mlt_mapping::MakeEngineRecords(values, frame, const_cast<uint8_t*>(image), records);

  OffsetInfo info = host_values::WholeLayerOffset(records, records.src);

  // The copy path moves a pixel's four bytes as they are, so a whole shift reads MLT's
  // bytes where they lie. The blend reads channels by their place in the engine's order:
  // the whole input is turned first, into the scratch copy (any output row may read any
  // input row), and each output row is turned back while it is still in cache.
  Job job{Step::Fill, &info, image, nullptr, out, frame.width, frame.height};
  if (!info.whole_shift) {
    job.source = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(bytes)));
    if (job.source == nullptr) return false;
    records.src.data = job.source;
    job.step = Step::ToEngineOrder;
    ForRows(job);
    job.step = Step::Fill;
  }
  ForRows(job);
  if (job.source != nullptr) mlt_pool_release(job.source);
  return true;
}

}  // namespace mlt_render
