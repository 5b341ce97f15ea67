#include "host_link.h"

#include <atomic>

namespace ofx_plugin {
namespace {

// The plug-in's only writable datum (see host_link.h); atomic, since a host may render on
// several threads while it keeps the pointer it set before them.
std::atomic<const OfxHost*> g_host{nullptr};

}  // namespace

void SetHost(const OfxHost* host) {
  g_host.store(host, std::memory_order_release);
}

const OfxHost* Host() {
  return g_host.load(std::memory_order_acquire);
}

}  // namespace ofx_plugin
