// The state of one headless host, shared by the files that answer the module's calls.
// Not part of the library's interface.
#pragma once

#include <tbb/task_arena.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "headless_host.h"

namespace headless {

// The effect's parameters, by index in the host's parameter list.
enum : PF_ParamIndex {
  kLayerParam = 0,  // the host's own: the input layer
  kDistanceParam = 1,
  kDirectionParam = 2,
  kSpeedParam = 3,
  kTilingParam = 4,
  kParamCount = 5,
};

struct Host::Impl {
  // The module.
  std::string path;
  void* handle = nullptr;  // dlopen handle; null for a host without a module
  PF_PluginDataEntryFunc2 register_entry = nullptr;
  PF_CmdEntryFunc effect_main = nullptr;

  // Worker threads of iterate, and their arena, made on first use; or, when
  // `callers_arena` is set, none of its own: the bands run in the caller's arena.
  int threads = 0;
  bool callers_arena = false;
  std::unique_ptr<tbb::task_arena> arena;
  tbb::task_arena& Arena();

  Registration registration;
  std::vector<PF_ParamDef> params;  // index 0 is the host's layer parameter

  // What the command in flight works on. `job` is set only during a render.
  ParamValues values;
  const Image* input = nullptr;
  const RenderJob* job = nullptr;
  PF_Cmd command = -1;                         // the command in flight, -1 between commands
  std::map<int32_t, PF_LayerDef> input_views;  // checkout id -> the world handed out
  PF_RenderRequest input_request{};            // the last checkout_layer request
  std::map<int32_t, PF_LRect> layer_rects;     // checkout id -> result_rect of checkout_layer

  // Records and faults. Host calls can come from iterate's worker threads, so every
  // callback holds `mutex` while it reads or writes what follows.
  std::mutex mutex;
  Ledger ledger;
  std::vector<CallRecord> calls;
  std::map<std::pair<std::string, int32_t>, int> held_suites;
  std::multimap<const PF_ParamDef*, PF_ParamIndex> params_out;  // record -> its index
  std::multiset<int32_t> layers_out;
  struct PlannedFault {
    Fault fault;
    int seen = 0;
    bool hit = false;
  };
  std::vector<PlannedFault> faults;

  // Counts the call `record` describes (its kind, and its suite for the calls that name
  // one) against the fault plan; returns the fault that makes this call fail, or null.
  // A kThrow fault logs the call and throws here. Needs `mutex`.
  const Fault* Intercept(const CallRecord& record);

  // Ledger bookkeeping, each needing `mutex`.
  void SuiteAcquired(const char* name, int32_t version);
  void SuiteReleased(const char* name, int32_t version);
  void ParamCheckedOut(const PF_ParamDef* param, PF_ParamIndex index);
  // The index `param` was checked out under, or -1 when it was not.
  PF_ParamIndex ParamCheckedIn(const PF_ParamDef* param);
  void LayerCheckedOut(int32_t checkout_id);
  void LayerCheckedIn(int32_t checkout_id);

  // The stored definition of parameter `index` with the current value set, as
  // checkout_param answers it and as the classic render passes it.
  PF_Err ParamAt(PF_ParamIndex index, PF_ParamDef* param) const;

  PF_ProgPtr effect_ref() { return this; }
};

// A call log entry for a call of kind `call`, its other fields not yet set.
inline CallRecord RecordOf(HostCall call) {
  CallRecord record;
  record.call = call;
  return record;
}

// The code a call answers when `fault` makes it fail.
inline PF_Err FaultCode(const Fault& fault) {
  return fault.kind == Fault::kNoResult ? PF_Err_NONE : fault.code;
}

// The host current on the calling thread, or null.
Host::Impl* CurrentHost();
// The same, complaining on stderr when there is none: a callback without a context
// pointer called on a thread with no current host has nobody to answer for.
Host::Impl* CurrentHostOrComplain(const char* callback);

// Makes `impl` current on this thread for the guard's lifetime.
class CurrentHostScope {
 public:
  explicit CurrentHostScope(Host::Impl* impl);
  ~CurrentHostScope();
  CurrentHostScope(const CurrentHostScope&) = delete;
  CurrentHostScope& operator=(const CurrentHostScope&) = delete;

 private:
  Host::Impl* previous_;
};

// The host's callback tables, the same for every host: they find their host through
// CurrentHost().
SPBasicSuite* BasicSuite();
PF_InteractCallbacks InteractCallbacks();
PF_PreRenderCallbacks PreRenderCallbacks();
PF_SmartRenderCallbacks SmartRenderCallbacks();
PF_PluginDataCB2 RegistrationCallback();

// The iterate suites' tables, handed out by AcquireSuite.
const PF_Iterate8Suite2* Iterate8Suite();
const PF_iterate16Suite2* Iterate16Suite();
const PF_iterateFloatSuite1* IterateFloatSuite();

// The depth of an image the host owns, found through the world's host_ref; false for a
// world that is not one of the host's images.
bool DepthOfWorld(const PF_LayerDef* world, Depth* depth);

}  // namespace headless
