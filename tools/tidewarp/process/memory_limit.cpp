#include "memory_limit.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "process_memory.h"

namespace tidewarp {
namespace {

// A cgroup's limit file: a number of bytes, or "max" (none).
std::optional<uint64_t> LimitIn(const std::string& path) {
  std::ifstream file(path);
  std::string text;
  if (!(file >> text) || text.empty() || !std::isdigit(static_cast<unsigned char>(text[0]))) {
    return std::nullopt;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

// The lowest memory limit of the cgroup the process runs in and of every cgroup above it,
// as /proc/self/cgroup names them: memory.max under the unified hierarchy (cgroup v2),
// memory.limit_in_bytes under the memory controller's (v1). A batch system puts a job in
// a cgroup of its own, several levels down (Slurm: job, step, task), and any of those
// levels may hold the limit.
std::optional<uint64_t> CgroupMemoryLimit() {
  std::optional<uint64_t> lowest;
  const auto consider = [&](const std::string& path) {
    const auto limit = LimitIn(path);
    if (limit && (!lowest || *limit < *lowest)) lowest = limit;
  };
  const auto walk = [&](const std::string& root, std::string group, const char* file) {
    for (;;) {
      consider(root + group + "/" + file);
      const size_t slash = group.rfind('/');
      if (group.empty() || slash == std::string::npos) break;
      group.resize(slash);
    }
  };
  std::ifstream groups("/proc/self/cgroup");
  std::string line;
  while (std::getline(groups, line)) {
    // "ID:CONTROLLERS:PATH"; the unified hierarchy's ID is 0 and its controllers are empty.
    const size_t first = line.find(':'), second = line.find(':', first + 1);
    if (first == std::string::npos || second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    std::string path = line.substr(second + 1);
    if (path == "/") path.clear();
    if (controllers.empty()) {
      walk("/sys/fs/cgroup", path, "memory.max");
    } else if (("," + controllers + ",").find(",memory,") != std::string::npos) {
      walk("/sys/fs/cgroup/memory", path, "memory.limit_in_bytes");
    }
  }
  consider("/sys/fs/cgroup/memory.max");
  return lowest;
}

}  // namespace

uint64_t DefaultMemoryLimit(int threads) {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  uint64_t available = pages > 0 && page_size > 0
                           ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size)
                           : uint64_t{4} << 30;
  if (const auto cgroup = CgroupMemoryLimit()) available = std::min(available, *cgroup);
  // Under an address-space limit, what the frames may use is what the process leaves of
  // it: its libraries, the module and the threads' stacks take their share first.
  if (const uint64_t space = AddressSpaceLimit(); space != 0) {
    const uint64_t reserved = ReservedAddressSpace(threads);
    available = std::min(available, space - std::min(space, reserved));
  }
  return std::max<uint64_t>(available / 2, 1);
}

}  // namespace tidewarp
