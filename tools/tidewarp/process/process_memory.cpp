#include "process_memory.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <thread>

namespace tidewarp {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// oneTBB's worker threads take stacks of their own size, 4 MiB on 64-bit systems, unless
// the thread default is larger.
constexpr uint64_t kWorkerStack = 4 * kMiB;
// The pools the libraries start as they are first used, each of a thread per hardware
// thread whatever --threads says: OpenImageIO's (resizing, some readers) and OpenEXR's
// (reading and writing its files). Seen: 48 threads in an OpenEXR render on 15 cores.
constexpr uint64_t kLibraryPools = 2;
// What loading the module and starting its hosts maps, the main heap's first blocks and
// the file and pixel buffers of the readers (measured at about 20 MiB in all), with room.
constexpr uint64_t kModuleAndStart = 64 * kMiB;

// The size of what the process maps now: the first field of /proc/self/statm, in pages.
uint64_t MappedNow() {
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  if (!(statm >> pages)) return 0;
  const long page = ::sysconf(_SC_PAGE_SIZE);
  return pages * static_cast<uint64_t>(page > 0 ? page : 4096);
}

// A new thread's stack as glibc sizes it (RLIMIT_STACK, usually 8 MiB), with its guard.
uint64_t DefaultStack() {
  pthread_attr_t attr;
  size_t size = 8 * kMiB, guard = 4096;
  if (::pthread_getattr_default_np(&attr) == 0) {
    ::pthread_attr_getstacksize(&attr, &size);
    ::pthread_attr_getguardsize(&attr, &guard);
    ::pthread_attr_destroy(&attr);
  }
  return static_cast<uint64_t>(size) + guard;
}

}  // namespace

void SetAllocatorPolicy() {
  // One arena: see the header. The lock it costs is rarely contended, as the frames'
  // buffers are few and large and the pixel loops allocate nothing. Blocks are otherwise
  // as glibc places them: a freed block of up to 32 MiB that was mapped on its own raises
  // the size from which blocks are mapped, so the frames' buffers come from the heap after
  // the first frame. Keeping every freed block (no mapping, no trimming) saved more page
  // faults but left the resident size at the most the heap ever held once frames had to
  // wait, 100 to 270 MiB above what they held.
  mallopt(M_ARENA_MAX, 1);
}

void KeepFreedMemory() {
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, INT_MAX);
}

void FollowHeldMemory() {
  // Fixed, the threshold no longer rises as blocks are freed (nor the trim threshold with it).
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  malloc_trim(0);
}

uint64_t ReservedAddressSpace(int threads) {
  const uint64_t cores = std::max(std::thread::hardware_concurrency(), 1u);
  const uint64_t workers = threads > 0 ? static_cast<uint64_t>(threads) : cores;
  const uint64_t stack = DefaultStack();
  // What is mapped now holds the threads started before main (a logging library's pool).
  return MappedNow() + kModuleAndStart + workers * std::max(stack, kWorkerStack + 4096) +
         kLibraryPools * cores * stack;
}

uint64_t AddressSpaceLimit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
  return limit.rlim_cur;
}

}  // namespace tidewarp
