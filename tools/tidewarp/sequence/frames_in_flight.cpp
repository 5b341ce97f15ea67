#include "frames_in_flight.h"

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/parallel_pipeline.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tidewarp {
namespace {

// One frame on its way through the pipeline.
struct Token {
  int index = 0;
  int slot = 0;
  std::exception_ptr error;  // what `process` threw
};

// The slots not held by a frame in flight. The pipeline never has more than `jobs`
// frames in flight, so one is always free when a frame starts.
class FreeSlots {
 public:
  explicit FreeSlots(int jobs) {
    for (int slot = jobs - 1; slot >= 0; --slot) free_.push_back(slot);
  }
  int Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (free_.empty()) throw std::logic_error("frames in flight: no free slot");
    const int slot = free_.back();
    free_.pop_back();
    return slot;
  }
  void Give(int slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(slot);
  }

 private:
  std::mutex mutex_;
  std::vector<int> free_;
};

}  // namespace

void StartWorkers(tbb::task_arena& arena) {
  // An arena wider than the process's workers (--threads above the cores) gets no more.
  const int threads =
      std::min<int>(arena.max_concurrency(), static_cast<int>(tbb::global_control::active_value(
                                                 tbb::global_control::max_allowed_parallelism)));
  if (threads < 2) return;
  std::atomic<int> arrived{0};
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
  arena.execute([&] {
    // One task a thread, each held until every thread has one: the arena needs all of them.
    tbb::parallel_for(
        0, threads, 1,
        [&](int) {
          arrived.fetch_add(1);
          while (arrived.load() < threads && std::chrono::steady_clock::now() < until) {
            std::this_thread::yield();
          }
        },
        tbb::simple_partitioner());
  });
}

void RunFrames(int count, int jobs, tbb::task_arena& arena, const FrameStages& stages) {
  if (count <= 0) return;
  if (jobs < 1) throw std::invalid_argument("frames in flight: jobs must be at least 1");
  FreeSlots slots(jobs);
  // The lowest index of a frame known to have failed, set as soon as it fails: no frame
  // starts after that, and frames after it in flight skip their work. Frames before it
  // go on, as they may yet be committed (or fail first).
  constexpr int kNone = std::numeric_limits<int>::max();
  std::atomic<int> first_failed{kNone};
  auto failed_at = [&](int index) {
    int seen = first_failed.load();
    while (index < seen && !first_failed.compare_exchange_weak(seen, index)) {
    }
  };
  std::exception_ptr failure;  // the first failed frame's, in frame order
  int next = 0;

  auto start = [&](tbb::flow_control& control) -> Token {
    if (next >= count || first_failed.load() != kNone) {
      control.stop();
      return Token{};
    }
    return Token{next++, slots.Take(), nullptr};
  };
  auto process = [&](Token token) -> Token {
    if (first_failed.load() < token.index) return token;  // it will be discarded
    try {
      // Isolated: while this frame waits for its own parallel work, its thread runs only
      // that work, never another frame's stage, which may wait for memory this frame holds
      // (see FrameBudget) and would wait for ever on the same stack.
      tbb::this_task_arena::isolate([&] { stages.process(token.index, token.slot); });
    } catch (...) {
      token.error = std::current_exception();
      failed_at(token.index);
    }
    return token;
  };
  auto finish = [&](Token token) {
    if (!failure && token.error) failure = token.error;
    if (!failure) {
      try {
        stages.commit(token.index, token.slot);
      } catch (...) {
        failure = std::current_exception();
        failed_at(token.index);
      }
    }
    if (failure) stages.discard(token.index, token.slot);
    slots.Give(token.slot);
  };

  arena.execute([&] {
    tbb::parallel_pipeline(
        static_cast<size_t>(jobs),
        tbb::make_filter<void, Token>(tbb::filter_mode::serial_in_order, start) &
            tbb::make_filter<Token, Token>(tbb::filter_mode::parallel, process) &
            tbb::make_filter<Token, void>(tbb::filter_mode::serial_in_order, finish));
  });
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tidewarp
