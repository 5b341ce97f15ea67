#include "thread_limit.h"

#include <algorithm>
#include <string>
#include <thread>

#include "errors.h"

namespace tidewarp {

int MaxThreads() {
  const unsigned cores = std::thread::hardware_concurrency();
  return 4 * static_cast<int>(cores == 0 ? 1 : std::min(cores, 1u << 20));
}

void CheckThreads(int threads, const char* option) {
  if (threads < 0 || threads > MaxThreads()) {
    throw UsageError(std::string(option) + " " + std::to_string(threads) +
                     ": the worker threads are 0 (all) up to " + std::to_string(MaxThreads()) +
                     ", 4 for each of the " + std::to_string(MaxThreads() / 4) +
                     " hardware threads");
  }
}

}  // namespace tidewarp
