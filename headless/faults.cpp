// The fault plan: which host call fails, and how.
#include <stdexcept>
#include <string>

#include "headless_host.h"
#include "host_state.h"

namespace headless {

const Fault* Host::Impl::Intercept(const CallRecord& record) {
  const Fault* fires = nullptr;
  for (PlannedFault& planned : faults) {
    const Fault& fault = planned.fault;
    if (planned.hit || fault.call != record.call) continue;
    if (!fault.suite.empty() && fault.suite != record.suite) continue;
    // Matching calls are counted even when an earlier fault has fired. With occurrence 2, seen is
    // 0 and 1 for the first two calls and the third one fires.
    if (planned.seen++ == fault.occurrence && fires == nullptr) {
      planned.hit = true;
      fires = &fault;
    }
  }
  if (fires != nullptr && fires->kind == Fault::kThrow) {
    // The exception skips the logging at the end of Answered, so the record is added here, its
    // result still PF_Err_NONE.
    calls.push_back(record);
    throw std::runtime_error(std::string("headless host: injected exception in ") +
                             HostCallName(record.call));
  }
  return fires;
}

void Host::AddFault(const Fault& fault) {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.push_back(Impl::PlannedFault{fault});
}

void Host::ClearFaults() {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  impl_->faults.clear();
}

bool Host::FaultsHit() const {
  std::lock_guard<std::mutex> lock(impl_->mutex);
  for (const Impl::PlannedFault& planned : impl_->faults) {
    if (!planned.hit) return false;
  }
  // Also reached with no faults planned, so an empty plan counts as hit.
  return true;
}

}  // namespace headless
