#include "info.h"

#include <cstdio>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "errors.h"
#include "terminal_text.h"
#include "value_parsing.h"

namespace tidewarp {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Cineon files hold printing density as log code values; the tool moves them as they are,
// without making them linear, so they come out as they went in.
constexpr const char* kCineonValues = "Cineon log code values, passed through";

std::vector<std::string> ChannelFormats(const ImageSpec& spec) {
  std::vector<std::string> formats;
  for (int c = 0; c < spec.nchannels; ++c) formats.push_back(spec.channelformat(c).c_str());
  return formats;
}

// How the alpha channel is read: none (opaque), straight, or associated (divided by alpha).
std::string AlphaKind(const ImageSpec& spec) {
  bool alpha = spec.alpha_channel >= 0;
  for (int c = 0; c < spec.nchannels; ++c) alpha = alpha || spec.channel_name(c) == "A";
  if (!alpha) return "none";
  return spec.get_int_attribute("oiio:UnassociatedAlpha", 0) != 0 ? "straight" : "associated";
}

// The host depth `--depth auto` renders the part at: 8-bit files in 8 bits, anything
// else in float (read_frame's rule).
std::string HostDepth(const ImageSpec& spec) {
  bool same = true;
  for (const TypeDesc& t : spec.channelformats) same = same && t == spec.format;
  if (same && spec.format == TypeDesc::UINT8) return "8";
  return "32";
}

// The bits per sample a DPX or Cineon file stores when they are not its read type's
// (10 and 12 bits are read as 16), else 0.
int StoredBits(const ImageSpec& spec, const std::string& format) {
  if (format != "dpx" && format != "cineon") return 0;
  const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
  return bits > 0 && bits != static_cast<int>(spec.format.size() * 8) ? bits : 0;
}

// Channels the module renders beyond the colour, in groups of three.
int Renders(const ImageSpec& spec) {
  const int others = spec.nchannels - (spec.alpha_channel >= 0 ? 1 : 0);
  int colour = 3;
  bool r = false, g = false, b = false, y = false;
  for (int c = 0; c < spec.nchannels; ++c) {
    r = r || spec.channel_name(c) == "R";
    g = g || spec.channel_name(c) == "G";
    b = b || spec.channel_name(c) == "B";
    y = y || spec.channel_name(c) == "Y";
  }
  if (!(r && g && b) && y) colour = 1;
  if (others <= colour) return 1;
  return 1 + (others - colour + 2) / 3;
}

// A channel's layer is its name up to the last dot, as OpenEXR names layers
// (ViewLayer.Combined.R is channel R of layer ViewLayer.Combined); R, G, B, A and Z
// without a dot are of the unnamed layer.
struct Layer {
  std::string name;
  std::vector<std::string> channels;  // without the layer's name
};

std::vector<Layer> Layers(const ImageSpec& spec) {
  std::vector<Layer> layers;
  for (int c = 0; c < spec.nchannels; ++c) {
    const std::string full = spec.channel_name(c);
    const size_t dot = full.rfind('.');
    const std::string layer = dot == std::string::npos ? std::string() : full.substr(0, dot);
    const std::string channel = dot == std::string::npos ? full : full.substr(dot + 1);
    auto it = layers.begin();
    while (it != layers.end() && it->name != layer) ++it;
    if (it == layers.end()) it = layers.insert(layers.end(), Layer{layer, {}});
    it->channels.push_back(channel);
  }
  return layers;
}

std::string Joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) text += (i > 0 ? separator : "") + items[i];
  return text;
}

// "12 in 3 layers: R,G,B,A | ViewLayer.Combined.{R,G,B,A} | ViewLayer.Depth.Z".
std::string ChannelsText(const ImageSpec& spec) {
  const std::vector<Layer> layers = Layers(spec);
  std::vector<std::string> parts;
  for (const Layer& layer : layers) {
    const std::string channels = Joined(layer.channels, ",");
    if (layer.name.empty()) {
      parts.push_back(channels);
    } else if (layer.channels.size() == 1) {
      parts.push_back(layer.name + "." + channels);
    } else {
      parts.push_back(layer.name + ".{" + channels + "}");
    }
  }
  std::string text = std::to_string(spec.nchannels);
  if (layers.size() > 1) text += " in " + std::to_string(layers.size()) + " layers";
  return text + ": " + Joined(parts, " | ");
}

// The channels' data formats as the file stores them: "uint10" where 10 bits are read as
// uint16, else as read.
std::vector<std::string> StoredFormats(const ImageSpec& spec, const std::string& file_format) {
  std::vector<std::string> formats = ChannelFormats(spec);
  if (const int bits = StoredBits(spec, file_format)) {
    formats.assign(formats.size(), "uint" + std::to_string(bits));
  }
  return formats;
}

// "half" when every channel is, else "half: R,G,B,A; float: Z"; "uint10, read as uint16"
// for a file that stores fewer bits than it is read in.
std::string DepthText(const ImageSpec& spec, const std::string& file_format) {
  if (const int bits = StoredBits(spec, file_format)) {
    return "uint" + std::to_string(bits) + ", read as " + spec.format.c_str();
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> formats;
  for (int c = 0; c < spec.nchannels; ++c) {
    const std::string format = spec.channelformat(c).c_str();
    auto it = formats.begin();
    while (it != formats.end() && it->first != format) ++it;
    if (it == formats.end()) it = formats.insert(formats.end(), {format, {}});
    it->second.push_back(spec.channel_name(c));
  }
  if (formats.size() == 1) return formats.front().first;
  std::vector<std::string> parts;
  for (const auto& [format, channels] : formats)
    parts.push_back(format + ": " + Joined(channels, ","));
  return Joined(parts, "; ");
}

std::string RunsText(const std::vector<FrameRun>& runs) {
  std::vector<std::string> texts;
  int64_t files = 0;
  for (const FrameRun& run : runs) {
    texts.push_back(RunText(run));
    files += int64_t{run.last} - run.first + 1;
  }
  return Joined(texts, ", ") + " (" + std::to_string(files) + " file" + (files == 1 ? "" : "s") +
         (runs.size() > 1 ? "; the tool renders one run at a time, with --frames)" : ")");
}

void Line(std::ostream& out, const std::string& indent, const char* label,
          const std::string& value) {
  char padded[32];
  std::snprintf(padded, sizeof padded, "%-*s", static_cast<int>(15 - indent.size()), label);
  out << indent << padded << value << "\n";
}

// The sequence a plain file name may be a frame of: its last run of digits as a padded
// frame number (shot.1001.exr: shot.%04d.exr), when the name holds no other character a
// pattern would read.
std::optional<std::string> SequenceOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t name = slash == std::string::npos ? 0 : slash + 1;
  if (path.find_first_of("%#@", name) != std::string::npos) return std::nullopt;
  const size_t last = path.find_last_of("0123456789");
  if (last == std::string::npos || last < name) return std::nullopt;
  size_t first = last;
  while (first > name && path[first - 1] >= '0' && path[first - 1] <= '9') --first;
  const size_t digits = last - first + 1;
  if (digits > 9) return std::nullopt;
  return path.substr(0, first) + "%0" + std::to_string(digits) + "d" + path.substr(last + 1);
}

}  // namespace

FileInfo DescribeForInfo(const std::string& typed) {
  FileInfo info;
  info.typed = typed;
  const auto pattern = FramePattern::Find(typed, "FILE");
  std::string path = typed;
  if (pattern) {
    info.numbered = true;
    info.runs = FrameRunsOnDisk(*pattern, typed);
    if (info.runs.empty()) {
      throw FileError("cannot read " + typed + ": no file of this pattern is on disk");
    }
    path = pattern->Format(info.runs.front().first);
  }
  info.file = DescribeFile(path);
  // A frame of a sequence named by itself: the frames beside it, when there are others.
  if (!pattern) {
    if (const auto sequence = SequenceOf(typed)) {
      try {
        const auto siblings = FramePattern::Find(*sequence, "FILE");
        std::vector<FrameRun> runs = FrameRunsOnDisk(*siblings, *sequence);
        if (runs.size() > 1 || (runs.size() == 1 && runs.front().last > runs.front().first)) {
          info.numbered = true;
          info.typed = *sequence;
          info.runs = std::move(runs);
        }
      } catch (const std::exception&) {
        // A folder too large to search, or one that cannot be listed: no frames shown.
      }
    }
  }
  return info;
}

nlohmann::json FileJson(const FileInfo& info) {
  const FileDescription& file = info.file;
  nlohmann::json parts = nlohmann::json::array();
  for (const ImageSpec& spec : file.parts) {
    nlohmann::json channels = nlohmann::json::array();
    for (int c = 0; c < spec.nchannels; ++c) channels.push_back(std::string(spec.channel_name(c)));
    nlohmann::json layers = nlohmann::json::array();
    for (const Layer& layer : Layers(spec)) {
      layers.push_back({{"name", layer.name}, {"channels", layer.channels}});
    }
    nlohmann::json part = {
        {"name", spec.get_string_attribute("name")},
        {"width", spec.full_width},
        {"height", spec.full_height},
        {"channels", channels},
        {"layers", layers},
        {"formats", ChannelFormats(spec)},
        {"stored_formats", StoredFormats(spec, file.format)},
        {"display_window", {spec.full_x, spec.full_y, spec.full_width, spec.full_height}},
        {"data_window", {spec.x, spec.y, spec.width, spec.height}},
        {"alpha", AlphaKind(spec)},
        {"host_depth", HostDepth(spec)},
        {"renders_per_frame", Renders(spec)},
        {"compression", spec.get_string_attribute("compression")}};
    parts.push_back(part);
  }
  nlohmann::json json = {{"file", file.path}, {"parts", parts}};
  if (info.numbered) {
    nlohmann::json runs = nlohmann::json::array();
    for (const FrameRun& run : info.runs) runs.push_back({run.first, run.last});
    json["pattern"] = info.typed;
    json["frames_on_disk"] = runs;
  }
  json["format"] = file.format;
  if (file.format == "cineon") json["values"] = kCineonValues;
  json["frames"] = file.frames;
  return json;
}

void PrintFileInfo(const FileInfo& info, std::ostream& out) {
  const FileDescription& file = info.file;
  Line(out, "", "file", Printable(file.path));
  const bool several = file.parts.size() > 1;
  for (size_t i = 0; i < file.parts.size(); ++i) {
    const ImageSpec& spec = file.parts[i];
    const std::string name = spec.get_string_attribute("name");
    const std::string indent = several ? "  " : "";
    if (several) out << "part " << i << (name.empty() ? "" : " (" + Printable(name) + ")") << "\n";
    Line(out, indent, "size",
         std::to_string(spec.full_width) + "x" + std::to_string(spec.full_height));
    Line(out, indent, "channels", Printable(ChannelsText(spec)));
    Line(out, indent, "depth", Printable(DepthText(spec, file.format)));
  }
  if (info.numbered)
    Line(out, "", "frames on disk", Printable(info.typed) + ": " + RunsText(info.runs));
  Line(out, "", "format", Printable(file.format));
  if (file.format == "cineon") Line(out, "", "values", kCineonValues);
  if (file.frames > 1) {
    Line(out, "", "frames",
         std::to_string(file.frames) + " (a movie: the tool reads stills and numbered sequences)");
  }
  Line(out, "", "parts", std::to_string(file.parts.size()));
  for (size_t i = 0; i < file.parts.size(); ++i) {
    const ImageSpec& spec = file.parts[i];
    const std::string name = spec.get_string_attribute("name");
    out << "part " << i << (name.empty() ? "" : " (" + Printable(name) + ")") << "\n";
    Line(out, "  ", "layer",
         std::to_string(spec.full_width) + "x" + std::to_string(spec.full_height) +
             " (the display window " +
             WindowText(spec.full_x, spec.full_y, spec.full_width, spec.full_height) + ")");
    Line(out, "  ", "data window", WindowText(spec.x, spec.y, spec.width, spec.height));
    Line(out, "  ", "alpha", AlphaKind(spec));
    Line(out, "  ", "host depth", HostDepth(spec) + " (--depth auto)");
    Line(out, "  ", "renders",
         std::to_string(Renders(spec)) + " per frame (channels in groups of three)");
    const std::string compression = spec.get_string_attribute("compression");
    if (!compression.empty()) Line(out, "  ", "compression", Printable(compression));
  }
}

void RunInfoCommand(const InfoArgs& args) {
  if (!args.file.empty()) {
    const FileInfo file = DescribeForInfo(args.file);
    if (args.json) {
      // Names from files need not be UTF-8: invalid bytes become U+FFFD, so the output
      // is always JSON.
      std::cout << FileJson(file).dump(2, ' ', false, nlohmann::json::error_handler_t::replace)
                << "\n";
    } else {
      PrintFileInfo(file, std::cout);
    }
  } else {
    RunModuleInfo(args);
  }
}

}  // namespace tidewarp
