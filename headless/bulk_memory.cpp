#include "bulk_memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace headless {

void AdviseHugePages(void* data, size_t size) {
  // Smaller buffers are not worth a system call: no huge page fits in them.
  constexpr size_t kWorthIt = size_t{4} << 20;
  if (data == nullptr || size < kWorthIt) return;
  const long page_size = ::sysconf(_SC_PAGESIZE);
  const uintptr_t page = page_size > 0 ? static_cast<uintptr_t>(page_size) : 4096;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
  // Advice only: where it is refused (no such support, or turned off), the memory is mapped
  // as usual.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace headless
