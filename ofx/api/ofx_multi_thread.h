// Our declaration of the OpenFX multi-thread suite (version 1): the host runs one function
// on several threads at once and returns when all have.
#pragma once

#include "ofx_core.h"

inline constexpr char kOfxMultiThreadSuite[] = "OfxMultiThreadSuite";

extern "C" {

struct OfxMutex;
using OfxMutexHandle = OfxMutex*;

// Called once on each thread, thread_index running from 0 to thread_max - 1.
using OfxThreadFunctionV1 = void(unsigned int thread_index, unsigned int thread_max, void* arg);

struct OfxMultiThreadSuiteV1 {
  OfxStatus (*multiThread)(OfxThreadFunctionV1 function, unsigned int threads, void* arg);
  OfxStatus (*multiThreadNumCPUs)(unsigned int* cpus);
  OfxStatus (*multiThreadIndex)(unsigned int* thread_index);
  int (*multiThreadIsSpawnedThread)(void);
  OfxStatus (*mutexCreate)(OfxMutexHandle* mutex, int lock_count);
  OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
  OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
  OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
};

}  // extern "C"
