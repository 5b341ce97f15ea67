#include "channel_choice.h"

#include <algorithm>

#include "errors.h"

namespace tidewarp {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

// "ViewLayer.Combined.R" -> "ViewLayer.Combined." and "R"; "R" -> "" and "R".
std::string LayerOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot + 1);
}
std::string LastOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(dot + 1);
}

bool IsAlphaName(const std::string& name) {
  const std::string last = LastOf(name);
  return last == "A" || last == "a" || last == "Alpha" || last == "alpha";
}

// The alpha a layer has of its own, or -1.
int OwnAlpha(const ImageSpec& spec, const std::string& layer) {
  for (const char* name : {"A", "a", "Alpha", "alpha"}) {
    const int c = ChannelIndex(spec, layer + name);
    if (c >= 0) return c;
  }
  return -1;
}

// The alpha of a layer: its own A, else the part's.
int AlphaOf(const ImageSpec& spec, const std::string& layer) {
  const int own = OwnAlpha(spec, layer);
  if (own >= 0) return own;
  if (spec.alpha_channel >= 0 && spec.alpha_channel < spec.nchannels) return spec.alpha_channel;
  if (!layer.empty()) return AlphaOf(spec, "");
  return -1;
}

// The colour layer: R, G and B of one layer, the part's own first, then a layer with an
// alpha of its own (a renderer's combined pass, where its other colour passes, such as
// ambient occlusion, have none and may come first by name), then any; else a grey Y.
std::vector<int> ColourLayer(const ImageSpec& spec, int& alpha) {
  for (const char* first : {"R", "Y"}) {
    std::vector<std::string> layers;
    if (ChannelIndex(spec, first) >= 0) layers.emplace_back();
    for (int c = 0; c < spec.nchannels; ++c) {
      const std::string name = spec.channel_name(c);
      if (LastOf(name) == first && !LayerOf(name).empty()) layers.push_back(LayerOf(name));
    }
    for (const bool own_alpha : {true, false}) {
      for (const std::string& layer : layers) {
        std::vector<int> colour = {ChannelIndex(spec, layer + first)};
        if (first[0] == 'R')
          colour = {colour[0], ChannelIndex(spec, layer + "G"), ChannelIndex(spec, layer + "B")};
        if (std::find(colour.begin(), colour.end(), -1) != colour.end()) continue;
        if (own_alpha && !layer.empty() && OwnAlpha(spec, layer) < 0) continue;
        alpha = AlphaOf(spec, layer);
        return colour;
      }
    }
  }
  alpha = AlphaOf(spec, "");
  std::vector<int> colour;
  for (int c = 0; c < spec.nchannels; ++c) {
    if (c != alpha) colour.push_back(c);
  }
  return colour;
}

bool Holds(const FormatRoom& room, int colours) {
  return room.colours.empty() ||
         std::find(room.colours.begin(), room.colours.end(), colours) != room.colours.end();
}

// The channels of `chosen` besides alpha.
int Colours(const std::vector<int>& chosen, int alpha) {
  return static_cast<int>(chosen.size()) -
         (std::find(chosen.begin(), chosen.end(), alpha) != chosen.end() ? 1 : 0);
}

std::vector<std::string> NamesOf(const ImageSpec& spec, const std::vector<int>& channels) {
  std::vector<std::string> names;
  for (int c : channels) names.push_back(spec.channel_name(c));
  return names;
}

}  // namespace

int ChannelIndex(const ImageSpec& spec, const std::string& name) {
  for (int c = 0; c < spec.nchannels; ++c) {
    if (spec.channel_name(c) == name) return c;
  }
  return -1;
}

std::string TitleOf(const std::string& format) {
  if (format == "png") return "PNG";
  if (format == "jpeg") return "JPEG";
  if (format == "tiff") return "TIFF";
  if (format == "dpx") return "DPX";
  if (format == "openexr") return "OpenEXR";
  return format;
}

namespace {

int Rank(TypeDesc t) {
  if (t.size() == 1) return 1;
  if (t == TypeDesc::HALF) return 3;
  if (t.size() == 2) return 2;
  return 4;
}

}  // namespace

FormatRoom RoomOf(const std::string& format) {
  FormatRoom room;
  if (format == "png" || format == "jpeg" || format == "dpx") room.colours = {1, 3};
  room.alpha = format != "jpeg";
  room.one_data_format = format != "openexr";
  // DPX names an element's channels by a descriptor, and none is grey with alpha.
  room.grey_alpha = format != "dpx";
  return room;
}

std::string RoomText(const std::string& format) {
  const FormatRoom room = RoomOf(format);
  if (room.colours.empty()) return TitleOf(format) + " holds any number of channels";
  if (!room.grey_alpha) {
    return TitleOf(format) + " holds grey, RGB or RGB with alpha (1, 3 or 4 channels)";
  }
  return TitleOf(format) + " holds grey or RGB" + (room.alpha ? " with or without alpha" : "") +
         " (" + (room.alpha ? "1 to 4 channels" : "1 or 3 channels, no alpha") + ")";
}

std::vector<int> ChannelsNamed(const ImageSpec& spec, const std::string& entry) {
  std::vector<int> matched;
  const int exact = ChannelIndex(spec, entry);
  if (exact >= 0) {
    matched.push_back(exact);
    return matched;
  }
  const std::string prefix = entry.empty() || entry.back() == '.' ? entry : entry + ".";
  for (int c = 0; c < spec.nchannels; ++c) {
    const std::string name = spec.channel_name(c);
    if (name.compare(0, prefix.size(), prefix) == 0) matched.push_back(c);
  }
  return matched;
}

std::string PartsHoldingText(const std::vector<ImageSpec>& parts,
                             const std::vector<std::string>& wanted) {
  if (parts.size() < 2 || wanted.empty()) return "";
  auto holds = [&](size_t p, const std::string& entry) {
    return !ChannelsNamed(parts[p], entry).empty();
  };
  for (size_t p = 0; p < parts.size(); ++p) {
    if (std::all_of(wanted.begin(), wanted.end(),
                    [&](const std::string& entry) { return holds(p, entry); })) {
      return "";
    }
  }
  // Names no part holds at all are refused by the first part's own message, which lists
  // its channels.
  if (std::none_of(wanted.begin(), wanted.end(), [&](const std::string& entry) {
        for (size_t p = 0; p < parts.size(); ++p) {
          if (holds(p, entry)) return true;
        }
        return false;
      })) {
    return "";
  }
  std::vector<std::string> seen, places;
  for (const std::string& entry : wanted) {
    if (std::find(seen.begin(), seen.end(), entry) != seen.end()) continue;
    seen.push_back(entry);
    std::vector<std::string> holders;
    for (size_t p = 0; p < parts.size(); ++p) {
      if (!holds(p, entry)) continue;
      const std::string name = parts[p].get_string_attribute("name");
      holders.push_back(std::to_string(p) + (name.empty() ? "" : " (" + name + ")"));
    }
    std::string place = "'" + entry + "' is in ";
    if (holders.empty()) {
      place += "no part";
    } else {
      place += holders.size() > 1 ? "parts " : "part ";
      for (size_t h = 0; h < holders.size(); ++h) {
        place += (h == 0 ? "" : h + 1 == holders.size() ? " and " : ", ") + holders[h];
      }
    }
    places.push_back(place);
  }
  std::string text =
      "--channels: no one part of the input holds every name given, and only the parts that "
      "do are written: ";
  for (size_t i = 0; i < places.size(); ++i) text += (i > 0 ? ", " : "") + places[i];
  return text + "; name channels of one part, and render the others in runs of their own";
}

ChannelChoice ChooseOutputChannels(const ImageSpec& spec, const std::vector<std::string>& wanted,
                                   const std::string& format) {
  const FormatRoom room = RoomOf(format);
  ChannelChoice choice;
  std::vector<int> all;
  for (int c = 0; c < spec.nchannels; ++c) all.push_back(c);

  if (!wanted.empty()) {
    for (const std::string& entry : wanted) {
      const std::vector<int> matched = ChannelsNamed(spec, entry);
      if (matched.empty()) {
        throw UsageError("--channels: '" + entry +
                         "' is neither a channel nor a layer of the input, whose channels are " +
                         ChannelNamesText(NamesOf(spec, all)));
      }
      for (int c : matched) {
        if (std::find(choice.channels.begin(), choice.channels.end(), c) == choice.channels.end()) {
          choice.channels.push_back(c);
        }
      }
    }
    for (int c : choice.channels) {
      if (choice.alpha < 0 && (c == spec.alpha_channel || IsAlphaName(spec.channel_name(c)))) {
        choice.alpha = c;
      }
    }
    const int colours = Colours(choice.channels, choice.alpha);
    if (!Holds(room, colours)) {
      throw UsageError("--channels picks " + std::to_string(colours) + " channels besides alpha (" +
                       ChannelNamesText(NamesOf(spec, choice.channels)) + "), and " +
                       RoomText(format));
    }
    if (colours == 1 && choice.alpha >= 0 && !room.grey_alpha) {
      throw UsageError("--channels picks grey with alpha (" +
                       ChannelNamesText(NamesOf(spec, choice.channels)) + "), and " +
                       RoomText(format) + ": leave out " +
                       std::string(spec.channel_name(choice.alpha)) +
                       " to write the grey alone, or write PNG, TIFF or OpenEXR");
    }
    // Formats of grey or RGB images hold alpha after the colour.
    if (!room.colours.empty() && choice.alpha >= 0) {
      auto& c = choice.channels;
      c.erase(std::find(c.begin(), c.end(), choice.alpha));
      c.push_back(choice.alpha);
    }
    return choice;
  }

  // Every channel, when they fit.
  const int part_alpha = AlphaOf(spec, "");
  const int colours = Colours(all, part_alpha);
  if (Holds(room, colours) &&
      (part_alpha < 0 || part_alpha == spec.nchannels - 1 || room.colours.empty()) &&
      (part_alpha < 0 || colours != 1 || room.grey_alpha)) {
    choice.channels = all;
    choice.alpha = part_alpha;
    return choice;
  }
  std::vector<int> colour = ColourLayer(spec, choice.alpha);
  // A layer of other channels than colour is cut to what the format holds.
  while (colour.size() > 1 && !Holds(room, static_cast<int>(colour.size()))) colour.pop_back();
  if (colour.size() == 1 && choice.alpha >= 0 && !room.grey_alpha) {
    // Refused before anything renders rather than written without the alpha, which the
    // user may need; the file, not the command line, holds what cannot be written.
    const std::string grey = spec.channel_name(colour.front());
    const std::string alpha = spec.channel_name(choice.alpha);
    throw FileError(RoomText(format) + ", not the input's grey with alpha (" + grey + ", " + alpha +
                    "): --channels " + grey +
                    " writes the grey alone, or write PNG, TIFF or OpenEXR");
  }
  std::vector<int> chosen = colour;
  if (choice.alpha >= 0) chosen.push_back(choice.alpha);
  choice.channels = chosen;
  std::vector<int> left;
  for (int c : all) {
    if (std::find(chosen.begin(), chosen.end(), c) == chosen.end()) left.push_back(c);
  }
  choice.note = RoomText(format) + ", not these " + std::to_string(spec.nchannels) + ": writing " +
                ChannelNamesText(NamesOf(spec, chosen)) + ", leaving out " +
                ChannelNamesText(NamesOf(spec, left)) + " (--channels picks others)";
  return choice;
}

ImageSpec ChosenSpec(const ImageSpec& spec, const ChannelChoice& choice) {
  ImageSpec chosen = spec;
  chosen.nchannels = static_cast<int>(choice.channels.size());
  chosen.channelnames.clear();
  std::vector<TypeDesc> formats;
  for (int c : choice.channels) {
    chosen.channelnames.push_back(spec.channel_name(c));
    formats.push_back(spec.channelformat(c));
  }
  chosen.format = formats.empty() ? spec.format : formats.front();
  chosen.channelformats.clear();
  if (std::any_of(formats.begin(), formats.end(), [&](TypeDesc t) { return t != formats[0]; })) {
    chosen.channelformats = formats;
  }
  chosen.alpha_channel = -1;
  chosen.z_channel = -1;
  for (size_t i = 0; i < choice.channels.size(); ++i) {
    if (choice.channels[i] == choice.alpha) chosen.alpha_channel = static_cast<int>(i);
    if (choice.channels[i] == spec.z_channel) chosen.z_channel = static_cast<int>(i);
  }
  return chosen;
}

TypeDesc WidestType(const std::vector<TypeDesc>& types) {
  TypeDesc widest = types.empty() ? TypeDesc(TypeDesc::FLOAT) : types.front();
  for (const TypeDesc& t : types) {
    if (t == widest) continue;
    if (Rank(t) > Rank(widest)) widest = t;
    // Two different types of the widest rank: float holds either.
    else if (Rank(t) == Rank(widest) && Rank(t) == 4)
      widest = TypeDesc::FLOAT;
  }
  return widest;
}

std::string ChannelNamesText(const std::vector<std::string>& names) {
  std::string text;
  for (size_t i = 0; i < names.size();) {
    const std::string layer = LayerOf(names[i]);
    size_t j = i + 1;
    while (!layer.empty() && j < names.size() && LayerOf(names[j]) == layer) ++j;
    if (!text.empty()) text += ", ";
    if (j - i == 1) {
      text += names[i];
    } else {
      text += layer + "{";
      for (size_t k = i; k < j; ++k) text += (k > i ? "," : "") + LastOf(names[k]);
      text += "}";
    }
    i = j;
  }
  return text;
}

}  // namespace tidewarp
