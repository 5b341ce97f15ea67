#include "output_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>

#include "channel_choice.h"
#include "errors.h"
#include "file_format.h"
#include "output_file.h"
#include "output_metadata.h"
#include "terminal_text.h"
#include "value_parsing.h"

namespace tidewarp {
namespace {

namespace fs = std::filesystem;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// The data type `format` stores for a wanted one: what it holds, else the nearest it does
// that keeps the values (PNG's deepest is 16 bits). DPX holds float, but few of its
// readers decode it (ffmpeg does not): anything but 8 bits goes as 16.
TypeDesc StoredType(const std::string& format, TypeDesc wanted) {
  if (format == "png" || format == "dpx") {
    return wanted == TypeDesc::UINT8 ? wanted : TypeDesc(TypeDesc::UINT16);
  }
  if (format == "jpeg") return TypeDesc::UINT8;
  if (format == "openexr") {
    if (wanted == TypeDesc::HALF || wanted == TypeDesc::FLOAT || wanted == TypeDesc::UINT32) {
      return wanted;
    }
    return wanted == TypeDesc::UINT8 ? TypeDesc(TypeDesc::HALF) : TypeDesc(TypeDesc::FLOAT);
  }
  return wanted;
}

TypeDesc DepthType(DepthChoice depth) {
  switch (depth) {
    case DepthChoice::k8:
      return TypeDesc::UINT8;
    case DepthChoice::k16:
      return TypeDesc::UINT16;
    case DepthChoice::kFloat:
    case DepthChoice::kAuto:
      break;
  }
  return TypeDesc::FLOAT;
}

// Formats whose files hold associated alpha: OpenEXR always, TIFF by convention in float,
// DPX as OpenImageIO reads it (its header has no word for the alpha's kind, and the reader
// calls it associated): a DPX read divided by alpha is multiplied back, so that it comes
// back as it was.
bool StoresAssociatedAlpha(const std::string& format, TypeDesc type) {
  return format == "openexr" || format == "dpx" ||
         (format == "tiff" && (type == TypeDesc::FLOAT || type == TypeDesc::HALF));
}

// Attributes that describe how the input was stored or laid out rather than the image; the
// writer sets its own.
bool IsLayoutAttribute(const std::string& name) {
  static constexpr const char* kLayout[] = {"oiio:BitsPerSample",
                                            "oiio:UnassociatedAlpha",
                                            "oiio:subimages",
                                            "oiio:Movie",
                                            "openexr:chunkCount",
                                            "tiff:Compression",
                                            "tiff:RowsPerStrip",
                                            "compression",
                                            "CompressionQuality",
                                            "png:compressionLevel",
                                            "tiff:PhotometricInterpretation"};
  return std::find(std::begin(kLayout), std::end(kLayout), name) != std::end(kLayout);
}

// Which rows and columns of a rendered part hold anything but zeros, within `rect`.
template <typename Pixel>
void GrowToContent(const headless::Image& image, const PF_LRect& rect, PF_LRect& box) {
  for (int y = 0; y < image.height(); ++y) {
    const Pixel* row = &image.At<Pixel>(0, y);
    for (int x = 0; x < image.width(); ++x) {
      const Pixel& p = row[x];
      if (p.alpha == 0 && p.red == 0 && p.green == 0 && p.blue == 0) continue;
      box.left = std::min(box.left, rect.left + x);
      box.top = std::min(box.top, rect.top + y);
      box.right = std::max(box.right, rect.left + x + 1);
      box.bottom = std::max(box.bottom, rect.top + y + 1);
    }
  }
}

void GrowToContentAnyDepth(const headless::Image& image, const PF_LRect& rect, PF_LRect& box) {
  switch (image.depth()) {
    case headless::Depth::k8:
      return GrowToContent<PF_Pixel>(image, rect, box);
    case headless::Depth::k16:
      return GrowToContent<PF_Pixel16>(image, rect, box);
    case headless::Depth::kFloat:
      return GrowToContent<PF_PixelFloat>(image, rect, box);
  }
}

PF_LRect Intersection(const PF_LRect& a, const PF_LRect& b) {
  return PF_LRect{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                  std::min(a.bottom, b.bottom)};
}

bool Empty(const PF_LRect& r) {
  return r.left >= r.right || r.top >= r.bottom;
}

int32_t ScaledOrigin(int32_t origin, const Fraction& scale) {
  return static_cast<int32_t>(
      std::lround(static_cast<double>(origin) * scale.num / std::max<double>(scale.den, 1.0)));
}

}  // namespace

std::unique_ptr<OIIO::ImageOutput> CreateOutput(const std::string& path) {
  CheckOutputExtension(path);
  auto out = OIIO::ImageOutput::create(path);
  if (!out) {
    OIIO::geterror();  // the library's message says the same less plainly
    throw FileError("cannot write " + path + ": no image format is known for its extension");
  }
  return out;
}

std::string OutputFormatName(const std::string& path) {
  return CreateOutput(path)->format_name();
}

void CheckOutputPath(const std::string& path) {
  CreateOutput(path);
  const fs::path folder = fs::path(path).parent_path();
  if (folder.empty()) return;
  // The system's cause, and the folder it is about.
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const int e = errno;
    throw FileError("cannot write " + path + ": " + std::strerror(e) + " (the folder " +
                    folder.string() + (e == ENOENT ? " does not exist)" : ")"));
  }
  if (!S_ISDIR(st.st_mode)) {
    throw FileError("cannot write " + path + ": " + std::strerror(ENOTDIR) + " (the folder " +
                    folder.string() + " is not a folder)");
  }
}

void CheckOutputHolds(const InputFrame& input, const std::string& path) {
  const size_t nparts = input.parts.size();
  if (nparts < 2) return;
  const auto out = CreateOutput(path);
  const std::string format = out->format_name();
  // A DPX file's several elements are one picture's, of one size: the tool writes one.
  if (!out->supports("multiimage") || format == "dpx") {
    throw FileError("cannot write " + path + ": " + input.path + " has " + std::to_string(nparts) +
                    " parts and the " + FormatTitle(*FormatOfExtension(path)) +
                    " format holds one image; write to OpenEXR or TIFF");
  }
  if (format != "openexr") return;
  // The parts of one OpenEXR file share its display window.
  const ImageSpec& first = input.parts.front().spec;
  for (size_t p = 1; p < nparts; ++p) {
    const ImageSpec& spec = input.parts[p].spec;
    if (spec.full_x != first.full_x || spec.full_y != first.full_y ||
        spec.full_width != first.full_width || spec.full_height != first.full_height) {
      auto window = [](const ImageSpec& s) {
        return WindowText(s.full_x, s.full_y, s.full_width, s.full_height);
      };
      throw FileError("cannot write " + path + ": the images of " + input.path +
                      " have different sizes (" + window(first) + " and " + window(spec) +
                      " in image " + std::to_string(p) +
                      "), and the parts of one OpenEXR file share one; write to TIFF");
    }
  }
}

std::string DroppedMetadata(const InputFrame& input, const std::string& path) {
  const std::string format = CreateOutput(path)->format_name();
  for (const InputPart& part : input.parts) {
    if (const auto why = RefusedIccProfile(part.spec, format, part.spec.nchannels)) {
      return "tidewarp: warning: " + Printable(path) + ": written without the ICC profile of " +
             Printable(input.path) + ", which the " + FormatTitle(*FormatOfExtension(path)) +
             " writer refuses (" + *why + ")\n";
    }
  }
  return "";
}

std::vector<TypeDesc> StoredTypes(const ImageSpec& spec, const std::string& format,
                                  DepthChoice depth, std::optional<DataFormat> data_format) {
  std::vector<TypeDesc> types;
  for (int c = 0; c < spec.nchannels; ++c) {
    const TypeDesc own = spec.channelformat(c);
    if (data_format) {
      const bool id = format == "openexr" && own == TypeDesc::UINT32;
      types.push_back(id ? own : DataFormatType(*data_format));
      continue;
    }
    types.push_back(StoredType(format, depth == DepthChoice::kAuto ? own : DepthType(depth)));
  }
  if (RoomOf(format).one_data_format) types.assign(types.size(), WidestType(types));
  return types;
}

OutputPart PlanOutputPart(const InputFrame& input, const InputPart& in,
                          const RenderedPart& rendered, const OutputSettings& settings,
                          const OIIO::ImageOutput& out) {
  const std::string format = out.format_name();
  const ImageSpec& from = in.spec;
  OutputPart part;
  part.groups = in.groups;
  part.alpha = in.alpha;
  ImageSpec spec = from;  // the attributes, names and formats as the input holds them

  std::vector<TypeDesc> types = StoredTypes(from, format, settings.depth, settings.data_format);
  FormatRoom room = RoomOf(format);
  // Grey into a format that holds no alpha after grey (DPX) is composited as where the
  // format holds none: only an opaque input gets here, which the render may uncover.
  if (!room.grey_alpha && !part.groups.empty() && part.groups.front()[1] < 0) room.alpha = false;
  if (room.alpha && part.alpha < 0 && settings.add_alpha) {
    part.alpha = from.nchannels;
    spec.channelnames.push_back("A");
    types.push_back(types.front());
  }
  if (!room.alpha) {
    // The colour over the background, as compositing tools write such a format; the
    // alpha channel is left out and the groups' channels after it move up one.
    part.composite = part.alpha >= 0 || settings.add_alpha;
    part.background = settings.background;
    if (part.alpha >= 0) {
      spec.channelnames.erase(spec.channelnames.begin() + part.alpha);
      types.erase(types.begin() + part.alpha);
      for (ChannelGroup& group : part.groups) {
        for (int& c : group) c = c > part.alpha ? c - 1 : c;
      }
    }
    part.alpha = -1;
  }
  spec.nchannels = static_cast<int>(spec.channelnames.size());
  spec.alpha_channel = part.alpha;
  spec.format = types.front();
  spec.channelformats.clear();
  if (std::any_of(types.begin(), types.end(), [&](TypeDesc t) { return t != types.front(); })) {
    spec.channelformats = types;
  }

  for (auto it = spec.extra_attribs.begin(); it != spec.extra_attribs.end();) {
    it = IsLayoutAttribute(it->name().string()) ? spec.extra_attribs.erase(it) : it + 1;
  }
  // 10- and 12-bit DPX stays so, when it goes on in the 16 bits it is read as, unless
  // --data-format says what to store.
  const int bits = settings.data_format    ? DataFormatBits(*settings.data_format)
                   : input.format == "dpx" ? from.get_int_attribute("oiio:BitsPerSample", 0)
                                           : 0;
  if (format == "dpx" && bits > 8 && bits < 16 &&
      std::all_of(types.begin(), types.end(), [](TypeDesc t) { return t == TypeDesc::UINT16; })) {
    spec.attribute("oiio:BitsPerSample", bits);
  }
  if (format == input.format) {
    const std::string compression = from.get_string_attribute("compression");
    if (!compression.empty()) spec.attribute("compression", compression);
  }
  if (format == "png") spec.attribute("compression", "zip:" + std::to_string(kZipLevel));
  if (format == "jpeg" && input.format == "jpeg") {
    if (input.jpeg_quality > 0) spec.attribute("CompressionQuality", input.jpeg_quality);
  }
  if (settings.compression) spec.attribute("compression", *settings.compression);
  // The PNG and TIFF writers take their zlib level from attributes of their own, not from
  // "zip:N"; a TIFF whose input named no compression gets zip.
  if (format == "tiff" && spec.get_string_attribute("compression").empty()) {
    spec.attribute("compression", "zip");
  }
  const std::string compression = spec.get_string_attribute("compression");
  if ((format == "png" || format == "tiff") && compression.rfind("zip", 0) == 0) {
    const size_t colon = compression.find(':');
    const int level =
        colon != std::string::npos ? std::atoi(compression.c_str() + colon + 1) : kZipLevel;
    spec.attribute(format == "png" ? "png:compressionLevel" : "tiff:zipquality",
                   std::clamp(level, 1, 9));
  }
  if (format == "png") spec.attribute("png:filter", kPngFilter);
  if (settings.quality) spec.attribute("CompressionQuality", *settings.quality);
  if (format != input.format) spec.tile_width = spec.tile_height = spec.tile_depth = 0;

  if (RefusedIccProfile(spec, format, spec.nchannels)) spec.erase_attribute("ICCProfile");

  const bool associated = part.alpha >= 0 && StoresAssociatedAlpha(format, types.front());
  part.premultiply.assign(static_cast<size_t>(spec.nchannels), 0);
  for (int c = 0; c < spec.nchannels && associated; ++c) {
    part.premultiply[static_cast<size_t>(c)] = c != part.alpha && !IsDepth(spec.channel_name(c));
  }
  if (part.alpha >= 0 && !associated) spec.attribute("oiio:UnassociatedAlpha", 1);

  // Windows: the layer is the display window at the render resolution.
  const int32_t width = in.layers.front().width(), height = in.layers.front().height();
  const PF_LRect layer{0, 0, width, height};
  const int32_t origin_x =
      width == from.full_width
          ? from.full_x
          : ScaledOrigin(from.full_x, {width, static_cast<uint32_t>(from.full_width)});
  const int32_t origin_y =
      height == from.full_height
          ? from.full_y
          : ScaledOrigin(from.full_y, {height, static_cast<uint32_t>(from.full_height)});
  PF_LRect window = rendered.rect;
  // OpenImageIO's DPX writer takes a display window but stores only the data window's
  // size, which readers take for the picture's: a DPX holds the whole layer, as the
  // formats without windows do.
  if (out.supports("displaywindow") && format != "dpx") {
    if (!settings.region) {
      // The input's data window, grown to every pixel the render made non-empty.
      const double sx = static_cast<double>(width) / from.full_width;
      const double sy = static_cast<double>(height) / from.full_height;
      PF_LRect box = Intersection(
          layer,
          PF_LRect{static_cast<int32_t>(std::floor((from.x - from.full_x) * sx)),
                   static_cast<int32_t>(std::floor((from.y - from.full_y) * sy)),
                   static_cast<int32_t>(std::ceil((from.x - from.full_x + from.width) * sx)),
                   static_cast<int32_t>(std::ceil((from.y - from.full_y + from.height) * sy))});
      if (Empty(box)) box = PF_LRect{width, height, 0, 0};
      for (const headless::Image& image : rendered.groups) {
        GrowToContentAnyDepth(image, rendered.rect, box);
      }
      window = Empty(box) ? PF_LRect{0, 0, 1, 1} : box;
    }
    spec.full_x = origin_x;
    spec.full_y = origin_y;
    spec.full_width = width;
    spec.full_height = height;
    spec.x = origin_x + window.left;
    spec.y = origin_y + window.top;
  } else if (out.supports("origin") && settings.region) {
    // The position of the part in the layer, in the file's position tags.
    spec.full_x = spec.full_y = 0;
    spec.full_width = width;
    spec.full_height = height;
    spec.x = window.left;
    spec.y = window.top;
  } else {
    spec.x = spec.y = spec.full_x = spec.full_y = 0;
    spec.full_width = window.right - window.left;
    spec.full_height = window.bottom - window.top;
  }
  spec.width = window.right - window.left;
  spec.height = window.bottom - window.top;
  spec.z = spec.full_z = 0;
  spec.depth = spec.full_depth = 1;
  part.window = window;

  const headless::Depth depth = rendered.groups.front().depth();
  const bool all8 =
      std::all_of(types.begin(), types.end(), [](TypeDesc t) { return t == TypeDesc::UINT8; });
  const bool all16 =
      std::all_of(types.begin(), types.end(), [](TypeDesc t) { return t == TypeDesc::UINT16; });
  // 16-bit outputs are rounded by the tool from any host depth, once, so that a float
  // render of a 16-bit file gives its values back.
  part.buffer = depth == headless::Depth::k8 && all8 ? TypeDesc::UINT8
                : all16                              ? TypeDesc::UINT16
                                                     : TypeDesc::FLOAT;
  part.spec = spec;
  return part;
}

}  // namespace tidewarp
