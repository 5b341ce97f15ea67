// Our declaration of the OpenFX memory suite (version 1): general allocations from the host.
#pragma once

#include <cstddef>

#include "ofx_core.h"

inline constexpr char kOfxMemorySuite[] = "OfxMemorySuite";

extern "C" {

struct OfxMemorySuiteV1 {
  OfxStatus (*memoryAlloc)(void* handle, size_t bytes, void** data);
  OfxStatus (*memoryFree)(void* data);
};

}  // extern "C"
