#include "input_parts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <iterator>
#include <limits>

#include "errors.h"
#include "memory_estimate.h"

namespace tidewarp {
namespace {

namespace fs = std::filesystem;
using OIIO::ImageSpec;

// File name extensions of movie containers: the tool reads stills and numbered sequences.
bool IsMovieName(const std::string& path) {
  std::string ext = fs::path(path).extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  static constexpr const char* kMovies[] = {".avi",  ".mov", ".qt",   ".mp4", ".m4v", ".mkv",
                                            ".webm", ".mpg", ".mpeg", ".3gp", ".3g2", ".mj2",
                                            ".flv",  ".wmv", ".ogv",  ".mxf", ".ts",  ".m2ts"};
  return std::find(std::begin(kMovies), std::end(kMovies), ext) != std::end(kMovies);
}

[[noreturn]] void RefuseMovie(const std::string& path, const std::string& what) {
  throw FileError(InputFailure(
      path, "it is a movie (" + what +
                "), and tidewarp reads still images and numbered sequences of them; extract "
                "its frames first (such as `ffmpeg -i " +
                path +
                " frame_%04d.png`), or run the effect inside ffmpeg or MLT as the frei0r "
                "module qz_tidewarp.so"));
}

}  // namespace

std::unique_ptr<InputFile> OpenStillImage(const std::string& path, uint64_t memory_limit,
                                          const InputHooks& hooks, const InputFile* checked) {
  if (IsMovieName(path)) RefuseMovie(path, fs::path(path).extension().string().substr(1));
  ImageSpec config;
  // Read the channels as stored: integer files that hold straight alpha stay exact.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = checked != nullptr ? ReopenInputFile(*checked, path, &config, hooks)
                               : OpenInputFile(path, &config, memory_limit, hooks);
  if ((*in)->spec().get_int_attribute("oiio:Movie", 0) != 0) {
    RefuseMovie(path, std::string((*in)->format_name()) + " with several frames");
  }
  return in;
}

std::vector<ImageSpec> SubimageSpecs(OIIO::ImageInput& in, const std::string& path) {
  std::vector<ImageSpec> specs;
  for (int s = 0; in.seek_subimage(s, 0); ++s) specs.push_back(in.spec());
  // The seek past the last subimage leaves a message that is no error; left in place, the
  // check after the first read would take it for one.
  (void)in.geterror();
  if (specs.empty()) throw FileError(InputFailure(path, "it holds no image"));
  return specs;
}

void CheckFlat(const std::vector<ImageSpec>& specs, const std::string& path) {
  for (size_t s = 0; s < specs.size(); ++s) {
    const ImageSpec& spec = specs[s];
    if (spec.deep || spec.width <= 0 || spec.height <= 0 || spec.nchannels < 1 || spec.depth > 1 ||
        spec.full_width <= 0 || spec.full_height <= 0) {
      throw FileError(
          InputFailure(path, "part " + std::to_string(s) + " is not a flat image with pixels"));
    }
    // The windows' corners and the data window's offset in the display window are
    // pixel coordinates of the layer: int32, as the host's are.
    const auto fits = [](int64_t v) {
      return v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max();
    };
    const int64_t dx = int64_t{spec.x} - spec.full_x, dy = int64_t{spec.y} - spec.full_y;
    if (!fits(dx) || !fits(dy) || !fits(dx + spec.width) || !fits(dy + spec.height) ||
        !fits(int64_t{spec.x} + spec.width) || !fits(int64_t{spec.y} + spec.height) ||
        !fits(int64_t{spec.full_x} + spec.full_width) ||
        !fits(int64_t{spec.full_y} + spec.full_height)) {
      throw FileError(InputFailure(path, "part " + std::to_string(s) +
                                             " has windows beyond the range of pixel coordinates"));
    }
  }
}

std::shared_ptr<const InputFile> CheckInput(const std::string& path, uint64_t memory_limit) {
  return OpenStillImage(path, memory_limit);
}

FileDescription DescribeFile(const std::string& path) {
  FileDescription d;
  d.path = path;
  const auto in = OpenStillImage(path, DefaultMemoryLimit());
  d.format = (*in)->format_name();
  d.parts = SubimageSpecs(**in, path);
  CheckFlat(d.parts, path);
  return d;
}

}  // namespace tidewarp
