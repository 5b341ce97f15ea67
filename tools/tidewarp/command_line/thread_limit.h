// The bound on worker threads that --threads takes (render and demo): 0 for all, at most
// 4 per hardware thread.
#pragma once

namespace tidewarp {

// The most worker threads --threads takes: 4 per hardware thread.
int MaxThreads();
// Throws UsageError naming `option` when `threads` is negative or above MaxThreads().
void CheckThreads(int threads, const char* option);

}  // namespace tidewarp
