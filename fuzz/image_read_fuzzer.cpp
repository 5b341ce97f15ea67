// Fuzz target of the tool's image reading: any bytes, as a file under each extension the
// tool reads, through the whole read of a frame with a small memory budget. Whatever the
// bytes, the read must end in a frame of layers or a FileError: no crash, no leak, no hang, and a
// header that asks for more than the budget is refused before anything is allocated for
// it (the fuzzer's own memory limit turns any such allocation into a failure).
//
// Input: byte 0: the extension (mod 4: .png, .jpg, .tif, .exr; with bit 7 set, bit 0 picks
// .dpx or .cin instead) and how it is read (bit 2: at half resolution, bit 3: into float host
// images, bits 4 and 5: for an output of no format, PNG, JPEG or TIFF, which choose the channels
// read and weigh the estimate, bit 6: as a sequence of two frames); the rest: the file. A
// sequence's frames are the rest cut in two where byte 1 says (of 256ths), each a file of its own,
// so frames of changing size go through one budget of frames in flight one after the other.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "errors.h"
#include "frame_budget.h"
#include "read_frame.h"

namespace {

constexpr uint64_t kBudget = 8ull << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread: the reads are small, and libFuzzer's timeouts see all the work.
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", 1);
  return 0;
}

namespace {

// Writes `size` bytes to `path`; false when it cannot.
bool WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(data, 1, size, file) == size;
  if (std::fclose(file) != 0 || !written) {
    std::remove(path.c_str());
    return false;
  }
  return true;
}

// Reads one frame; aborts on anything but a frame of consistent layers or a refusal.
void ReadOne(const std::string& path, const tidewarp::ReadSettings& settings) {
  try {
    const tidewarp::InputFrame frame = tidewarp::ReadFrame(path, settings);
    if (frame.parts.empty()) std::abort();
    if (settings.hold != nullptr && settings.hold->held() < frame.estimate.Total()) std::abort();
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
  } catch (const tidewarp::UsageError&) {
    // never without --channels: a choice the format cannot hold is made from what it holds
    std::abort();
  }
  OIIO::geterror();  // the library's error of the last failure, so that none piles up
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const char* const kExtensions[] = {"png", "jpg", "tif", "exr"};
  static const char* const kOutputs[] = {"", "png", "jpeg", "tiff"};
  const std::string stem = "/tmp/tidewarp_image_read_fuzz_" + std::to_string(::getpid());
  static const char* const kFilmExtensions[] = {"dpx", "cin"};
  const std::string extension =
      (data[0] & 128) != 0 ? kFilmExtensions[data[0] & 1] : kExtensions[data[0] % 4];
  const bool sequence = (data[0] & 64) != 0 && size >= 2;
  const size_t skip = sequence ? 2 : 1;
  const size_t rest = size - skip;
  const size_t cut = sequence ? rest * data[1] / 256 : rest;
  const std::vector<std::string> paths =
      sequence ? std::vector<std::string>{stem + ".1." + extension, stem + ".2." + extension}
               : std::vector<std::string>{stem + "." + extension};
  if (!WriteFile(paths[0], data + skip, cut)) return 0;
  if (sequence && !WriteFile(paths[1], data + skip + cut, rest - cut)) {
    std::remove(paths[0].c_str());
    return 0;
  }
  tidewarp::ReadSettings settings;
  settings.depth =
      (data[0] & 8) != 0 ? tidewarp::DepthChoice::kFloat : tidewarp::DepthChoice::kAuto;
  settings.downsample_x = settings.downsample_y =
      (data[0] & 4) != 0 ? tidewarp::Fraction{1, 2} : tidewarp::Fraction{1, 1};
  settings.memory_limit = kBudget;
  settings.output_format = kOutputs[(data[0] >> 4) & 3];
  if (sequence) {
    // The frames one after the other, each holding its estimate of one budget while read.
    tidewarp::FrameBudget budget(kBudget);
    for (const std::string& path : paths) {
      tidewarp::BudgetHold hold(budget);
      settings.hold = &hold;
      ReadOne(path, settings);
    }
  } else {
    ReadOne(paths[0], settings);
  }
  for (const std::string& path : paths) std::remove(path.c_str());
  return 0;
}
