#include "frame_budget.h"

#include "process_memory.h"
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
  // The budget binds: from here on the frames' memory leaves the process as they give it
  // back, for the estimates to bound the resident size (see process_memory.h). While no
  // frame waits, the allocator keeps freed memory for the next frame, without page faults.
  given_.wait(lock, fits);
  taken_ += bytes;
  lock.unlock();
  FollowHeldMemory();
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
