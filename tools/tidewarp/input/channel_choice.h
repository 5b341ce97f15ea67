// Which channels of an input part go to the output: the ones --channels names, or, when
// the output's format cannot hold them all, its colour layer. Decided from the headers
// and the output's name, before anything renders.
#pragma once

#include <OpenImageIO/imageio.h>

#include <optional>
#include <string>
#include <vector>

namespace tidewarp {

// What an output format holds of a part's channels. `format` is OpenImageIO's name.
struct FormatRoom {
  std::vector<int> colours;      // the counts of channels besides alpha it holds; empty: any
  bool alpha = true;             // holds an alpha channel after them (else the colour is
                                 // composited over a background)
  bool one_data_format = false;  // every channel in one data format
  bool grey_alpha = true;        // holds alpha after a grey channel too (DPX: only after RGB)
};
FormatRoom RoomOf(const std::string& format);

// "PNG", "JPEG", "TIFF", "DPX", "OpenEXR" for OpenImageIO's names of them.
std::string TitleOf(const std::string& format);

// "PNG holds grey or RGB with or without alpha (1 to 4 channels)".
std::string RoomText(const std::string& format);

struct ChannelChoice {
  std::vector<int> channels;  // file channel indices, in output order; all: every channel
  int alpha = -1;             // the chosen alpha channel's file index, or -1
  std::string note;           // what was left out, for one warning line; "" when nothing was
};

// The channels of `spec` to read, render and write into `format`. `wanted` (--channels)
// lists channel names or layer prefixes (`ViewLayer.Combined` stands for every channel
// named `ViewLayer.Combined.*`), in the order they go to the output; throws UsageError for
// an entry that names no channel or a choice the format cannot hold, FileError for a grey
// with alpha that the format cannot hold (DPX) when `wanted` is empty. Without `wanted`,
// a format that cannot hold every channel gets the part's colour layer with its alpha:
// R, G, B (A), else the first layer with R, G and B (such as ViewLayer.Combined.R), else
// a grey Y, else the first channels it holds.
ChannelChoice ChooseOutputChannels(const OIIO::ImageSpec& spec,
                                   const std::vector<std::string>& wanted,
                                   const std::string& format);

// The channels of `spec` that the --channels entry `entry` names: the channel of that
// name, else every channel of the layer (`N` and `N.` stand for `N.*`); none when it names
// none.
std::vector<int> ChannelsNamed(const OIIO::ImageSpec& spec, const std::string& entry);

// When a file has several parts and none of them holds every entry of `wanted`: the
// refusal, naming the parts that hold each entry ("'Z' is in part 1 (depth)") and those
// that no part holds. Empty when one part holds them all, when no part holds any of them,
// or when the file has one part.
std::string PartsHoldingText(const std::vector<OIIO::ImageSpec>& parts,
                             const std::vector<std::string>& wanted);

// The index of the channel of `spec` named `name`, or -1.
int ChannelIndex(const OIIO::ImageSpec& spec, const std::string& name);

// `spec` with only `choice`'s channels, in its order, its alpha channel set.
OIIO::ImageSpec ChosenSpec(const OIIO::ImageSpec& spec, const ChannelChoice& choice);

// The one data format an output that holds one stores for channels of `types`: the
// widest of them (float above half above 16-bit above 8-bit).
OIIO::TypeDesc WidestType(const std::vector<OIIO::TypeDesc>& types);

// Names as people read them: "ViewLayer.Normal.{X,Y,Z}, Depth.Z".
std::string ChannelNamesText(const std::vector<std::string>& names);

}  // namespace tidewarp
