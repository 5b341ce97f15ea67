// The tool's image library: the runs of the commands that read or write images, with
// OpenImageIO and everything it loads, which the tool (main.cpp) loads only for them. It
// lies beside the tool in the build tree and beside the effect module when installed
// (lib/tidewarp/), and exports two C symbols: its version, which must be the tool's, and
// the entry that runs a whole command line, as the tool would with the image commands.
#pragma once

namespace tidewarp {

// int tidewarp_images_main(int argc, char** argv): the exit code.
using ImageLibraryMain = int (*)(int argc, char** argv);
constexpr const char* kImageLibraryMain = "tidewarp_images_main";
// const char tidewarp_images_version[]: TIDEWARP_VERSION of the library's build.
constexpr const char* kImageLibraryVersion = "tidewarp_images_version";

}  // namespace tidewarp
