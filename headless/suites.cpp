// The basic suite, through which the module acquires and releases every other suite, and
// the small suites: ANSI (sprintf) and World (pixel format). The iterate suites are in
// iterate.cpp.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "headless_host.h"
#include "host_state.h"

namespace headless {
namespace {

// The buffer has no size in this signature. The module's only destination is
// out_data->return_msg, so the output is bounded by that record's size.
int AnsiSprintf(char* buffer, const char* format, ...) {
  Host::Impl* impl = CurrentHostOrComplain("sprintf");
  if (impl == nullptr) return -1;
  std::lock_guard<std::mutex> lock(impl->mutex);
  CallRecord record = RecordOf(HostCall::kSprintf);
  // A fault takes the place of the call: its code becomes the result, the arguments are not
  // examined and the buffer is left as it was.
  if (const Fault* fault = impl->Intercept(record)) {
    record.result = FaultCode(*fault);
  } else if (buffer == nullptr || format == nullptr) {
    record.result = -1;
  } else {
    va_list args;
    va_start(args, format);
    // At most PF_MAX_EFFECT_MSG_LEN characters and a terminator are written. The result is the
    // length of the untruncated text, so it can be larger than what the buffer holds.
    record.result = std::vsnprintf(buffer, PF_MAX_EFFECT_MSG_LEN + 1, format, args);
    va_end(args);
  }
  // Added last, so that the logged record carries the result; failed and faulted calls are logged
  // too.
  impl->calls.push_back(record);
  return record.result;
}

// On a fault or an error *pixel_format is not written, so the caller's initial value stands.
// OutputFormat in host/iterate.cpp depends on this for its 8-bit fallback.
PF_Err GetPixelFormat(const PF_EffectWorld* world, PF_PixelFormat* pixel_format) {
  Host::Impl* impl = CurrentHostOrComplain("PF_GetPixelFormat");
  if (impl == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(impl->mutex);
  CallRecord record = RecordOf(HostCall::kGetPixelFormat);
  Depth depth;
  if (const Fault* fault = impl->Intercept(record)) {
    record.result = FaultCode(*fault);
  } else if (pixel_format == nullptr || !DepthOfWorld(world, &depth)) {
    record.result = PF_Err_BAD_CALLBACK_PARAM;
  } else {
    *pixel_format = FormatOf(depth);
  }
  impl->calls.push_back(record);
  return record.result;
}

const PF_ANSICallbacksSuite1 kAnsiSuite{&AnsiSprintf};
const PF_WorldSuite2 kWorldSuite{&GetPixelFormat};

// Name and version must both match exactly, so a known name with another version gives null. The
// name goes to strcmp and must not be null; AcquireSuite checks that before calling.
const void* FindSuite(const char* name, int32_t version) {
  struct Entry {
    const char* name;
    int32_t version;
    const void* suite;
  };
  const Entry entries[] = {
      {kPFANSISuite, kPFANSISuiteVersion1, &kAnsiSuite},
      {kPFWorldSuite, kPFWorldSuiteVersion2, &kWorldSuite},
      {kPFIterate8Suite, kPFIterate8SuiteVersion2, Iterate8Suite()},
      {kPFIterate16Suite, kPFIterate16SuiteVersion2, Iterate16Suite()},
      {kPFIterateFloatSuite, kPFIterateFloatSuiteVersion1, IterateFloatSuite()},
  };
  for (const Entry& entry : entries) {
    if (entry.version == version && std::strcmp(entry.name, name) == 0) return entry.suite;
  }
  return nullptr;
}

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  // Cleared before any early return, so a failed call leaves null unless a fault hands over a
  // suite. OutputFormat ignores the error code and looks only at this pointer.
  if (suite != nullptr) *suite = nullptr;
  Host::Impl* impl = CurrentHostOrComplain("AcquireSuite");
  if (impl == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(impl->mutex);
  CallRecord record = RecordOf(HostCall::kAcquireSuite);
  record.suite = name != nullptr ? name : "";
  record.version = version;
  // Looked up before the fault is considered, because kErrorWithSuite needs the suite as well as
  // the error.
  const void* found = name != nullptr ? FindSuite(name, version) : nullptr;
  const void* handed = nullptr;
  if (const Fault* fault = impl->Intercept(record)) {
    record.result = FaultCode(*fault);
    // The module gets an error and a usable pointer together. If the lookup found nothing, handed
    // stays null and only the error is returned.
    if (fault->kind == Fault::kErrorWithSuite) handed = found;
  } else if (suite == nullptr) {
    record.result = PF_Err_BAD_CALLBACK_PARAM;
  } else if (found == nullptr) {
    record.result = kSPSuiteNotFoundError;
  } else {
    handed = found;
  }
  // The ledger follows the pointer handed over, not the result, so a suite that came with an error
  // must still be released. A non-null handed implies a non-null name, since the lookup requires
  // one.
  if (handed != nullptr && suite != nullptr) {
    *suite = handed;
    impl->SuiteAcquired(name, version);
  }
  impl->calls.push_back(record);
  return record.result;
}

SPErr ReleaseSuite(const char* name, int32_t version) {
  Host::Impl* impl = CurrentHostOrComplain("ReleaseSuite");
  if (impl == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  std::lock_guard<std::mutex> lock(impl->mutex);
  CallRecord record = RecordOf(HostCall::kReleaseSuite);
  record.suite = name != nullptr ? name : "";
  record.version = version;
  const Fault* fault = impl->Intercept(record);
  // Read before SuiteReleased lowers the count; afterwards, the release of a single hold would see
  // 0 and be answered as not found. The lookup may insert a zero entry, which SuiteReleased treats
  // as not held.
  const bool held = name != nullptr && impl->held_suites[{name, version}] > 0;
  if (name != nullptr) {
    // Done even when a fault is to be returned: a release that reports an error still gives the
    // suite back in the ledger.
    impl->SuiteReleased(name, version);
  } else {
    impl->ledger.unmatched_release = true;
  }
  // The fault's code wins over not found, though the ledger has already noted an unmatched
  // release.
  if (fault != nullptr) {
    record.result = FaultCode(*fault);
  } else if (!held) {
    record.result = kSPSuiteNotFoundError;
  }
  impl->calls.push_back(record);
  return record.result;
}

SPBasicSuite basic_suite{&AcquireSuite, &ReleaseSuite};

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run, and every caller
// gets the same one. It carries no host; each function looks up the current host when it is
// called.
SPBasicSuite* BasicSuite() {
  return &basic_suite;
}

}  // namespace headless
