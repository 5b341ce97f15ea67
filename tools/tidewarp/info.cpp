#include "info.h"

#include <string>
#include <vector>

namespace tidewarp {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// Cineon files hold printing density as log code values; the tool moves them as they are,
// without making them linear, so they come out as they went in.
constexpr const char* kCineonValues = "Cineon log code values, passed through";

std::string WindowText(int x, int y, int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height) + (x < 0 ? "" : "+") +
         std::to_string(x) + (y < 0 ? "" : "+") + std::to_string(y);
}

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

// The host depth `--depth auto` renders the part at.
std::string HostDepth(const ImageSpec& spec) {
  bool same = true;
  for (const TypeDesc& t : spec.channelformats) same = same && t == spec.format;
  if (same && spec.format == TypeDesc::UINT8) return "8";
  if (same && spec.format == TypeDesc::UINT16) return "16";
  return "32";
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

}  // namespace

nlohmann::json FileJson(const FileDescription& file) {
  nlohmann::json parts = nlohmann::json::array();
  for (const ImageSpec& spec : file.parts) {
    nlohmann::json channels = nlohmann::json::array();
    for (int c = 0; c < spec.nchannels; ++c) channels.push_back(std::string(spec.channel_name(c)));
    nlohmann::json part = {
        {"name", spec.get_string_attribute("name")},
        {"width", spec.full_width},
        {"height", spec.full_height},
        {"display_window", {spec.full_x, spec.full_y, spec.full_width, spec.full_height}},
        {"data_window", {spec.x, spec.y, spec.width, spec.height}},
        {"channels", channels},
        {"formats", ChannelFormats(spec)},
        {"alpha", AlphaKind(spec)},
        {"host_depth", HostDepth(spec)},
        {"renders_per_frame", Renders(spec)},
        {"compression", spec.get_string_attribute("compression")}};
    parts.push_back(part);
  }
  nlohmann::json json = {
      {"file", file.path}, {"format", file.format}, {"frames", file.frames}, {"parts", parts}};
  if (file.format == "cineon") json["values"] = kCineonValues;
  return json;
}

void PrintFileInfo(const FileDescription& file, std::ostream& out) {
  out << "file           " << file.path << "\n";
  out << "format         " << file.format << "\n";
  if (file.format == "cineon") out << "values         " << kCineonValues << "\n";
  out << "frames         " << file.frames
      << (file.frames > 1 ? " (a movie: the tool reads stills and numbered sequences)" : "")
      << "\n";
  out << "parts          " << file.parts.size() << "\n";
  for (size_t i = 0; i < file.parts.size(); ++i) {
    const ImageSpec& spec = file.parts[i];
    std::string channels, formats;
    for (int c = 0; c < spec.nchannels; ++c) {
      channels += (c ? "," : "") + std::string(spec.channel_name(c));
      formats += (c ? "," : "") + std::string(spec.channelformat(c).c_str());
    }
    const std::string name = spec.get_string_attribute("name");
    out << "part " << i << (name.empty() ? "" : " (" + name + ")") << "\n";
    out << "  layer        " << spec.full_width << "x" << spec.full_height
        << " (the display window "
        << WindowText(spec.full_x, spec.full_y, spec.full_width, spec.full_height) << ")\n";
    out << "  data window  " << WindowText(spec.x, spec.y, spec.width, spec.height) << "\n";
    out << "  channels     " << channels << "\n";
    out << "  formats      " << formats << "\n";
    out << "  alpha        " << AlphaKind(spec) << "\n";
    out << "  host depth   " << HostDepth(spec) << " (--depth auto)\n";
    out << "  renders      " << Renders(spec) << " per frame (channels in groups of three)\n";
    const std::string compression = spec.get_string_attribute("compression");
    if (!compression.empty()) out << "  compression  " << compression << "\n";
  }
}

}  // namespace tidewarp
