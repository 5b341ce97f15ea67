// The command line of `tidewarp render`: the options as CLI11 parses them, and the values a
// host derives from them (time base, render resolution, output request, file numbering).
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ae_effect.h"

namespace tidewarp {

enum class Route { kSmart, kClassic };
// The host image depth; kAuto follows the input file's data type.
enum class DepthChoice { kAuto, k8, k16, kFloat };

// A render resolution on one axis, as a fraction of full size.
struct Fraction {
  int32_t num = 1;
  uint32_t den = 1;
  bool IsOne() const { return num > 0 && static_cast<uint32_t>(num) == den; }
};

// Time as a host keeps it: frame N is at N * time_step in units of time_scale a second.
struct TimeBase {
  uint32_t time_scale = 24;
  int32_t time_step = 1;
};

// A file name holding one frame number: printf-style (%04d, %d), a run of # or @ (one
// digit each; a lone # is four digits), as pipeline tools write them. A % followed by
// neither digits nor d is a plain character, and %% is one.
class FramePattern {
 public:
  // Empty when `name` holds no frame number; throws UsageError when it holds more than one,
  // or a malformed one (%04x, %123d).
  static std::optional<FramePattern> Find(const std::string& name, const char* what);
  std::string Format(int frame) const;
  // The frame number a file name holds in this pattern's place, when Format() of that
  // number gives the name back exactly (so 0012 is frame 12 under %04d, but not under %d).
  std::optional<int> Match(const std::string& name) const;
  // The pattern's part before the frame number and after it.
  const std::string& prefix() const { return prefix_; }
  const std::string& suffix() const { return suffix_; }

 private:
  std::string prefix_, suffix_;
  bool zero_pad_ = false;
  int width_ = 0;
};

// What a frame missing from an input sequence becomes.
enum class MissingFrames { kError, kBlack, kHold };

// Where time 0 lies: at frame 0 (time = N / fps), at the first frame rendered, or at a
// given frame number.
enum class TimeOrigin { kZero, kFirst, kFrame };

// Chunk `index` (from 0, as job array task ids count) of `count` contiguous chunks of a
// frame range, their sizes at most one apart, the longer ones first.
struct FrameChunk {
  int index = 0;
  int count = 1;
  int whole_first = 0;
  int whole_frames = 1;
};

// "K/N" as --chunk takes it, applied to the range `first`, `frames`: the chunk's first frame
// and frame count. Throws UsageError.
FrameChunk ParseChunk(const std::string& text, int first, int frames);
// The first frame and frame count of `chunk`.
std::pair<int, int> ChunkFrames(const FrameChunk& chunk);

// What the user typed, before the module's definitions give it meaning.
struct RenderOptions {
  std::string input;
  std::string output;
  // The parameter values as typed; absent ones take the module's defaults.
  std::optional<double> distance, direction, speed;
  std::optional<std::string> tiling;
  // --offset X,Y: the shift it asked for, in full-resolution pixels, when it set Distance
  // and Direction.
  std::optional<std::pair<double, double>> offset;
  TimeBase time;
  int frame = 0;
  int frames = 1;
  bool sequence = false;  // --frames was given
  // --chunk K/N: the run covers chunk K (from 0) of N of the range; frame and frames above
  // are the chunk's, whole_first and whole_frames the range's.
  std::optional<FrameChunk> chunk;
  TimeOrigin time_origin = TimeOrigin::kZero;
  int time_origin_frame = 0;  // kFrame
  MissingFrames missing = MissingFrames::kError;
  bool no_clobber = false;
  std::optional<std::string> compression;
  std::optional<int> quality;
  // --channels: channel names or layer prefixes to write, in order; empty: what fits.
  std::vector<std::string> channels;
  // --background: what an output without alpha shows through, red, green, blue from 0 to 1.
  std::array<double, 3> background{0, 0, 0};
  DepthChoice depth = DepthChoice::kAuto;
  Fraction downsample_x, downsample_y;
  Route route = Route::kSmart;
  std::optional<PF_LRect> region;
  int threads = 0;          // 0: all hardware threads
  uint64_t max_memory = 0;  // the memory the frames in flight may need, in bytes; 0: the default
  int jobs = 0;             // frames in flight; 0: chosen from the frame size, threads and memory
  std::string plugin;
  // Lines for stderr before the render starts: what the command line left to the tool
  // (the frames found on disk) and what it cannot give exactly (an --offset off whole
  // pixels).
  std::vector<std::string> notes;
};

// The raw strings and numbers CLI11 fills in; Resolve() turns them into RenderOptions.
struct RenderArgs {
  std::string input, output;
  double distance = 0, direction = 0, speed = 0;
  std::string tiling;
  std::string offset;
  double fps = 24;
  int frame = 0;
  std::string frames = "1";
  std::string chunk;
  std::string time_origin = "zero";
  std::string missing = "error";
  bool no_clobber = false;
  std::string compression;
  int quality = 0;
  std::vector<std::string> channels;
  std::string background = "black";
  std::string depth = "auto";
  std::vector<std::string> downsample;
  std::string route = "smart";
  std::vector<int32_t> region;
  int threads = 0;
  std::string max_memory;
  int jobs = 0;
  std::string plugin;

  CLI::Option* distance_opt = nullptr;
  CLI::Option* direction_opt = nullptr;
  CLI::Option* speed_opt = nullptr;
  CLI::Option* tiling_opt = nullptr;
  CLI::Option* offset_opt = nullptr;
  CLI::Option* frame_opt = nullptr;
  CLI::Option* frames_opt = nullptr;
  CLI::Option* chunk_opt = nullptr;
  CLI::Option* compression_opt = nullptr;
  CLI::Option* quality_opt = nullptr;
  CLI::Option* region_opt = nullptr;

  // Throws UsageError naming the option at fault.
  RenderOptions Resolve() const;
};

// The highest frame rate --fps takes, and the lowest: at 0.001 the time base is 1/1000, so
// no rate in between makes a time scale or step of 0.
constexpr double kMaxFps = 1e6;
constexpr double kMinFps = 0.001;

// The most worker threads --threads takes: 4 per hardware thread.
int MaxThreads();
// Throws UsageError naming `option` when `threads` is negative or above MaxThreads().
void CheckThreads(int threads, const char* option);

// "512M", "2G", "1.5G", "4096": bytes, with an optional binary suffix K, M, G or T (an
// optional B or iB after it). Throws UsageError.
uint64_t ParseSize(const std::string& text);

// The module to load: `typed` (--plugin) when given, else $TIDEWARP_PLUGIN, else the first
// that exists of the module beside the executable, in the installed layout
// (PREFIX/bin/tidewarp, PREFIX/lib/tidewarp/) and in the build tree.
std::string FindPluginPath(const std::string& typed);

// A number as the messages show it: no trailing zeros, an exponent only for huge values.
std::string NumberText(double value);

// A check of a whole number option at least `lowest`, its message written as people write
// it (CLI11's own prints the type's whole range).
CLI::Validator AtLeast(long long lowest);

void AddPluginOption(CLI::App& command, std::string& plugin);
void AddRenderOptions(CLI::App& render, RenderArgs& args);

// The time base a host uses for `fps` frames a second: whole rates count in frames
// (24 -> 24/1), the NTSC rates in thousandths of 1001 (29.97 -> 30000/1001,
// 23.976 -> 24000/1001), any other rate in thousandths, reduced.
TimeBase TimeBaseOf(double fps);

// "1/2" or "1": a fraction of full size, above 0 and at most 1.
Fraction ParseFraction(const std::string& text);

}  // namespace tidewarp
