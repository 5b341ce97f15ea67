// What a `tidewarp render` asks for, once its command line is resolved: the input and
// output, the effect's values as typed, the frames and their time, and how the host renders
// and writes them. Everything past the command line reads the render from here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ae_effect.h"
#include "data_format.h"
#include "frame_chunk.h"
#include "time_base.h"
#include "value_parsing.h"

namespace tidewarp {

enum class Route { kSmart, kClassic };
// The host image depth; kAuto follows the input file's data type.
enum class DepthChoice { kAuto, k8, k16, kFloat };

// What a frame missing from an input sequence becomes.
enum class MissingFrames { kError, kBlack, kHold };

// Where time 0 lies: at frame 0 (time = N / fps), at the first frame rendered, or at a
// given frame number.
enum class TimeOrigin { kZero, kFirst, kFrame };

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
  // --data-format: what the output stores; absent: the rule of output_plan's StoredTypes.
  std::optional<DataFormat> data_format;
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

}  // namespace tidewarp
