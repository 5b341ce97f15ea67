// A module for the tool's failure tests. It forwards every call to the effect module and
// makes one of them fail, as the environment variable TIDEWARP_TEST_FAULT says:
//   register:CODE            registration returns CODE without registering
//   CMD:CODE[:OCCURRENCE]    the OCCURRENCE-th (from 0) EffectMain call of command CMD
//                            returns CODE without reaching the effect
//   CMD:CODE@TIME[+MS]       every call of command CMD at in_data->current_time TIME
//                            returns CODE, after waiting MS milliseconds (so that frames
//                            after it, rendered at the same time, are done first)
#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "ae_effect.h"

#define FAULTY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

struct Fault {
  bool registration = false;
  PF_Cmd cmd = -1;
  PF_Err code = PF_Err_NONE;
  int occurrence = 0;
  bool at_time = false;
  int time = 0;
  int delay_ms = 0;
};

Fault PlannedFault() {
  Fault fault;
  const char* text = std::getenv("TIDEWARP_TEST_FAULT");
  if (text == nullptr) return fault;
  if (std::sscanf(text, "register:%d", &fault.code) == 1) {
    fault.registration = true;
  } else if (std::strchr(text, '@') != nullptr) {
    fault.at_time = true;
    if (std::sscanf(text, "%d:%d@%d+%d", &fault.cmd, &fault.code, &fault.time, &fault.delay_ms) <
        3) {
      std::fprintf(stderr, "faulty module: cannot read TIDEWARP_TEST_FAULT=%s\n", text);
      std::abort();
    }
  } else if (std::sscanf(text, "%d:%d:%d", &fault.cmd, &fault.code, &fault.occurrence) < 2) {
    std::fprintf(stderr, "faulty module: cannot read TIDEWARP_TEST_FAULT=%s\n", text);
    std::abort();
  }
  return fault;
}

void* Effect(const char* symbol) {
  static void* const handle = dlopen(TIDEWARP_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "faulty module: %s\n", dlerror());
    std::abort();
  }
  return dlsym(handle, symbol);
}

std::atomic<int> calls_of_faulty_command{0};

}  // namespace

FAULTY_EXPORT PF_Err PluginDataEntryFunction2(PF_PluginDataPtr inPtr, PF_PluginDataCB2 callback,
                                              SPBasicSuite* basic, const char* host_name,
                                              const char* host_version) {
  const Fault fault = PlannedFault();
  if (fault.registration) return fault.code;
  auto entry = reinterpret_cast<PF_PluginDataEntryFunc2>(Effect("PluginDataEntryFunction2"));
  return entry(inPtr, callback, basic, host_name, host_version);
}

FAULTY_EXPORT PF_Err EffectMain(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                PF_ParamDef* params[], PF_LayerDef* output, void* extra) {
  const Fault fault = PlannedFault();
  if (fault.at_time) {
    if (cmd == fault.cmd && in_data != nullptr && in_data->current_time == fault.time) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fault.delay_ms));
      return fault.code;
    }
  } else if (cmd == fault.cmd && calls_of_faulty_command++ == fault.occurrence) {
    return fault.code;
  }
  auto entry = reinterpret_cast<PF_CmdEntryFunc>(Effect("EffectMain"));
  return entry(cmd, in_data, out_data, params, output, extra);
}
