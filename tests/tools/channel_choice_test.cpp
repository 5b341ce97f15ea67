// Which channels go to an output, called directly: the colour layer chosen for formats
// that cannot hold every channel, --channels, the widest data format and --background.
#include "channel_choice.h"

#include <gtest/gtest.h>

#include "background_option.h"
#include "errors.h"

namespace tidewarp {
namespace {

using OIIO::ImageSpec;
using OIIO::TypeDesc;

ImageSpec Named(const std::vector<std::string>& names, int alpha = -1) {
  ImageSpec spec(4, 4, static_cast<int>(names.size()), TypeDesc::HALF);
  spec.channelnames = names;
  spec.alpha_channel = alpha;
  return spec;
}

TEST(ChannelChoice, WhatFitsAndTheColourLayerOtherwise) {
  const struct {
    ImageSpec spec;
    std::string format;
    std::vector<int> channels;
    int alpha;
    bool note;
  } cases[] = {
      // Everything that fits is kept.
      {Named({"R", "G", "B", "A"}, 3), "png", {0, 1, 2, 3}, 3, false},
      {Named({"Y", "A"}, 1), "png", {0, 1}, 1, false},
      {Named({"R", "G", "B", "A"}, 3), "jpeg", {0, 1, 2, 3}, 3, false},  // alpha composited
      {Named({"R", "G", "B", "Z", "N.x", "N.y"}), "openexr", {0, 1, 2, 3, 4, 5}, -1, false},
      {Named({"R", "G", "B", "Z", "N.x", "N.y"}), "tiff", {0, 1, 2, 3, 4, 5}, -1, false},
      // A fourth channel that is not alpha is not written as alpha.
      {Named({"R", "G", "B", "Z"}), "png", {0, 1, 2}, -1, true},
      // The part's own colour before a layer's, a layer's with its own alpha.
      {Named({"L.R", "L.G", "L.B", "R", "G", "B", "A"}, 6), "png", {3, 4, 5, 6}, 6, true},
      {Named({"Z", "L.A", "L.B", "L.G", "L.R"}), "png", {4, 3, 2, 1}, 1, true},
      // A renderer's combined pass, which has alpha, before its other colour passes.
      {Named({"V.AO.R", "V.AO.G", "V.AO.B", "V.Combined.R", "V.Combined.G", "V.Combined.B",
              "V.Combined.A", "V.Depth.Z"}),
       "png",
       {3, 4, 5, 6},
       6,
       true},
      {Named({"V.AO.R", "V.AO.G", "V.AO.B", "V.Depth.Z"}), "png", {0, 1, 2}, -1, true},
      {Named({"Depth.Z", "Y", "Q.x", "Q.y"}), "jpeg", {1}, -1, true},
      // No colour at all: the first channels the format holds.
      {Named({"P.x", "P.y", "P.z", "P.w"}), "jpeg", {0, 1, 2}, -1, true},
  };
  for (const auto& c : cases) {
    const ChannelChoice choice = ChooseOutputChannels(c.spec, {}, c.format);
    EXPECT_EQ(choice.channels, c.channels) << c.spec.channelnames.size() << " to " << c.format;
    EXPECT_EQ(choice.alpha, c.alpha);
    EXPECT_EQ(!choice.note.empty(), c.note) << choice.note;
  }
}

TEST(ChannelChoice, ChannelsByNameOrLayer) {
  const ImageSpec spec = Named({"A", "B", "G", "R", "N.X", "N.Y", "N.Z", "Z"}, 0);
  const struct {
    std::vector<std::string> wanted;
    std::string format;
    std::vector<int> channels;
  } cases[] = {
      {{"N"}, "png", {4, 5, 6}},
      {{"N."}, "png", {4, 5, 6}},
      {{"Z", "N"}, "openexr", {7, 4, 5, 6}},
      {{"R", "G", "B", "A"}, "png", {3, 2, 1, 0}},
      // Alpha goes after the colour in formats of grey or RGB images.
      {{"A", "R", "G", "B"}, "png", {3, 2, 1, 0}},
      {{"R", "R", "G", "B"}, "jpeg", {3, 2, 1}},  // a channel named twice goes once
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseOutputChannels(spec, c.wanted, c.format).channels, c.channels)
        << c.wanted.front();
  }
  EXPECT_THROW(ChooseOutputChannels(spec, {"Q"}, "png"), UsageError);
  EXPECT_THROW(ChooseOutputChannels(spec, {"N.X", "N.Y"}, "png"), UsageError);  // 2 colours
  EXPECT_THROW(ChooseOutputChannels(spec, {"N", "Z"}, "jpeg"), UsageError);
  EXPECT_NO_THROW(ChooseOutputChannels(spec, {"N", "Z"}, "tiff"));
}

// A choice no one part holds names the parts that hold each name; a choice one part holds,
// or a file of one part, is left to that part's own refusal.
TEST(ChannelChoice, PartsHoldingEachName) {
  std::vector<ImageSpec> parts = {Named({"R", "G", "B", "A"}, 3), Named({"Z"}),
                                  Named({"N.X", "N.Y", "N.Z"}), Named({"R", "G", "B"})};
  const char* names[] = {"rgba", "depth", "normal", ""};
  for (size_t p = 0; p < parts.size(); ++p) {
    if (*names[p] != '\0') parts[p].attribute("name", names[p]);
  }
  const struct {
    std::vector<std::string> wanted;
    std::string text;  // the end of the refusal; empty: none
  } cases[] = {
      {{"Z", "R"}, "'Z' is in part 1 (depth), 'R' is in parts 0 (rgba) and 3"},
      {{"N", "Z", "A"},
       "'N' is in part 2 (normal), 'Z' is in part 1 (depth), 'A' is in part 0 (rgba)"},
      {{"Q", "Z"}, "'Q' is in no part, 'Z' is in part 1 (depth)"},
      {{"R", "G", "R"}, ""},  // parts 0 and 3 hold both
      {{"N.Z"}, ""},
      {{"Q"}, ""},  // no part holds it: no part is nearer than the others
  };
  for (const auto& c : cases) {
    const std::string text = PartsHoldingText(parts, c.wanted);
    if (c.text.empty()) {
      EXPECT_EQ(text, "") << c.wanted.front();
    } else {
      EXPECT_NE(text.find(c.text + "; "), std::string::npos) << text;
    }
  }
  EXPECT_EQ(PartsHoldingText({parts[0]}, {"Z", "R"}), "");
}

TEST(ChannelChoice, ChosenSpecKeepsNamesFormatsAndAlpha) {
  ImageSpec spec = Named({"R", "G", "B", "A", "Z"}, 3);
  spec.channelformats = {TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF, TypeDesc::HALF,
                         TypeDesc::FLOAT};
  const ImageSpec chosen = ChosenSpec(spec, ChannelChoice{{4, 3}, 3, ""});
  EXPECT_EQ(chosen.nchannels, 2);
  EXPECT_EQ(chosen.channelnames, (std::vector<std::string>{"Z", "A"}));
  EXPECT_EQ(chosen.channelformat(0), TypeDesc::FLOAT);
  EXPECT_EQ(chosen.channelformat(1), TypeDesc::HALF);
  EXPECT_EQ(chosen.alpha_channel, 1);
}

TEST(ChannelChoice, WidestType) {
  EXPECT_EQ(WidestType({TypeDesc::HALF, TypeDesc::FLOAT}), TypeDesc::FLOAT);
  EXPECT_EQ(WidestType({TypeDesc::UINT8, TypeDesc::UINT16}), TypeDesc::UINT16);
  EXPECT_EQ(WidestType({TypeDesc::UINT16, TypeDesc::HALF}), TypeDesc::HALF);
  EXPECT_EQ(WidestType({TypeDesc::UINT32, TypeDesc::FLOAT}), TypeDesc::FLOAT);
  EXPECT_EQ(WidestType({TypeDesc::UINT32, TypeDesc::UINT32}), TypeDesc::UINT32);
}

TEST(ChannelChoice, NamesAsPeopleReadThem) {
  EXPECT_EQ(ChannelNamesText({"V.C.R", "V.C.G", "V.C.B", "V.Z", "Y", "N.x"}),
            "V.C.{R,G,B}, V.Z, Y, N.x");
  EXPECT_EQ(ChannelNamesText({}), "");
}

TEST(ChannelChoice, Backgrounds) {
  const struct {
    std::string text;
    std::array<double, 3> rgb;
  } cases[] = {
      {"black", {0, 0, 0}},         {"White", {1, 1, 1}},       {"grey", {0.5, 0.5, 0.5}},
      {"0.2,0.4,1", {0.2, 0.4, 1}}, {"#3366ff", {0.2, 0.4, 1}}, {"#FF0000", {1, 0, 0}},
      {"0,0,0", {0, 0, 0}},
  };
  for (const auto& c : cases) {
    const auto rgb = ParseBackground(c.text);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(rgb[i], c.rgb[i], 1e-12) << c.text;
  }
  for (const char* bad : {"", "blue", "1,1", "1,1,1,1", "1,2,0", "-0.1,0,0", "nan,0,0", "#12345",
                          "#12345g", "0.5;0.5;0.5", "1,1,1 "}) {
    EXPECT_THROW(ParseBackground(bad), UsageError) << bad;
  }
}

}  // namespace
}  // namespace tidewarp
