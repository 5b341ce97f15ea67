// tidewarp: the effect module on image files and sequences, driven through the headless
// host the way the compositing host drives it. This program runs every command line up to
// the point where images are read or written (command_table.cpp): --help, every mistake,
// --version, info without FILE, frei0r-args and the farm run here, without OpenImageIO and
// the ~260 libraries it loads, whose linking took ~140 ms of every start. A command that
// reads or writes images loads the tool's image library (image_library.h) and runs there.
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "command_table.h"
#include "errors.h"
#include "image_library.h"
#include "module_path.h"
#include "process_memory.h"
#include "signals.h"

namespace tidewarp {
namespace {

// How long the image library may take to load under an address-space limit. One of the
// libraries it brings (log4cplus, through OpenVDB's reader) starts a pool of threads as it
// loads; where one of them cannot be created for want of address space, it deadlocks in its
// own clean-up, and the load never returns. A load takes well under a second otherwise.
constexpr auto kLoadBoundUnderLimit = std::chrono::seconds(20);

// dlopen of `path`; under an address-space limit, bounded by kLoadBoundUnderLimit, past
// which the process ends with one line and exit 3, as memory that runs out does.
void* LoadLibrary(const std::string& path) {
  const uint64_t limit = AddressSpaceLimit();
  if (limit == 0) return ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  std::mutex mutex;
  std::condition_variable loaded;
  bool done = false;
  std::thread watch;
  try {
    watch = std::thread([&] {
      std::unique_lock<std::mutex> lock(mutex);
      if (!loaded.wait_for(lock, kLoadBoundUnderLimit, [&] { return done; })) {
        char line[256];
        const int n = std::snprintf(
            line, sizeof line,
            "tidewarp: error: the tool's image library did not load within %lld s under an "
            "address-space limit of %llu MiB: a library it loads could not start its threads "
            "there; a higher limit (ulimit -v) lets it load\n",
            static_cast<long long>(kLoadBoundUnderLimit.count()),
            static_cast<unsigned long long>(limit >> 20));
        if (n > 0) (void)!::write(STDERR_FILENO, line, static_cast<size_t>(n));
        ::_exit(kExitFile);
      }
    });
  } catch (const std::system_error&) {
    // No thread to watch with: the load goes unwatched.
    return ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  }
  void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  loaded.notify_one();
  watch.join();
  return library;
}

// Loads the image library and runs the command line in it. A library that is missing,
// does not load or is another build's is the installation's fault: one line and exit 1.
int RunInImageLibrary(int argc, char** argv) {
  const std::string path = FindToolLibrary(TIDEWARP_IMAGE_LIBRARY_NAME);
  // Lazily bound, as the libraries a program links are; the library itself is linked to
  // bind its own symbols at once, so that one missing is refused here.
  void* library = LoadLibrary(path);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return Fail(kExitInternal, "cannot load the tool's image library: " +
                                   std::string(why != nullptr ? why : path.c_str()));
  }
  // Never unloaded: its handlers, threads and exit-time destructors last as long as the
  // process.
  const auto* version = static_cast<const char*>(::dlsym(library, kImageLibraryVersion));
  const auto run = reinterpret_cast<ImageLibraryMain>(::dlsym(library, kImageLibraryMain));
  if (version == nullptr || run == nullptr || std::strcmp(version, TIDEWARP_VERSION) != 0) {
    return Fail(kExitInternal, path + " is not the image library of tidewarp " TIDEWARP_VERSION +
                                   (version != nullptr ? std::string(" but of ") + version : ""));
  }
  return run(argc, argv);
}

}  // namespace
}  // namespace tidewarp

int main(int argc, char** argv) {
  tidewarp::SetAllocatorPolicy();  // before any thread starts or allocates
  tidewarp::signals::Install();
  int code = tidewarp::RunCommandLine(argc, argv, nullptr);
  if (code == tidewarp::kNeedsImageCommands) code = tidewarp::RunInImageLibrary(argc, argv);
  tidewarp::signals::HoldWhileHandled();
  return code;
}
