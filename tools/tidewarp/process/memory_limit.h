// The memory limit the frames in flight share when --max-memory is not given: what the
// machine, the process's cgroup and its address-space limit leave.
#pragma once

#include <cstdint>

namespace tidewarp {

// The default of --max-memory: half the machine's physical memory, or of the memory limit
// of the process's cgroup, or of what its address-space limit leaves beside what the
// process reserves for its libraries and the stacks of `threads` worker threads (0: one
// per hardware thread), whichever is lowest; at least one byte.
uint64_t DefaultMemoryLimit(int threads = 0);

}  // namespace tidewarp
