#include "frame_budget.h"

#include <malloc.h>

#include "saturating_arithmetic.h"

namespace tidewarp {

void FrameBudget::Keep(uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  kept_ = SaturatingAdd(kept_, bytes);
}

void FrameBudget::Take(uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto fits = [&] {
    const uint64_t held = kept_ + taken_;
    return taken_ == 0 || (held >= kept_ && bytes <= limit_ && held <= limit_ - bytes);
  };
  if (fits()) {
    taken_ += bytes;
    return;
  }
  given_.wait(lock, fits);
  taken_ += bytes;
  lock.unlock();
  // The budget binds. What the frames before this one gave back stays in the allocator's
  // one arena (see process_memory.h), where this frame's buffers come from; but blocks
  // freed in one place and taken in another leave pages in memory that no frame holds,
  // and the resident size would grow past what the estimates bound. Free pages go back to
  // the system here, only while frames wait: they are faulted in again when reused.
  malloc_trim(0);
}

bool FrameBudget::TryChange(uint64_t held, uint64_t bytes) {
  const std::lock_guard<std::mutex> lock(mutex_);
  const uint64_t others = taken_ - (held < taken_ ? held : taken_);
  const uint64_t busy = kept_ + others;
  if (others != 0 && (busy < kept_ || bytes > limit_ || busy > limit_ - bytes)) return false;
  taken_ = others + bytes;
  return true;
}

void FrameBudget::Give(uint64_t bytes) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    taken_ -= bytes < taken_ ? bytes : taken_;
  }
  given_.notify_all();
}

void BudgetHold::Take(uint64_t bytes) {
  Release();
  budget_.Take(bytes);
  held_ = bytes;
}

bool BudgetHold::TryGrow(uint64_t bytes) {
  if (bytes <= held_) return true;
  if (!budget_.TryChange(held_, bytes)) return false;
  held_ = bytes;
  return true;
}

void BudgetHold::Release() {
  if (held_ == 0) return;
  budget_.Give(held_);
  held_ = 0;
}

}  // namespace tidewarp
