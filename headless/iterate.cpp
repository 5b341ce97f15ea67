// The iterate suites: pix_fn for every pixel of the destination, with the rows split
// into bands that worker threads take in turn.
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "headless_host.h"
#include "host_state.h"

namespace headless {
namespace {

// About this many bytes of destination rows make one band: enough work to outweigh
// handing the band to a thread, small enough for the band's rows to stay in cache.
constexpr int64_t kBandBytes = 64 * 1024;

template <typename Pixel>
Pixel* RowOf(const PF_EffectWorld* world, int32_t y) {
  return reinterpret_cast<Pixel*>(static_cast<char*>(world->data) +
                                  static_cast<std::ptrdiff_t>(y) * world->rowbytes);
}

// The arena iterate's bands run in; null for the arena of the calling thread.
tbb::task_arena* ArenaOf(Host::Impl* impl) {
  std::lock_guard<std::mutex> lock(impl->mutex);
  return impl->callers_arena ? nullptr : &impl->Arena();
}

// One row in place, as effects iterate their output: every pixel handed in is the one
// written. Out of line with nothing else live, so that the loop keeps all it needs in
// registers across the calls and does nothing per pixel but the call and its result test.
template <typename Pixel, typename PixFn>
[[gnu::noinline]] PF_Err VisitRowInPlace(PixFn pix_fn, void* refcon, int32_t y, Pixel* row,
                                         int32_t left, int32_t right) {
  for (int32_t x = left; x < right; ++x) {
    const PF_Err err = pix_fn(refcon, x, y, row + x, row + x);
    if (err != PF_Err_NONE) return err;
  }
  return PF_Err_NONE;
}

// Calls pix_fn for the pixels of rows y_begin to y_end of `box` and returns the first
// error. Everything arrives by value, so that the loop keeps it in registers across the
// calls.
template <typename Pixel, typename PixFn>
PF_Err VisitRows(PixFn pix_fn, void* refcon, const PF_EffectWorld* src, int32_t src_width,
                 int32_t src_height, const PF_EffectWorld* dst, int32_t left, int32_t right,
                 int32_t y_begin, int32_t y_end) {
  if (src == dst) {
    for (int32_t y = y_begin; y < y_end; ++y) {
      const PF_Err err = VisitRowInPlace(pix_fn, refcon, y, RowOf<Pixel>(dst, y), left, right);
      if (err != PF_Err_NONE) return err;
    }
    return PF_Err_NONE;
  }
  for (int32_t y = y_begin; y < y_end; ++y) {
    Pixel* const out = RowOf<Pixel>(dst, y);
    // Columns before src_end read the source row; the rest are handed the dst pixel.
    Pixel* in = out;
    int32_t src_end = left;
    if (y < src_height) {
      in = RowOf<Pixel>(src, y);
      src_end = std::clamp(src_width, left, right);
    }
    int32_t x = left;
    for (; x < src_end; ++x) {
      const PF_Err err = pix_fn(refcon, x, y, in + x, out + x);
      if (err != PF_Err_NONE) return err;
    }
    for (; x < right; ++x) {
      const PF_Err err = pix_fn(refcon, x, y, out + x, out + x);
      if (err != PF_Err_NONE) return err;
    }
  }
  return PF_Err_NONE;
}

// Visits the pixels of `box` (within dst) and returns the first error that a pix_fn
// call returned. Bands after an error has been seen are not started.
template <typename Pixel, typename PixFn>
PF_Err VisitPixels(Host::Impl* impl, PF_EffectWorld* src, const PF_LRect& box, void* refcon,
                   PixFn pix_fn, PF_EffectWorld* dst) {
  const int64_t row_bytes = int64_t{box.right - box.left} * int64_t{sizeof(Pixel)};
  const int32_t rows_per_band = static_cast<int32_t>(std::max<int64_t>(1, kBandBytes / row_bytes));
  const int32_t rows = box.bottom - box.top;
  const int32_t bands = rows / rows_per_band + (rows % rows_per_band != 0 ? 1 : 0);
  const bool has_src = src != nullptr && src->data != nullptr;
  const int32_t src_width = has_src ? src->width : 0;
  const int32_t src_height = has_src ? src->height : 0;
  std::atomic<PF_Err> first_error{PF_Err_NONE};

  auto visit_band = [&](int32_t band) {
    const int32_t y_begin = box.top + band * rows_per_band;
    const int32_t y_end = std::min(box.bottom, y_begin + rows_per_band);
    const PF_Err err = VisitRows<Pixel>(pix_fn, refcon, src, src_width, src_height, dst, box.left,
                                        box.right, y_begin, y_end);
    if (err != PF_Err_NONE) {
      PF_Err none = PF_Err_NONE;
      first_error.compare_exchange_strong(none, err);
    }
  };
  auto error_seen = [&] { return first_error.load(std::memory_order_relaxed) != PF_Err_NONE; };

  auto visit_in_parallel = [&] {
    tbb::parallel_for(tbb::blocked_range<int32_t>(0, bands),
                      [&](const tbb::blocked_range<int32_t>& range) {
                        // pix_fn may call back into the host from this thread.
                        CurrentHostScope scope(impl);
                        for (int32_t band = range.begin(); band != range.end(); ++band) {
                          if (error_seen()) return;
                          visit_band(band);
                        }
                      });
  };
  if (bands <= 1 || (impl->threads == 1 && !impl->callers_arena)) {
    for (int32_t band = 0; band < bands && !error_seen(); ++band) visit_band(band);
  } else if (tbb::task_arena* arena = ArenaOf(impl)) {
    arena->execute(visit_in_parallel);
  } else {
    // Isolated, so that a thread waiting for the last bands takes none of the caller's
    // other tasks (another frame's whole render or its file) and this render ends when
    // its own bands do.
    tbb::this_task_arena::isolate(visit_in_parallel);
  }
  return first_error.load();
}

template <typename Pixel, typename PixFn>
PF_Err Iterate(const char* suite, int32_t version, PF_InData* in_data, int32_t progress_base,
               int32_t progress_final, PF_EffectWorld* src, const PF_LRect* area, void* refcon,
               PixFn pix_fn, PF_EffectWorld* dst) {
  Host::Impl* impl = CurrentHostOrComplain("iterate");
  if (impl == nullptr) return PF_Err_BAD_CALLBACK_PARAM;

  CallRecord record = RecordOf(HostCall::kIterate);
  record.suite = suite;
  record.version = version;
  record.progress_base = progress_base;
  record.progress_final = progress_final;
  record.area_null = area == nullptr;
  size_t record_index = 0;
  {
    std::lock_guard<std::mutex> lock(impl->mutex);
    const Fault* fault = impl->Intercept(record);
    if (fault != nullptr) {
      record.result = FaultCode(*fault);
    } else if (in_data == nullptr || in_data->effect_ref != impl->effect_ref() || dst == nullptr ||
               pix_fn == nullptr || (dst->data == nullptr && dst->width > 0 && dst->height > 0)) {
      record.result = PF_Err_BAD_CALLBACK_PARAM;
    }
    record_index = impl->calls.size();
    impl->calls.push_back(record);
    if (fault != nullptr || record.result != PF_Err_NONE) return record.result;
  }

  PF_LRect box{0, 0, dst->width, dst->height};
  if (area != nullptr) {
    box.left = std::max(box.left, area->left);
    box.top = std::max(box.top, area->top);
    box.right = std::min(box.right, area->right);
    box.bottom = std::min(box.bottom, area->bottom);
  }
  PF_Err result = PF_Err_NONE;
  if (box.left < box.right && box.top < box.bottom) {
    result = VisitPixels<Pixel>(impl, src, box, refcon, pix_fn, dst);
  }

  std::lock_guard<std::mutex> lock(impl->mutex);
  if (record_index < impl->calls.size()) impl->calls[record_index].result = result;
  return result;
}

PF_Err Iterate8(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                PF_EffectWorld* src, const PF_LRect* area, void* refcon,
                PF_IteratePixel8Func pix_fn, PF_EffectWorld* dst) {
  return Iterate<PF_Pixel>(kPFIterate8Suite, kPFIterate8SuiteVersion2, in_data, progress_base,
                           progress_final, src, area, refcon, pix_fn, dst);
}

PF_Err Iterate16(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                 PF_EffectWorld* src, const PF_LRect* area, void* refcon,
                 PF_IteratePixel16Func pix_fn, PF_EffectWorld* dst) {
  return Iterate<PF_Pixel16>(kPFIterate16Suite, kPFIterate16SuiteVersion2, in_data, progress_base,
                             progress_final, src, area, refcon, pix_fn, dst);
}

PF_Err IterateFloat(PF_InData* in_data, int32_t progress_base, int32_t progress_final,
                    PF_EffectWorld* src, const PF_LRect* area, void* refcon,
                    PF_IteratePixelFloatFunc pix_fn, PF_EffectWorld* dst) {
  return Iterate<PF_PixelFloat>(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, in_data,
                                progress_base, progress_final, src, area, refcon, pix_fn, dst);
}

const PF_Iterate8Suite2 kIterate8Suite{&Iterate8};
const PF_iterate16Suite2 kIterate16Suite{&Iterate16};
const PF_iterateFloatSuite1 kIterateFloatSuite{&IterateFloat};

}  // namespace

tbb::task_arena& Host::Impl::Arena() {
  if (!arena) {
    int concurrency = threads;
    if (concurrency == 0) concurrency = tbb::task_arena::automatic;
    arena = std::make_unique<tbb::task_arena>(concurrency);
  }
  return *arena;
}

const PF_Iterate8Suite2* Iterate8Suite() {
  return &kIterate8Suite;
}
const PF_iterate16Suite2* Iterate16Suite() {
  return &kIterate16Suite;
}
const PF_iterateFloatSuite1* IterateFloatSuite() {
  return &kIterateFloatSuite;
}

}  // namespace headless
