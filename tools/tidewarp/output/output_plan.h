// The plan of an output file, decided before its pixels are converted: the format its
// extension names, the data format of every channel, compression and quality, the display
// and data windows, the attributes carried over from the input, and the checks that refuse
// an output before anything renders (its path, parts its format cannot hold, metadata its
// writer refuses). Converting the pixels is pixel_conversion's; encoding, reading back and
// putting the file in place is write_frame's.
#pragma once

#include <OpenImageIO/imageio.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ae_effect.h"
#include "headless_host.h"
#include "pixel_conversion.h"
#include "read_frame.h"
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

// How outputs are stored, from the command line.
struct OutputSettings {
  DepthChoice depth = DepthChoice::kAuto;  // kAuto: the input's data formats
  std::optional<DataFormat> data_format;   // --data-format: it, whatever depth says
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

// How one subimage of the output is written: its spec and where its host images go.
struct OutputPart {
  OIIO::ImageSpec spec;
  PF_LRect window{0, 0, 0, 0};  // the data window in layer coordinates at the render resolution
  std::vector<ChannelGroup> groups;
  int alpha = -1;
  std::vector<char> premultiply;  // per output channel
  OIIO::TypeDesc buffer = OIIO::TypeDesc::FLOAT;
  // The format holds no alpha: the colour is composited over `background`.
  bool composite = false;
  std::array<double, 3> background{0, 0, 0};
};

// The writer of the format `path`'s extension names, which writes nothing until it is
// opened: what it holds is asked of it. Throws FileError when the extension names none the
// tool writes.
std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path);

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

// The data type `format` stores for every channel of `spec`: `data_format` where given
// (checked against the format before; OpenEXR's uint32 channels, ids, stay so), else what
// `depth` says, else the channel's own, as near as the format holds it (half and float to
// DPX or PNG: 16 bits); one for all, the widest, where the format holds only one. 10 and
// 12 bits are UINT16 here; PlanOutputPart sets the bits the file packs them to.
std::vector<OIIO::TypeDesc> StoredTypes(const OIIO::ImageSpec& spec, const std::string& format,
                                        DepthChoice depth,
                                        std::optional<DataFormat> data_format = std::nullopt);

// How part `in` of `input`, rendered as `rendered`, is written by `out`: its spec (the
// input's attributes, names and formats, as `settings` and the format change them) and
// where the host images go in it. The data window is the rendered rectangle, or, where the
// format holds a display window and --region is not given, the input's data window grown
// to every pixel the render made non-empty.
OutputPart PlanOutputPart(const InputFrame& input, const InputPart& in,
                          const RenderedPart& rendered, const OutputSettings& settings,
                          const OIIO::ImageOutput& out);

}  // namespace tidewarp
