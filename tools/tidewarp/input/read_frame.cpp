#include "read_frame.h"

#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "bulk_memory.h"
#include "channel_choice.h"
#include "dpx_words.h"
#include "errors.h"
#include "input_file.h"
#include "input_parts.h"
#include "output_plan.h"

namespace tidewarp {
namespace {

using OIIO::ImageBuf;
using OIIO::ImageSpec;
using OIIO::TypeDesc;

// The host depth --depth auto renders a file read as `type` at: 8-bit files in 8 bits,
// whose values the host holds as they are; everything else in float. A 16-bit file's
// 0..65535 would not go through the host's 16-bit range, 0..32768, and back unchanged
// (32767 of the 65536 values come back one step off), where float holds v / 65535 closely
// enough that rounding once on output gives every value back.
headless::Depth DepthOf(TypeDesc type) {
  if (type == TypeDesc::UINT8) return headless::Depth::k8;
  return headless::Depth::kFloat;
}

headless::Depth HostDepth(DepthChoice choice, TypeDesc file_type) {
  switch (choice) {
    case DepthChoice::k8:
      return headless::Depth::k8;
    case DepthChoice::k16:
      return headless::Depth::k16;
    case DepthChoice::kFloat:
      return headless::Depth::kFloat;
    case DepthChoice::kAuto:
      break;
  }
  return DepthOf(file_type);
}

// The alpha channel and the groups of three: red, green and blue when the part has them,
// else a grey channel Y, else its first channels; then every other channel in file order.
void ChooseChannels(const ImageSpec& spec, int& alpha, std::vector<ChannelGroup>& groups) {
  // Alpha is the channel the file says, or one named so; never a channel by its position
  // alone (the fourth of R, G, B, Z is depth).
  alpha = spec.alpha_channel;
  if (alpha < 0 || alpha >= spec.nchannels) alpha = -1;
  for (const char* name : {"A", "a", "Alpha", "alpha"}) {
    if (alpha < 0) alpha = ChannelIndex(spec, name);
  }
  std::vector<int> colour;
  const int r = ChannelIndex(spec, "R"), g = ChannelIndex(spec, "G"), b = ChannelIndex(spec, "B");
  const int y = ChannelIndex(spec, "Y");
  if (r >= 0 && g >= 0 && b >= 0) {
    colour = {r, g, b};
  } else if (y >= 0) {
    colour = {y};
  } else {
    for (int c = 0; c < spec.nchannels && colour.size() < 3; ++c) {
      if (c != alpha) colour.push_back(c);
    }
  }
  std::vector<int> rest;
  for (int c = 0; c < spec.nchannels; ++c) {
    if (c != alpha && std::find(colour.begin(), colour.end(), c) == colour.end()) {
      rest.push_back(c);
    }
  }
  groups.clear();
  auto add = [&groups](const std::vector<int>& channels, size_t from) {
    ChannelGroup group{-1, -1, -1};
    for (size_t i = 0; i < 3 && from + i < channels.size(); ++i) group[i] = channels[from + i];
    groups.push_back(group);
  };
  if (!colour.empty()) add(colour, 0);
  for (size_t i = 0; i < rest.size(); i += 3) add(rest, i);
}

// What the memory budget weighs for each subimage: the layer is the display window, so
// a small data window in a huge display window costs the display window (and a data
// window larger than the display window costs its own size).
std::vector<ImageSpec> BudgetSpecs(const std::vector<ImageSpec>& specs) {
  std::vector<ImageSpec> weighed;
  for (const ImageSpec& spec : specs) {
    ImageSpec layer = spec;
    layer.width = std::max(spec.width, spec.full_width);
    layer.height = std::max(spec.height, spec.full_height);
    weighed.push_back(layer);
  }
  return weighed;
}

// Keeps `choice`'s channels of interleaved pixels of `nchannels` channels of `size` bytes
// each, in its order, in place.
void KeepChannels(std::vector<std::byte>& pixels, int nchannels, size_t size,
                  const ChannelChoice& choice) {
  const size_t from = static_cast<size_t>(nchannels) * size;
  const size_t to = choice.channels.size() * size;
  const size_t count = pixels.size() / from;
  std::vector<std::byte> pixel(to);
  for (size_t p = 0; p < count; ++p) {
    for (size_t k = 0; k < choice.channels.size(); ++k) {
      std::memcpy(&pixel[k * size],
                  &pixels[p * from + static_cast<size_t>(choice.channels[k]) * size], size);
    }
    std::memcpy(&pixels[p * to], pixel.data(), to);
  }
  pixels.resize(count * to);
  pixels.shrink_to_fit();
}

// The words of a DPX file's picture that the tool unpacks itself (dpx_words.h), when
// `spec` is that picture as OpenImageIO describes it: three 16-bit channels of the
// header's size at the origin.
std::optional<DpxWords> OwnDpxWords(const std::vector<unsigned char>* bytes, int subimage,
                                    const ImageSpec& spec) {
  if (bytes == nullptr || subimage != 0 || spec.nchannels != 3 || spec.format != TypeDesc::UINT16 ||
      !spec.channelformats.empty() || spec.x != 0 || spec.y != 0 || spec.z != 0 ||
      spec.depth != 1) {
    return std::nullopt;
  }
  std::optional<DpxWords> words = FilledRgb10(bytes->data(), bytes->size());
  if (words && (static_cast<int64_t>(words->width) != spec.width ||
                static_cast<int64_t>(words->height) != spec.height)) {
    return std::nullopt;
  }
  return words;
}

// `chosen` is ChosenSpec(file_spec, choice); a choice of every channel in file order reads
// the file's own spec. `dpx_bytes` is a DPX file's checked bytes, else null.
InputPart ReadPart(OIIO::ImageInput& in, int subimage, const ImageSpec& file_spec,
                   const ChannelChoice& choice, const ImageSpec& chosen, DepthChoice depth,
                   const Fraction& dx, const Fraction& dy, const std::string& path,
                   const std::vector<unsigned char>* dpx_bytes) {
  InputPart part;
  const bool every = static_cast<int>(choice.channels.size()) == file_spec.nchannels &&
                     std::is_sorted(choice.channels.begin(), choice.channels.end());
  const ImageSpec& spec = every ? file_spec : chosen;
  part.spec = spec;
  ChooseChannels(spec, part.alpha, part.groups);
  if (part.groups.empty()) {
    throw FileError(InputFailure(path, "it has no channel besides alpha"));
  }
  part.associated = part.alpha >= 0 && spec.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
  const std::vector<char> premultiplied = Premultiplied(spec, part.alpha, part.associated);

  // Every channel of the file is read in the type of the widest, then only the chosen
  // ones are kept.
  const TypeDesc type = ReadType(file_spec);
  const std::optional<DpxWords> words = OwnDpxWords(dpx_bytes, subimage, file_spec);
  // Opaque RGB of the display window's size rendered in float at full resolution: the
  // file's words go straight into the host image.
  if (words && every && part.alpha < 0 && part.groups.size() == 1 &&
      part.groups[0] == ChannelGroup{0, 1, 2} &&
      HostDepth(depth, type) == headless::Depth::kFloat && spec.full_x == 0 && spec.full_y == 0 &&
      spec.full_width == spec.width && spec.full_height == spec.height &&
      ScaledSize(spec.full_width, dx) == spec.full_width &&
      ScaledSize(spec.full_height, dy) == spec.full_height) {
    part.full_width = spec.full_width;
    part.full_height = spec.full_height;
    part.layers.emplace_back(headless::Depth::kFloat, spec.width, spec.height);
    UnpackRgb10(*words, dpx_bytes->data(), part.layers.back());
    return part;
  }
  std::vector<std::byte> pixels;
  try {
    headless::ResizeBulk(pixels, file_spec.image_pixels() * file_spec.nchannels * type.size());
  } catch (const std::bad_alloc&) {
    throw FileError(InputFailure(path, "no memory for its pixels"));
  }
  // The file's own type is asked for as such (UNKNOWN): asked for by name, OpenImageIO's
  // scanline reader converts through a buffer of 64 MiB of rows whatever the image's size,
  // allocated for every frame and in no estimate.
  const bool native = file_spec.channelformats.empty() && file_spec.format == type;
  if (words) {
    UnpackRgb10(*words, dpx_bytes->data(), reinterpret_cast<uint16_t*>(pixels.data()));
  } else {
    if (!in.read_image(subimage, 0, 0, file_spec.nchannels, native ? TypeDesc::UNKNOWN : type,
                       pixels.data())) {
      CheckReadComplete(in, path);
      throw FileError(InputFailure(path, "the reader failed"));
    }
    CheckReadComplete(in, path);
  }
  if (!every) KeepChannels(pixels, file_spec.nchannels, type.size(), choice);
  // The layer is the display window; the data window lies in it at its offset.
  FilePixels source{pixels.data(), spec.nchannels, spec.x - spec.full_x, spec.y - spec.full_y,
                    spec.width,    spec.height,    part.alpha,           &premultiplied};
  part.full_width = spec.full_width;
  part.full_height = spec.full_height;
  const int32_t width = ScaledSize(spec.full_width, dx);
  const int32_t height = ScaledSize(spec.full_height, dy);
  const headless::Depth host_depth = HostDepth(depth, type);

  ImageBuf scaled;
  std::vector<char> all_premultiplied;
  TypeDesc held = type;
  if (width != spec.full_width || height != spec.full_height) {
    scaled = ScaledDisplayWindow(source, type, spec.full_width, spec.full_height, width, height,
                                 path, part.lost_glow);
    for (int c = 0; c < spec.nchannels; ++c) all_premultiplied.push_back(c != part.alpha);
    source = FilePixels{static_cast<const std::byte*>(scaled.localpixels()),
                        spec.nchannels,
                        0,
                        0,
                        width,
                        height,
                        part.alpha,
                        &all_premultiplied};
    held = TypeDesc::FLOAT;
  }
  for (size_t g = 0; g < part.groups.size(); ++g) {
    part.layers.emplace_back(host_depth, width, height);
    const int64_t lost = FillLayer(source, held, part.groups[g], part.layers.back());
    if (g == 0 && !scaled.initialized()) part.lost_glow = lost;
  }
  return part;
}

// The quality a baseline JPEG was written with, estimated from its luminance quantisation
// table against the standard table as libjpeg scales it; 0 when there is none to read.
int JpegQuality(const std::vector<unsigned char>& head) {
  static constexpr int kLuminance[64] = {
      16, 11, 12,  14,  12,  10, 16, 14,  13,  14,  18,  17,  16, 19,  24,  40,
      26, 24, 22,  22,  24,  49, 35, 37,  29,  40,  58,  51,  61, 60,  57,  51,
      56, 55, 64,  72,  92,  78, 64, 68,  87,  69,  55,  56,  80, 109, 81,  87,
      95, 98, 103, 104, 103, 62, 77, 113, 121, 112, 100, 120, 92, 101, 103, 99};
  // kLuminance is in zigzag order, as the file stores its table.
  size_t i = 2;
  while (i + 4 <= head.size() && head[i] == 0xFF) {
    const int marker = head[i + 1];
    const size_t length = (static_cast<size_t>(head[i + 2]) << 8) | head[i + 3];
    if (marker == 0xDA || length < 2) break;  // the scan: no table before it
    if (marker == 0xDB && i + 4 + 65 <= head.size() && length >= 67 && (head[i + 4] >> 4) == 0) {
      const unsigned char* table = &head[i + 5];
      int best = 0;
      long best_error = -1;
      for (int q = 1; q <= 100; ++q) {
        const long scale = q < 50 ? 5000 / q : 200 - 2 * q;
        long error = 0;
        for (int k = 0; k < 64; ++k) {
          const long expected = std::clamp((kLuminance[k] * scale + 50) / 100, 1L, 255L);
          error += std::labs(expected - table[k]);
        }
        if (best_error < 0 || error <= best_error) {
          best = q;
          best_error = error;
        }
      }
      return best;
    }
    i += 2 + length;
  }
  return 0;
}

// What a frame needs of the budget and cannot have without waiting.
struct BudgetWait {
  uint64_t bytes;
};

// What rendering and writing `chosen`, the channels of `spec` that go to the output, costs,
// for the estimate.
PartFootprint FootprintOf(const ImageSpec& spec, const ImageSpec& chosen,
                          const ReadSettings& settings) {
  PartFootprint footprint;
  int alpha = -1;
  std::vector<ChannelGroup> groups;
  ChooseChannels(chosen, alpha, groups);
  footprint.groups = static_cast<int>(std::max<size_t>(groups.size(), 1));
  const headless::Depth host = HostDepth(settings.depth, ReadType(spec));
  footprint.host_bytes = headless::BytesPerPixel(host);
  footprint.scaled = !settings.downsample_x.IsOne() || !settings.downsample_y.IsOne();
  const std::string& format = settings.output_format;
  footprint.writer_copies = format.empty() || format == "openexr" ? 4 : 1;
  if (format.empty()) return footprint;  // the worst: float everywhere
  const std::vector<TypeDesc> stored =
      StoredTypes(chosen, format, settings.depth, settings.data_format);
  size_t widest = 1;
  for (const TypeDesc& t : stored) widest = std::max(widest, t.size());
  footprint.stored_bytes = static_cast<int>(widest);
  const auto all = [&](TypeDesc type) {
    return std::all_of(stored.begin(), stored.end(), [&](TypeDesc t) { return t == type; });
  };
  // The buffer PlanOutputPart chooses.
  footprint.buffer_bytes = host == headless::Depth::k8 && all(TypeDesc::UINT8) ? 1
                           : all(TypeDesc::UINT16)                             ? 2
                                                                               : 4;
  return footprint;
}

// The line about channels of several data formats going into a format of one, or "".
std::string DataFormatNote(const ImageSpec& chosen, const ReadSettings& settings) {
  const std::string& format = settings.output_format;
  if (format.empty() || !RoomOf(format).one_data_format || settings.depth != DepthChoice::kAuto ||
      settings.data_format) {
    return "";
  }
  std::vector<std::string> own;
  for (int c = 0; c < chosen.nchannels; ++c) {
    const std::string type = chosen.channelformat(c).c_str();
    if (std::find(own.begin(), own.end(), type) == own.end()) own.push_back(type);
  }
  if (own.size() < 2) return "";
  std::string list;
  for (size_t i = 0; i < own.size(); ++i) {
    list += (i == 0 ? "" : i + 1 == own.size() ? " and " : ", ") + own[i];
  }
  return TitleOf(format) + " holds one data format for all channels: writing the " + list +
         " channels as " +
         StoredTypes(chosen, format, settings.depth, settings.data_format).front().c_str();
}

InputFrame ReadFrameOnce(const std::string& path, const ReadSettings& settings) {
  InputHooks hooks;
  if (settings.hold != nullptr) {
    hooks.before_read = [&](uint64_t bytes) {
      if (!settings.hold->TryGrow(bytes)) throw BudgetWait{bytes};
    };
  }
  const auto in = OpenStillImage(path, settings.memory_limit, hooks, settings.checked);
  InputFrame frame;
  frame.path = path;
  frame.format = (*in)->format_name();
  if (in->format() == FileFormat::kJpeg) frame.jpeg_quality = JpegQuality(in->bytes());
  const std::vector<ImageSpec> specs = SubimageSpecs(**in, path);

  // The channels each part gives the output. With --channels, a part that holds not all
  // that it names is left out, and it is an error only when every part is.
  std::vector<int> kept;
  std::vector<ChannelChoice> choices;
  std::vector<std::string> notes, left_out;
  std::optional<UsageError> refused;
  auto part_name = [&](size_t s) {
    const std::string name = specs[s].get_string_attribute("name");
    return "part " + std::to_string(s) + (name.empty() ? "" : " (" + name + ")");
  };
  for (size_t s = 0; s < specs.size(); ++s) {
    try {
      choices.push_back(ChooseOutputChannels(specs[s], settings.channels, settings.output_format));
      kept.push_back(static_cast<int>(s));
    } catch (const UsageError& e) {
      if (!refused) refused = e;
      left_out.push_back(part_name(s));
    }
  }
  if (kept.empty()) {
    const std::string spread = PartsHoldingText(specs, settings.channels);
    if (!spread.empty()) throw UsageError(spread);
    throw *refused;
  }
  if (!left_out.empty()) {
    std::string list;
    for (const std::string& part : left_out) list += (list.empty() ? "" : ", ") + part;
    notes.push_back("leaving out " + list + ", which " + (left_out.size() > 1 ? "hold" : "holds") +
                    " not all --channels names");
  }
  std::vector<ImageSpec> budget_specs, chosen_specs;
  std::vector<PartFootprint> footprints;
  const std::vector<ImageSpec> layers = BudgetSpecs(specs);
  for (size_t k = 0; k < kept.size(); ++k) {
    const size_t s = static_cast<size_t>(kept[k]);
    const ImageSpec& chosen = chosen_specs.emplace_back(ChosenSpec(specs[s], choices[k]));
    const std::string prefix = specs.size() > 1 ? part_name(s) + ": " : "";
    if (!choices[k].note.empty()) notes.push_back(prefix + choices[k].note);
    const std::string formats = DataFormatNote(chosen, settings);
    if (!formats.empty()) notes.push_back(prefix + formats);
    budget_specs.push_back(layers[s]);
    footprints.push_back(FootprintOf(specs[s], chosen, settings));
  }
  frame.estimate =
      CheckMemoryBudget(budget_specs, footprints, in->held_bytes(), settings.memory_limit, path);
  CheckFlat(specs, path);
  if (settings.hold != nullptr && !settings.hold->TryGrow(frame.estimate.Total())) {
    throw BudgetWait{frame.estimate.Total()};
  }
  for (size_t k = 0; k < kept.size(); ++k) {
    frame.parts.push_back(ReadPart(**in, kept[k], specs[static_cast<size_t>(kept[k])], choices[k],
                                   chosen_specs[k], settings.depth, settings.downsample_x,
                                   settings.downsample_y, path,
                                   in->format() == FileFormat::kDpx ? &in->bytes() : nullptr));
  }
  for (size_t i = 0; i < notes.size(); ++i) frame.note += (i > 0 ? "; " : "") + notes[i];
  return frame;
}

}  // namespace

int32_t ScaledSize(int32_t size, const Fraction& scale) {
  const double den = std::max<double>(scale.den, 1.0);
  const auto scaled = static_cast<int32_t>(static_cast<double>(size) * scale.num / den + 0.5);
  return std::max<int32_t>(scaled, 1);
}

InputFrame ReadFrame(const std::string& path, const ReadSettings& settings) {
  for (;;) {
    try {
      return ReadFrameOnce(path, settings);
    } catch (const BudgetWait& wait) {
      // All the frame read is gone by now; it waits holding nothing, then reads again.
      settings.hold->Take(wait.bytes);
    }
  }
}

}  // namespace tidewarp
