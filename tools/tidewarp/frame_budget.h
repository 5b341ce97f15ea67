// The memory the frames in flight hold together, against --max-memory. A frame takes its
// estimate once its headers are read, before any pixel is, and gives it back once its file
// is written; while the others hold too much for it to fit, it waits for them. A frame
// never waits while no other holds anything: each was checked to fit the limit alone.
#pragma once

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
  void Take(uint64_t bytes);
  void Release();

 private:
  FrameBudget& budget_;
  uint64_t held_ = 0;
};

}  // namespace tidewarp
