// The current host of each thread: how callbacks without a context pointer find their
// host's state.
#include <cstdio>

#include "headless_host.h"
#include "host_state.h"

namespace headless {
namespace {

thread_local Host::Impl* current_host = nullptr;

}  // namespace

Host::Impl* CurrentHost() {
  return current_host;
}

Host::Impl* CurrentHostOrComplain(const char* callback) {
  if (current_host == nullptr) {
    std::fprintf(stderr, "headless host: %s called on a thread with no current host\n", callback);
  }
  return current_host;
}

CurrentHostScope::CurrentHostScope(Host::Impl* impl) : previous_(current_host) {
  current_host = impl;
}

CurrentHostScope::~CurrentHostScope() {
  current_host = previous_;
}

HostScope::HostScope(Host& host) : previous_(current_host) {
  current_host = host.impl_.get();
}

HostScope::~HostScope() {
  current_host = static_cast<Host::Impl*>(previous_);
}

}  // namespace headless
