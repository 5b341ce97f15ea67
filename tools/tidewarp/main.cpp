// tidewarp: the effect module on image files and sequences, driven through the headless
// host the way the compositing host drives it. This program runs every command line up to
// the point where images are read or written (command_table.cpp): --help, every mistake,
// --version, info without FILE, frei0r-args and the farm run here, without OpenImageIO and
// the ~260 libraries it loads, whose linking took ~140 ms of every start. A command that
// reads or writes images loads the tool's image library (image_library.h) and runs there.
#include <dlfcn.h>

#include <cstring>
#include <string>

#include "command_table.h"
#include "errors.h"
#include "image_library.h"
#include "module_path.h"
#include "process_memory.h"
#include "signals.h"

namespace tidewarp {
namespace {

// Loads the image library and runs the command line in it. A library that is missing,
// does not load or is another build's is the installation's fault: one line and exit 1.
int RunInImageLibrary(int argc, char** argv) {
  const std::string path = FindToolLibrary(TIDEWARP_IMAGE_LIBRARY_NAME);
  // Lazily bound, as the libraries a program links are; the library itself is linked to
  // bind its own symbols at once, so that one missing is refused here.
  void* library = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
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
