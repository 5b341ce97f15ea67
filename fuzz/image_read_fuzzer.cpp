// Fuzz target of the tool's image reading: any bytes, as a file under each extension the
// tool reads, through the whole read of a frame with a small memory budget. Whatever the
// bytes, the read must end in a frame of layers or a FileError: no crash, no leak, no hang, and a
// header that asks for more than the budget is refused before anything is allocated for
// it (the fuzzer's own memory limit turns any such allocation into a failure).
//
// Input: byte 0: the extension (mod 4: .png, .jpg, .tif, .exr) and how it is read
// (bit 2: at half resolution, bit 3: into float host images); the rest: the file.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "errors.h"
#include "image_io.h"

namespace {

constexpr uint64_t kBudget = 8ull << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread: the reads are small, and libFuzzer's timeouts see all the work.
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {"png", "jpg", "tif", "exr"};
  const std::string path = "/tmp/tidewarp_image_read_fuzz_" + std::to_string(::getpid()) + "." +
                           kExtensions[data[0] % 4];
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return 0;
  const bool written = std::fwrite(data + 1, 1, size - 1, file) == size - 1;
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());
    return 0;
  }
  const tidewarp::Fraction scale =
      (data[0] & 4) != 0 ? tidewarp::Fraction{1, 2} : tidewarp::Fraction{1, 1};
  const auto depth =
      (data[0] & 8) != 0 ? tidewarp::DepthChoice::kFloat : tidewarp::DepthChoice::kAuto;
  try {
    tidewarp::ReadSettings settings;
    settings.depth = depth;
    settings.downsample_x = settings.downsample_y = scale;
    settings.memory_limit = kBudget;
    const tidewarp::InputFrame frame = tidewarp::ReadFrame(path, settings);
    if (frame.parts.empty()) std::abort();
    for (const tidewarp::InputPart& part : frame.parts) {
      if (part.layers.empty() || part.layers.size() != part.groups.size()) std::abort();
      for (const auto& layer : part.layers) {
        if (layer.width() != part.layers.front().width() ||
            layer.height() != part.layers.front().height() || layer.width() < 1 ||
            layer.height() < 1) {
          std::abort();
        }
      }
    }
  } catch (const tidewarp::FileError&) {
    // refused: the expected way for most inputs
  }
  OIIO::geterror();  // the library's error of the last failure, so that none piles up
  std::remove(path.c_str());
  return 0;
}
