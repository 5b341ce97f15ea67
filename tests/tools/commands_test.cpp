// `tidewarp info`, the help texts and `tidewarp demo`.
#include <OpenImageIO/imagebuf.h>

#include "tool_test.h"

namespace tool_test {
namespace {

// Each test runs the built tool as a user would, through Run, and judges it by its exit code, its
// printed text and the files it leaves. The info and help tests look for fragments of the output,
// while the demo test compares the complete list of files and then reads some pictures back. The
// fixture adds nothing to ToolTest and only gives the suite its name.
class CommandsTest : public ToolTest {};

TEST_F(CommandsTest, InfoPrintsWhatTheModuleDeclares) {
  const RunResult run = Run({"info"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // Each fragment is searched for on its own, so order and the text between fragments are free,
  // but the spacing inside one is fixed and a change of column width breaks it. Numbers and names
  // must agree: 0x65464B54 is the bytes of 'eFKT' (65 e, 46 F, 4B K, 54 T), and 0x08001401 has
  // four bits set for the four flag names after it.
  for (const char* part : {
           "display name   QZ Tidewarp",
           "match name     QZ_Tidewarp",
           "entry point    EffectMain",
           "'eFKT' (0x65464B54)",
           "API version    13.29",
           "1.0.0 release, build 1 (0x00080601)",
           "out_flags      0x00000004 NON_PARAM_VARY",
           "0x08001401 SUPPORTS_QUERY_DYNAMIC_FLAGS SUPPORTS_SMART_RENDER FLOAT_COLOR_AWARE "
           "SUPPORTS_THREADED_RENDERING",
           "Offset by distance and direction, with a speed and tiled edges.",
           "Distance   float slider  default 0, valid -30000 to 30000, slider 0 to 2000",
           "Direction  angle         default 90 deg",
           "Speed      float slider  default 0, valid -30000 to 30000, slider -1000 to 1000",
           "Tiling     popup         default 2 (Repeat), choices 1 Off 2 Repeat 3 Mirror 4 Slide",
       }) {
    EXPECT_NE(run.output.find(part), std::string::npos) << part << "\n" << run.output;
  }
}

TEST_F(CommandsTest, InfoReportsAModuleThatDoesNotLoad) {
  const RunResult run = Run({"info", "--plugin", "nothing.so"});
  EXPECT_EQ(run.exit_code, 4);
  EXPECT_NE(run.output.find("the module does not load"), std::string::npos) << run.output;
}

TEST_F(CommandsTest, HelpDescribesEveryOption) {
  const RunResult top = Run({"--help"});
  EXPECT_EQ(top.exit_code, 0);
  for (const char* command : {"render", "info", "demo", "Exit codes"}) {
    EXPECT_NE(top.output.find(command), std::string::npos) << command << "\n" << top.output;
  }
  const RunResult render = Run({"render", "--help"});
  EXPECT_EQ(render.exit_code, 0);
  // The space that ends "--frame " matters: without it the search would be satisfied by "--frames"
  // alone.
  for (const char* option : {"INPUT", "--output", "--distance", "--direction", "--speed",
                             "--tiling", "--fps", "--frame ", "--frames", "--depth", "--downsample",
                             "--route", "--region", "--threads", "--plugin", "Examples"}) {
    EXPECT_NE(render.output.find(option), std::string::npos) << option << "\n" << render.output;
  }
  EXPECT_EQ(Run({}).exit_code, 2);  // a command is required
}

TEST_F(CommandsTest, DemoWritesTheFramesOfEveryModeAndAContactSheet) {
  const RunResult run = Run({"demo", "-o", "demo", "--frames", "3"});
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The list is compared element by element with Files(), so it is built in alphabetical order:
  // contact_sheet.png, the mode folders, then test_card.png. A new mode has to go in its sorted
  // place.
  std::vector<std::string> expected = {"demo/contact_sheet.png"};
  for (const char* mode : {"mirror", "off", "repeat", "slide"}) {
    for (int n = 0; n < 3; ++n) {
      // The fixed "000" pads to four digits only while n has one digit, so this holds for up to 10
      // frames.
      expected.push_back(std::string("demo/") + mode + "/frame_000" + std::to_string(n) + ".png");
    }
  }
  expected.push_back("demo/test_card.png");
  EXPECT_EQ(Files(), expected);

  const auto card = ReadPicture<uint8_t>(Path("demo/test_card.png"));
  const auto sheet = ReadPicture<uint8_t>(Path("demo/contact_sheet.png"));
  // The comparison is strict: a sheet exactly three cards wide fails.
  EXPECT_GT(sheet.width, 3 * card.width);    // frames side by side
  EXPECT_GT(sheet.height, 4 * card.height);  // one row per mode
  // The card moves: the last frame differs from the first in every mode.
  for (const char* mode : {"off", "repeat", "mirror", "slide"}) {
    const std::string folder = std::string("demo/") + mode;
    // Only the pixel data is compared, and frame_0002 is the last because three frames were asked
    // for.
    EXPECT_NE(ReadPicture<uint8_t>(Path(folder + "/frame_0000.png")).data,
              ReadPicture<uint8_t>(Path(folder + "/frame_0002.png")).data)
        << mode;
  }
}

}  // namespace
}  // namespace tool_test
