// How the tool's process uses memory besides its frames: the allocator's policy, set once
// before any thread starts, and the address space the process reserves for its libraries,
// the module and its threads' stacks, which the default memory budget leaves aside.
#pragma once

#include <cstdint>

namespace tidewarp {

// Tells glibc's allocator to serve every thread from one arena: what one frame gives back
// is the next frame's whatever thread runs it, and no thread reserves an arena of its own
// (64 MiB of address space each, which under an address-space limit grew with every
// worker thread that first allocated, frame after frame). Call first thing in main.
void SetAllocatorPolicy();

// Every block freed from now on is kept for reuse: none is mapped on its own, the heap's
// top is not handed back. For a run whose frames in flight are known to fit the budget
// together (one frame in flight, or the frames of a still), so that it never binds (a
// switch to FollowHeldMemory after it left the resident size 100 to 270 MiB above what
// the frames held, as blocks kept in the heap were taken again): each frame's buffers are then
// the pages the frames before it used, without page faults (on a 100-frame 1080p pan, 38
// thousand faults against 180 thousand with the allocator's own thresholds), and the
// resident size stays at what the frames in flight hold together.
void KeepFreedMemory();

// Blocks of 256 KiB and more are mapped on their own from now on, unmapped when freed, and
// the free pages of the heap are handed back now: for when the memory budget binds
// (frames wait for room), where the resident size must follow what the frames hold, not
// the most the heap held. It costs page faults, in a run that waits anyway. Called after
// every wait.
void FollowHeldMemory();

// The address space the process holds or will hold besides its frames: what is mapped
// now (libraries, the heap so far), the module loaded later, and the stacks of `threads`
// worker threads (0: one per hardware thread) and of the libraries' own thread pools.
uint64_t ReservedAddressSpace(int threads);

// The process's address-space limit (RLIMIT_AS), or 0 when there is none.
uint64_t AddressSpaceLimit();

}  // namespace tidewarp
