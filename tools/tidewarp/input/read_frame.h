// An input frame read into host layers: every part (subimage) of the file becomes one
// layer, its display window, with the data window's pixels placed at their offset and
// transparent pixels elsewhere, scaled to the render resolution. The layer's channels go
// to the module in groups of three, each group one host image with the layer's own alpha
// as its alpha, so that the filter weighs every channel as it weighs the colour. Only the
// channels that go to the output are read, and the frame's memory is checked and held
// before any pixel is. Opening the file and its headers is input_parts' and input_file's;
// the pixel conversion is pixel_conversion's; the estimate is memory_estimate's.
#pragma once

#include <OpenImageIO/imageio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "frame_budget.h"
#include "headless_host.h"
#include "input_file.h"
#include "memory_estimate.h"
#include "pixel_conversion.h"
#include "render_options.h"

namespace tidewarp {

// One subimage of an input file, decoded into host layers at the render resolution.
struct InputPart {
  OIIO::ImageSpec spec;     // as the file describes it: windows, channels, formats, attributes
  int alpha = -1;           // the alpha channel, or -1 (opaque)
  bool associated = false;  // the file stores colour multiplied by alpha
  std::vector<ChannelGroup> groups;     // the colour first, then the other channels
  std::vector<headless::Image> layers;  // one per group, the display window
  int32_t full_width = 0;               // the display window at full resolution
  int32_t full_height = 0;
  // Pixels whose stored alpha is 0 but colour is not (light added without coverage):
  // straight host pixels cannot hold them, so they come out transparent black.
  int64_t lost_glow = 0;
};

struct InputFrame {
  std::string path;
  std::string format;  // OpenImageIO's format name, such as "openexr"
  std::vector<InputPart> parts;
  int jpeg_quality = 0;  // a JPEG input's quality, estimated from its tables; 0: none
  // The memory its render was estimated to need.
  MemoryEstimate estimate;
  // What the output leaves out of the input, for one warning line: channels that do not
  // fit its format, data formats it cannot hold side by side. Empty when nothing is.
  std::string note;
};

// The layer size at a render resolution, as the effect scales it.
int32_t ScaledSize(int32_t size, const Fraction& scale);

// How frames are read: from the command line and the output they go to.
struct ReadSettings {
  DepthChoice depth = DepthChoice::kAuto;
  std::optional<DataFormat> data_format;  // --data-format
  Fraction downsample_x, downsample_y;
  uint64_t memory_limit = 0;
  // OpenImageIO's name of the output's format, such as "png": what it can hold decides the
  // channels read, and what writing it costs is part of the estimate. Empty: any channels,
  // and the costliest output.
  std::string output_format;
  // --channels: channel names or layer prefixes, in output order; empty: every channel the
  // output's format holds.
  std::vector<std::string> channels;
  // The frames in flight's budget, held by this frame: its file's size before the bytes
  // are read, its estimate before any pixel is. When that does not fit beside the other
  // frames', the frame lets go of all it read and holds, waits for the whole, and reads the
  // file again. Null: no budget but memory_limit.
  BudgetHold* hold = nullptr;
  // The input as it was opened and checked before the render, when every frame reads that
  // one file (a still): the frames read its bytes, not the file again. Null: the frame
  // opens its file.
  const InputFile* checked = nullptr;
};

// Reads every subimage of `path` into host layers of `depth` (kAuto: 8-bit files keep
// their depth, anything else is float), scaled to the render resolution; only the
// channels that go to the output. Throws FileError; refuses movies, naming their format,
// and files whose render would need more than `memory_limit` bytes. Throws UsageError
// when --channels names what the file does not hold.
InputFrame ReadFrame(const std::string& path, const ReadSettings& settings);

}  // namespace tidewarp
