// The memory the frames in flight hold together, against --max-memory. A frame takes its
// file's size before reading its bytes and its estimate once its headers are read, before
// any pixel is, and gives it back once its file is written. When the others hold too much
// for it, it gives back all it holds and waits for the whole of it: a frame that waits holds
// nothing, so the frames that hold something never wait and always finish. A frame never
// waits while no other holds anything: each was checked to fit the limit alone.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace tidewarp {

class FrameBudget {
 public:
  explicit FrameBudget(uint64_t limit) : limit_(limit) {}
  // Held for the whole run, such as a still read once for every frame.
  void Keep(uint64_t bytes);
  // Waits until `bytes` fit beside what is held, or no frame holds anything, then holds them.
  void Take(uint64_t bytes);
  // A holder of `held` bytes would hold `bytes` instead: done when that fits beside what the
  // others hold, or they hold nothing; else nothing changes and it returns false.
  bool TryChange(uint64_t held, uint64_t bytes);
  void Give(uint64_t bytes);

 private:
  std::mutex mutex_;
  std::condition_variable given_;
  uint64_t limit_;
  uint64_t kept_ = 0;
  uint64_t taken_ = 0;
};

// What one frame holds of a budget, given back on every way out.
class BudgetHold {
 public:
  explicit BudgetHold(FrameBudget& budget) : budget_(budget) {}
  BudgetHold(const BudgetHold&) = delete;
  BudgetHold& operator=(const BudgetHold&) = delete;
  ~BudgetHold() { Release(); }
  // Gives back what it holds, then waits for `bytes`.
  void Take(uint64_t bytes);
  // Holds at least `bytes` when that fits now without waiting; false when it does not.
  bool TryGrow(uint64_t bytes);
  void Release();
  uint64_t held() const { return held_; }

 private:
  FrameBudget& budget_;
  std::atomic<uint64_t> held_{0};  // read by others (a test, a report) while it waits
};

}  // namespace tidewarp
