// Shared pieces of the tool's end-to-end tests: running the built tool in a folder of its
// own, small image files in and out, and the reference render by the engine called
// directly.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "ae_effect.h"
#include "fill.h"
#include "offset_info.h"
#include "param_index.h"

namespace tool_test {

namespace fs = std::filesystem;

struct RunResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};

inline std::string ShellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Runs a shell command line, its output and errors collected.
inline RunResult RunShell(const std::string& command) {
  RunResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = pclose(pipe);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Whether `program` is on the PATH: the outside readers and peers a test compares with.
inline bool HaveProgram(const std::string& program) {
  return RunShell("command -v " + program + " >/dev/null 2>&1").exit_code == 0;
}

// Whether the tests run in CI (CI=true), where ./build.sh deps has installed every outside
// program they use: a missing one fails the test there and skips it anywhere else.
inline bool InCi() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Runs the tool in `cwd` with `args`; `env` is a NAME=VALUE set for the run, or empty.
inline RunResult RunTool(const fs::path& cwd, const std::vector<std::string>& args,
                         const std::string& env = "") {
  std::string command = "cd " + ShellQuoted(cwd.string()) + " && ";
  if (!env.empty()) command += "env " + ShellQuoted(env) + " ";
  command += ShellQuoted(TIDEWARP_TOOL_PATH);
  for (const auto& arg : args) command += " " + ShellQuoted(arg);
  return RunShell(command + " 2>&1");
}

// A test with a fresh folder of its own, removed afterwards.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
    }
    // The process id keeps apart the same test run from several build trees at once.
    dir = fs::temp_directory_path() /
          ("tidewarp_tool_test_" + name + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }
  RunResult Run(const std::vector<std::string>& args, const std::string& env = "") const {
    return RunTool(dir, args, env);
  }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
      if (entry.is_regular_file()) names.push_back(fs::relative(entry.path(), dir).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir;
};

// Pixels of a file, channel after channel as stored, in the file's own type.
template <typename T>
struct Picture {
  int width = 0, height = 0, channels = 0;
  std::vector<T> data;
  T At(int x, int y, int c) const {
    return data[(static_cast<size_t>(y) * width + x) * channels + c];
  }
};

template <typename T>
OIIO::TypeDesc TypeOf() {
  return OIIO::BaseTypeFromC<T>::value;
}

// Writes `picture` as stored. Alpha is the last channel of 2 or 4, and straight unless the
// format holds associated alpha (OpenEXR).
template <typename T>
void WritePicture(const std::string& path, const Picture<T>& picture) {
  OIIO::ImageSpec spec(picture.width, picture.height, picture.channels, TypeOf<T>());
  if (picture.channels == 2 || picture.channels == 4) {
    spec.alpha_channel = picture.channels - 1;
    if (picture.channels == 2) spec.channelnames = {"Y", "A"};
    if (!std::is_floating_point_v<T>) spec.attribute("oiio:UnassociatedAlpha", 1);
  }
  auto out = OIIO::ImageOutput::create(path);
  ASSERT_TRUE(out) << OIIO::geterror();
  ASSERT_TRUE(out->open(path, spec)) << out->geterror();
  ASSERT_TRUE(out->write_image(TypeOf<T>(), picture.data.data())) << out->geterror();
  ASSERT_TRUE(out->close());
}

// Reads `path` as stored, converted to T; `format` receives the file's own type.
template <typename T>
Picture<T> ReadPicture(const std::string& path, OIIO::TypeDesc* format = nullptr) {
  Picture<T> picture;
  OIIO::ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  EXPECT_TRUE(in) << "cannot read " << path << ": " << OIIO::geterror();
  if (!in) return picture;
  const OIIO::ImageSpec& spec = in->spec();
  if (format != nullptr) *format = spec.format;
  picture.width = spec.width;
  picture.height = spec.height;
  picture.channels = spec.nchannels;
  picture.data.resize(static_cast<size_t>(spec.width) * spec.height * spec.nchannels);
  EXPECT_TRUE(in->read_image(0, 0, 0, spec.nchannels, TypeOf<T>(), picture.data.data()));
  return picture;
}

// Varied values, with about one pixel in six fully transparent but coloured when alpha
// is the last of 2 or 4 channels.
template <typename T>
Picture<T> Varied(int width, int height, int channels, double max, uint32_t seed = 7) {
  Picture<T> picture{width, height, channels, {}};
  uint32_t s = seed * 2654435761u + 1u;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  const bool alpha = channels == 2 || channels == 4;
  for (int i = 0; i < width * height; ++i) {
    const bool clear = alpha && next() % 6 == 0;
    for (int c = 0; c < channels; ++c) {
      const double v = (next() % 10001) / 10000.0;
      const bool is_alpha = alpha && c == channels - 1;
      const double value = is_alpha && clear ? 0.0 : v;
      picture.data.push_back(
          static_cast<T>(std::is_floating_point_v<T> ? value : std::floor(value * max + 0.5)));
    }
  }
  return picture;
}

// The values of a render as the engine computes them.
struct Render {
  double distance = 0;
  double direction = 90;  // degrees
  double speed = 0;
  int32_t tiling = 2;
  int32_t current_time = 0;
  uint32_t time_scale = 24;
  PF_RationalScale downsample_x{1, 1}, downsample_y{1, 1};
  PF_LRect output{0, 0, 0, 0};  // all 0: the whole layer
};

// Host pixels of a whole layer; the layer is the source image.
template <typename Pixel>
struct HostPicture {
  int width = 0, height = 0;
  std::vector<Pixel> pixels;
};

template <typename Pixel>
HostPicture<Pixel> Reference(const HostPicture<Pixel>& source, const Render& r) {
  PF_LayerDef layer{};
  layer.data = const_cast<Pixel*>(source.pixels.data());
  layer.rowbytes = static_cast<int32_t>(source.width * sizeof(Pixel));
  layer.width = source.width;
  layer.height = source.height;

  PF_InData in_data{};
  in_data.current_time = r.current_time;
  in_data.time_step = 1;
  in_data.time_scale = r.time_scale;
  in_data.downsample_x = r.downsample_x;
  in_data.downsample_y = r.downsample_y;
  PF_ParamDef defs[PARAM_COUNT] = {};
  defs[PARAM_DISTANCE].u.fs_d.value = r.distance;
  defs[PARAM_DIRECTION].u.ad.value = static_cast<PF_Fixed>(std::lround(r.direction * 65536.0));
  defs[PARAM_SPEED].u.fs_d.value = r.speed;
  defs[PARAM_TILING].u.pd.value = r.tiling;
  PF_ParamDef* params[PARAM_COUNT] = {nullptr, &defs[1], &defs[2], &defs[3], &defs[4]};

  OffsetInfo info{};
  BuildOffsetInfo(&in_data, params, &layer, PF_LRect{0, 0, source.width, source.height},
                  source.width, source.height, info);
  const bool whole = r.output.right == 0 && r.output.bottom == 0;
  const PF_LRect out = whole ? PF_LRect{0, 0, source.width, source.height} : r.output;
  info.out_left = out.left;
  info.out_top = out.top;
  HostPicture<Pixel> result{out.right - out.left, out.bottom - out.top, {}};
  result.pixels.resize(static_cast<size_t>(result.width) * result.height);
  for (int y = 0; y < result.height; ++y) {
    for (int x = 0; x < result.width; ++x) {
      FillFunc<Pixel>(&info, x, y, nullptr,
                      &result.pixels[static_cast<size_t>(y) * result.width + x]);
    }
  }
  return result;
}

// An 8-bit file's pixels as the host holds them: values as stored, grey spread to red,
// green and blue, opaque without alpha.
inline HostPicture<PF_Pixel> Host8(const Picture<uint8_t>& file) {
  HostPicture<PF_Pixel> host{file.width, file.height, {}};
  const bool alpha = file.channels == 2 || file.channels == 4;
  const bool grey = file.channels < 3;
  for (int y = 0; y < file.height; ++y) {
    for (int x = 0; x < file.width; ++x) {
      PF_Pixel p;
      p.red = file.At(x, y, 0);
      p.green = grey ? p.red : file.At(x, y, 1);
      p.blue = grey ? p.red : file.At(x, y, 2);
      p.alpha = alpha ? file.At(x, y, file.channels - 1) : 255;
      host.pixels.push_back(p);
    }
  }
  return host;
}

// The channels of an 8-bit output file, in file order, from host pixels.
inline std::vector<uint8_t> FileChannels8(const HostPicture<PF_Pixel>& host, int channels) {
  std::vector<uint8_t> data;
  for (const PF_Pixel& p : host.pixels) {
    if (channels <= 2) {
      data.push_back(p.red);
    } else {
      data.insert(data.end(), {p.red, p.green, p.blue});
    }
    if (channels == 2 || channels == 4) data.push_back(p.alpha);
  }
  return data;
}

// A Cineon file as film scanners write it, made by hand (OpenImageIO writes none): 16 x 12
// pixels of three 10-bit channels packed three to a big-endian 32-bit word, with the
// element width set to `width`.
inline std::string HandMadeCineon(uint32_t width = 16, uint32_t data_bytes = 16 * 12 * 4) {
  std::string h(2048, '\0');
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) h[at + i] = static_cast<char>(v >> (24 - 8 * i));
  };
  put(0, 0x802A5FD7);
  put(4, 2048);  // image offset, after the generic and the industry header
  put(8, 1024);
  put(12, 1024);
  put(20, 2048 + data_bytes);
  h[193] = 3;  // channels
  for (int c = 0; c < 3; ++c) {
    const size_t e = 196 + 28 * c;
    h[e + 1] = static_cast<char>(1 + c);  // printing density red, green, blue
    h[e + 2] = 10;
    put(e + 4, width);
    put(e + 8, 12);
  }
  h[680] = 0;  // pixel interleave
  h[681] = 5;  // packed into 32-bit words
  std::string data(data_bytes, '\0');
  for (size_t i = 0; i + 4 <= data.size(); i += 4) {
    const uint32_t word = (uint32_t{400} << 22) | (uint32_t{500} << 12) | (uint32_t{600} << 2);
    for (int k = 0; k < 4; ++k) data[i + k] = static_cast<char>(word >> (24 - 8 * k));
  }
  return h + data;
}

}  // namespace tool_test
