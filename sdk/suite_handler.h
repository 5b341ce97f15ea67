// Stand-in for the host SDK's suite-handler utility. A handler lives on the stack for one
// command: each accessor acquires its suite on first use and keeps it, and the destructor
// releases everything acquired, under the same name and version, also while an exception
// unwinds. A suite the host will not hand over raises the int PF_Err_BAD_CALLBACK_PARAM.
#pragma once

#include <cstdint>
#include <cstring>

#include "ae_effect.h"
#include "ae_suites.h"

class AEGP_SuiteHandler {
 public:
  explicit AEGP_SuiteHandler(const SPBasicSuite* basic) : basic_(basic) {
    if (basic_ == nullptr) MissingSuiteError();
  }
  ~AEGP_SuiteHandler() {
    for (int i = count_ - 1; i >= 0; --i) basic_->ReleaseSuite(slots_[i].name, slots_[i].version);
  }
  AEGP_SuiteHandler(const AEGP_SuiteHandler&) = delete;
  AEGP_SuiteHandler& operator=(const AEGP_SuiteHandler&) = delete;

  const PF_ANSICallbacksSuite1* ANSICallbacksSuite1() {
    return Get<PF_ANSICallbacksSuite1>(kPFANSISuite, kPFANSISuiteVersion1);
  }
  const PF_WorldSuite2* WorldSuite2() {
    return Get<PF_WorldSuite2>(kPFWorldSuite, kPFWorldSuiteVersion2);
  }
  const PF_Iterate8Suite2* Iterate8Suite2() {
    return Get<PF_Iterate8Suite2>(kPFIterate8Suite, kPFIterate8SuiteVersion2);
  }
  const PF_iterate16Suite2* Iterate16Suite2() {
    return Get<PF_iterate16Suite2>(kPFIterate16Suite, kPFIterate16SuiteVersion2);
  }
  const PF_iterateFloatSuite1* IterateFloatSuite1() {
    return Get<PF_iterateFloatSuite1>(kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1);
  }

 private:
  struct Slot {
    const char* name;
    int32_t version;
    const void* suite;
  };
  static constexpr int kMaxSuites = 5;  // one slot for each accessor

  [[noreturn]] static void MissingSuiteError() { throw PF_Err(PF_Err_BAD_CALLBACK_PARAM); }

  template <typename Suite>
  const Suite* Get(const char* name, int32_t version) {
    for (int i = 0; i < count_; ++i) {
      if (slots_[i].version == version && std::strcmp(slots_[i].name, name) == 0)
        return static_cast<const Suite*>(slots_[i].suite);
    }
    const void* suite = nullptr;
    const SPErr err = basic_->AcquireSuite(name, version, &suite);
    if (err != kSPNoError || suite == nullptr) {
      // A host that hands something over while reporting failure gets it back, so that
      // nothing stays acquired.
      if (suite != nullptr) basic_->ReleaseSuite(name, version);
      MissingSuiteError();
    }
    slots_[count_++] = Slot{name, version, suite};
    return static_cast<const Suite*>(suite);
  }

  const SPBasicSuite* basic_;
  Slot slots_[kMaxSuites] = {};
  int count_ = 0;
};
