// The ledger: what the module holds from the host, counted as it acquires and gives back.
#include <string>

#include "headless_host.h"
#include "host_state.h"

namespace headless {

const char* HostCallName(HostCall call) {
  switch (call) {
    case HostCall::kRegister:
      return "registration callback";
    case HostCall::kAddParam:
      return "add_param";
    case HostCall::kCheckoutParam:
      return "checkout_param";
    case HostCall::kCheckinParam:
      return "checkin_param";
    case HostCall::kCheckoutLayer:
      return "checkout_layer";
    case HostCall::kCheckoutLayerPixels:
      return "checkout_layer_pixels";
    case HostCall::kCheckinLayerPixels:
      return "checkin_layer_pixels";
    case HostCall::kCheckoutOutput:
      return "checkout_output";
    case HostCall::kAcquireSuite:
      return "AcquireSuite";
    case HostCall::kReleaseSuite:
      return "ReleaseSuite";
    case HostCall::kGetPixelFormat:
      return "PF_GetPixelFormat";
    case HostCall::kIterate:
      return "iterate";
    case HostCall::kSprintf:
      return "sprintf";
  }
  // With no default label in the switch, a compiler can warn about an enumerator that has no case;
  // a value that matches none of the cases ends up here.
  return "unknown host call";
}

// Equal counts alone are not enough. A return that matches nothing sets a flag and is not counted,
// so one acquire followed by two releases still reads 1 and 1, and only unmatched_release makes
// the ledger unbalanced.
bool Ledger::Balanced() const {
  return suites_acquired == suites_released && params_checked_out == params_checked_in &&
         layers_checked_out == layers_checked_in && blocks_made == blocks_deleted &&
         !unmatched_release && !unmatched_checkin;
}

std::string Ledger::Describe() const {
  auto pair = [](const char* what, int out, int in) {
    return std::string(what) + " " + std::to_string(out) + " out / " + std::to_string(in) + " in";
  };
  std::string text = pair("suites", suites_acquired, suites_released) + ", " +
                     pair("params", params_checked_out, params_checked_in) + ", " +
                     pair("layers", layers_checked_out, layers_checked_in) + ", " +
                     pair("pre-render blocks", blocks_made, blocks_deleted);
  if (unmatched_release) text += ", a suite released that was not held";
  if (unmatched_checkin) text += ", a check-in of something not checked out";
  return text;
}

// Takes no lock itself; AcquireSuite calls it with the host's mutex held. Holds are counted per
// name and version, so a suite acquired twice needs two releases.
void Host::Impl::SuiteAcquired(const char* name, int32_t version) {
  ++held_suites[{name, version}];
  ++ledger.suites_acquired;
}

void Host::Impl::SuiteReleased(const char* name, int32_t version) {
  auto held = held_suites.find({name, version});
  // A fully released suite keeps its entry at zero, so a missing entry and a zero count both mean
  // not held. Returning here keeps the count from going below zero.
  if (held == held_suites.end() || held->second == 0) {
    ledger.unmatched_release = true;
    return;
  }
  --held->second;
  ++ledger.suites_released;
}

void Host::Impl::ParamCheckedOut(const PF_ParamDef* param, PF_ParamIndex index) {
  // The check-in passes only the record's address, so the index is stored under that address for
  // ParamCheckedIn to return.
  params_out.emplace(param, index);
  ++ledger.params_checked_out;
}

PF_ParamIndex Host::Impl::ParamCheckedIn(const PF_ParamDef* param) {
  auto out = params_out.find(param);
  if (out == params_out.end()) {
    ledger.unmatched_checkin = true;
    return -1;
  }
  // Copied before the erase, which invalidates the iterator.
  const PF_ParamIndex index = out->second;
  params_out.erase(out);
  ++ledger.params_checked_in;
  return index;
}

void Host::Impl::LayerCheckedOut(int32_t checkout_id) {
  layers_out.insert(checkout_id);
  ++ledger.layers_checked_out;
}

// An id with no entry sets the flag and leaves the check-in count alone, as for parameters.
void Host::Impl::LayerCheckedIn(int32_t checkout_id) {
  auto out = layers_out.find(checkout_id);
  if (out == layers_out.end()) {
    ledger.unmatched_checkin = true;
    return;
  }
  layers_out.erase(out);
  ++ledger.layers_checked_in;
}

}  // namespace headless
