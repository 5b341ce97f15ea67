// The same values through the OpenFX plug-in and through `tidewarp render` (the host
// plug-in in the headless host) give the same 8-bit pixels.
#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pictures.h"
#include "session.h"

namespace ofx_test {
namespace {

// WritePng, ReadPng and the render region in the test share this one size, so a picture of other
// bounds would not fit the row buffers.
constexpr int kW = 37, kH = 23;

// Writes `p` (8-bit, straight) as a PNG, top row first as files store it.
bool WritePng(const std::string& path, const Picture& p) {
  std::vector<unsigned char> rows(size_t{kW} * kH * 4);
  for (int r = 0; r < kH; ++r) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 4; ++c) {
        // Row 0 of the file is y = 22 of the picture, since Picture counts y upwards; ReadPng
        // applies the same flip.
        rows[(static_cast<size_t>(r) * kW + x) * 4 + c] =
            static_cast<unsigned char>(p.Channel(x, kH - 1 - r, c));
      }
    }
  }
  auto out = OIIO::ImageOutput::create(path);
  if (!out) return false;
  OIIO::ImageSpec spec(kW, kH, 4, OIIO::TypeDesc::UINT8);
  // OpenImageIO takes channels to be premultiplied by default and would divide colour by alpha
  // when writing a PNG. The attribute makes it store the straight values unchanged.
  spec.attribute("oiio:UnassociatedAlpha", 1);
  return out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT8, rows.data()) &&
         out->close();
}

bool ReadPng(const std::string& path, Picture& p) {
  OIIO::ImageSpec config;
  // The same hint on opening keeps the reader from multiplying by alpha, which would round colours
  // and clear those of fully transparent pixels.
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open(path, &config);
  if (!in || in->spec().width != kW || in->spec().height != kH || in->spec().nchannels != 4) {
    return false;
  }
  std::vector<unsigned char> rows(size_t{kW} * kH * 4);
  if (!in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, rows.data())) return false;
  p = Picture::Make(OfxRectI{0, 0, kW, kH}, "OfxBitDepthByte");
  for (int r = 0; r < kH; ++r) {
    for (int x = 0; x < kW; ++x) {
      for (int c = 0; c < 4; ++c)
        p.SetChannel(x, kH - 1 - r, c, rows[(static_cast<size_t>(r) * kW + x) * 4 + c]);
    }
  }
  return true;
}

// Runs args[0] with the given arguments, waits for it and returns its exit code. execv does not
// search PATH, so args[0] has to be a path to the program, and args must not be empty.
int RunTool(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails; _exit ends the child without running the exit handlers or
    // flushing the stdio buffers it inherited from the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal has no exit code and gives -1, which also fails the test's
  // comparison with 0.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(OfxAgainstTool, SameEightBitPixels) {
  struct Case {
    const char* what;
    double distance, direction, speed;
    int tiling;
    const char* mode;
    int frame;
    double fps;
    const char* fps_arg;
  };
  // Each row names the tiling twice, as the plug-in's choice index and as the tool's word, and the
  // two must agree. The third row also gives the rate in two forms: the plug-in gets 30000/1001,
  // the tool the text 29.97.
  const Case cases[] = {
      {"part pixels, lower right, Mirror", 3.3, 135, 0, 2, "mirror", 0, 24, "24"},
      {"whole pixels, up, Repeat", 5, 0, 0, 1, "repeat", 0, 24, "24"},
      {"moving at 29.97 fps, Off", 1.25, 250, 37, 0, "off", 7, 30000.0 / 1001.0, "29.97"},
      {"far and slid", 2000.6, 17, 0, 3, "slide", 0, 24, "24"},
  };
  const std::string dir = TIDEWARP_OFX_TEST_DIR;
  const std::string in_path = dir + "/tool_in.png";
  const Picture src = RandomPicture(OfxRectI{0, 0, kW, kH}, "OfxBitDepthByte", 11, false);
  ASSERT_TRUE(WritePng(in_path, src));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out_path = dir + "/tool_out.png";
    // Removes the previous case's output, so that a run that writes nothing cannot pass on an old
    // picture.
    std::remove(out_path.c_str());
    ASSERT_EQ(RunTool({TIDEWARP_TOOL, "render", in_path, "-o", out_path, "--distance",
                       std::to_string(c.distance), "--direction", std::to_string(c.direction),
                       "--speed", std::to_string(c.speed), "--tiling", c.mode, "--fps", c.fps_arg,
                       "--frame", std::to_string(c.frame), "--depth", "8"}),
              0);
    Picture tool;
    ASSERT_TRUE(ReadPng(out_path, tool));

    Scene scene;
    scene.distance = c.distance;
    scene.direction = c.direction;
    scene.speed = c.speed;
    scene.tiling = c.tiling;
    scene.time = c.frame;
    scene.frame_rate = c.fps;
    Session session(scene);
    ASSERT_TRUE(session.ok());
    const Picture ofx = session.Render(scene, src, OfxRectD{0, 0, kW, kH});
    EXPECT_TRUE(SamePixels(ofx, tool)) << FirstDifference(ofx, tool);
  }
}

}  // namespace
}  // namespace ofx_test
