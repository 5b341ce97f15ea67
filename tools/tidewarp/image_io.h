// Image files to host layers and back. A host image always holds straight (unassociated)
// alpha in its own channel range: 0 to 255, 0 to 32768, or float with 1 as white.
//
// A file's every subimage (part) becomes one layer: its display window, with the data
// window's pixels placed at their offset and transparent pixels elsewhere. The layer's
// channels go to the module in groups of three, each group one host image with the
// layer's own alpha as its alpha, so that the filter weighs every channel as it weighs the
// colour. Writing puts every group back under its channel names, in the input's data
// formats, compression and attributes unless the command line says otherwise.
#pragma once

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imageio.h>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ae_effect.h"
#include "frame_budget.h"
#include "headless_host.h"
#include "input_file.h"
#include "output_file.h"
#include "render_options.h"

namespace tidewarp {

// The zlib level of PNG outputs and of zip-compressed TIFF outputs that name none (as
// `--compression zip:N` does): neither format records the level a file was written with,
// so there is none to keep. Level 1, for speed: at the library's default, 6, compression
// takes most of a frame's time, for files about 4% smaller than at 1 on photographic
// frames, and level 1 PNGs are still smaller than ffmpeg's default ones.
constexpr int kZipLevel = 1;
// The row filter of PNG outputs: "up" (libpng's PNG_FILTER_UP). Trying every filter on
// every row, the library's default, costs about a quarter more time at level 1 for files
// no smaller.
constexpr int kPngFilter = 32;

// Channels of one host image: file channel indices for red, green and blue (-1: none).
// A grey group holds one channel, spread to red, green and blue.
using ChannelGroup = std::array<int, 3>;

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
};

// Reads every subimage of `path` into host layers of `depth` (kAuto: 8-bit and 16-bit files
// keep their depth, anything else is float), scaled to the render resolution; only the
// channels that go to the output. Throws FileError; refuses movies, naming their format,
// and files whose render would need more than `memory_limit` bytes. Throws UsageError
// when --channels names what the file does not hold.
InputFrame ReadFrame(const std::string& path, const ReadSettings& settings);

// How outputs are stored, from the command line.
struct OutputSettings {
  DepthChoice depth = DepthChoice::kAuto;  // kAuto: the input's data formats
  std::optional<std::string> compression;  // oiiotool's names, such as "zip", "dwab:45"
  std::optional<int> quality;              // 1 to 100, for the formats that take one
  bool add_alpha = false;  // an input without alpha gains one (the render can uncover)
  // An output without alpha (JPEG) gets the colour composited over this, red, green and
  // blue from 0 to 1: over black, the colour multiplied by alpha.
  std::array<double, 3> background{0, 0, 0};
  // The part of each layer rendered, at the render resolution (the whole layer: empty).
  std::optional<PF_LRect> region;
};

// The rendered groups of one part, in the order of InputPart::groups. Each image covers
// `rect` of the layer.
struct RenderedPart {
  std::vector<headless::Image> groups;
  PF_LRect rect{0, 0, 0, 0};
};

// Throws FileError when `path` cannot be opened as an input, with the reader's cause.
void CheckInput(const std::string& path, uint64_t memory_limit);

// OpenImageIO's name of the format `path`'s extension names, such as "png". Throws
// FileError when it names none the tool writes.
std::string OutputFormatName(const std::string& path);

// Throws FileError when no image format is known for `path`'s extension or the folder it
// goes into does not exist.
void CheckOutputPath(const std::string& path);

// Throws FileError when the images of `input` cannot share one file of `path`'s format:
// several of them to a format of one image, or of different sizes to OpenEXR. Called before
// the frame is rendered.
void CheckOutputHolds(const InputFrame& input, const std::string& path);

// The warning line for metadata of `input` that the format of `path` refuses, which the
// written file goes without; empty when there is none.
std::string DroppedMetadata(const InputFrame& input, const std::string& path);

// Writes the rendered parts of `input` to `path` in the format of its extension, and
// reads the file back with its format's reader before it is put in place.
// Throws FileError; leaves no file behind when it does, and a replaced file keeps its
// permissions.
void WriteFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                const OutputSettings& settings, const std::string& path);

// WriteFrame but for putting the file in place, which StagedFile::Commit does: for frames
// written side by side and put in place in frame order.
StagedFile StageFrame(const InputFrame& input, const std::vector<RenderedPart>& rendered,
                      const OutputSettings& settings, const std::string& path);

// Writes `buffer` to `path` in the format of its extension, atomically. Throws FileError.
void WriteFileAtomically(const OIIO::ImageBuf& buffer, const std::string& path);

// What `tidewarp info FILE` tells about an image as the tool reads it.
struct FileDescription {
  std::string path, format;
  int frames = 1;  // the tool reads stills: one frame
  std::vector<OIIO::ImageSpec> parts;
};
// Throws FileError.
FileDescription DescribeFile(const std::string& path);

}  // namespace tidewarp
