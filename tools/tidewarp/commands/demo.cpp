#include "demo.h"

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "effect_params.h"
#include "errors.h"
#include "module.h"
#include "module_path.h"
#include "render_sequence.h"
#include "thread_limit.h"
#include "time_base.h"
#include "write_frame.h"

namespace tidewarp {
namespace {

namespace fs = std::filesystem;
using OIIO::ImageBuf;
using OIIO::ImageSpec;
using OIIO::ROI;
using OIIO::TypeDesc;
namespace IBA = OIIO::ImageBufAlgo;

constexpr int kCardWidth = 96;
constexpr int kCardHeight = 72;
// Down and to the right, and fast enough that the card travels about half its width over
// twelve frames at 24 fps, by whole and fractional pixels.
constexpr double kDirection = 120.0;
constexpr double kSpeed = 120.0;
constexpr double kFps = 24.0;

constexpr const char* kFont = "DejaVuSans";

// Text is a help, not a need: without the font the picture is drawn without it.
bool Text(ImageBuf& image, int x, int y, const std::string& text, int size,
          const std::vector<float>& colour) {
  if (IBA::render_text(image, x, y, text, size, kFont, colour)) return true;
  image.geterror();
  return false;
}

// An opaque picture whose edges differ from each other, with fine detail and lettering,
// so that every edge mode and the sub-pixel filter show.
ImageBuf TestCard() {
  ImageSpec spec(kCardWidth, kCardHeight, 4, TypeDesc::FLOAT);
  spec.alpha_channel = 3;
  ImageBuf card(spec);
  IBA::fill(card, {0.05f, 0.10f, 0.45f, 1.0f}, {0.05f, 0.55f, 0.55f, 1.0f},
            {0.55f, 0.10f, 0.50f, 1.0f}, {0.95f, 0.55f, 0.10f, 1.0f});
  IBA::checker(card, 6, 6, 1, {0.95f, 0.95f, 0.95f, 1.0f}, {0.05f, 0.05f, 0.05f, 1.0f}, 0, 0, 0,
               ROI(4, 40, 4, 28, 0, 1, 0, 4));
  const std::vector<std::vector<float>> bars = {
      {0.9f, 0.9f, 0.9f, 1.0f}, {0.9f, 0.9f, 0.1f, 1.0f}, {0.1f, 0.9f, 0.9f, 1.0f},
      {0.1f, 0.8f, 0.1f, 1.0f}, {0.9f, 0.1f, 0.9f, 1.0f}, {0.9f, 0.1f, 0.1f, 1.0f},
  };
  const int bar_width = kCardWidth / static_cast<int>(bars.size());
  for (size_t i = 0; i < bars.size(); ++i) {
    const int x = static_cast<int>(i) * bar_width;
    IBA::render_box(card, x, kCardHeight - 14, x + bar_width - 1, kCardHeight - 1, bars[i], true);
  }
  IBA::render_box(card, 50, 6, 89, 45, {1.0f, 1.0f, 1.0f, 1.0f});
  IBA::render_line(card, 50, 6, 89, 45, {1.0f, 1.0f, 1.0f, 1.0f});
  Text(card, 56, 40, "QZ", 22, {1.0f, 0.85f, 0.2f, 1.0f});
  return card;
}

void MakeDirectory(const fs::path& directory) {
  std::error_code error;
  fs::create_directories(directory, error);
  if (error) throw FileError("cannot make " + directory.string() + ": " + error.message());
}

// One frame as a person sees it: composited over a checkerboard, so that transparency shows.
ImageBuf OverCheckerboard(const std::string& path) {
  ImageBuf frame(path);  // read with the library's defaults: associated alpha, for `over`
  if (!frame.read(0, 0, true, TypeDesc::FLOAT)) {
    throw FileError("cannot read back " + path + ": " + frame.geterror());
  }
  const ROI roi = frame.roi();
  ImageBuf board(ImageSpec(roi.width(), roi.height(), 4, TypeDesc::FLOAT));
  IBA::checker(board, 6, 6, 1, {0.42f, 0.42f, 0.42f, 1.0f}, {0.62f, 0.62f, 0.62f, 1.0f});
  if (frame.nchannels() < 4) return frame;
  return IBA::over(frame, board);
}

ImageBuf ContactSheet(const std::vector<std::string>& modes,
                      const std::vector<std::vector<std::string>>& frames,
                      const std::vector<int>& numbers) {
  constexpr int kMargin = 8, kGap = 4, kLabel = 64, kHeader = 18;
  const int columns = static_cast<int>(numbers.size());
  const int rows = static_cast<int>(modes.size());
  const int width = 2 * kMargin + kLabel + columns * (kCardWidth + kGap) - kGap;
  const int height = 2 * kMargin + kHeader + rows * (kCardHeight + kGap) - kGap;
  ImageBuf sheet(ImageSpec(width, height, 3, TypeDesc::FLOAT));
  IBA::fill(sheet, {0.12f, 0.12f, 0.13f});
  const std::vector<float> ink = {0.9f, 0.9f, 0.9f};
  bool lettered = true;
  for (int c = 0; c < columns; ++c) {
    const int x = kMargin + kLabel + c * (kCardWidth + kGap);
    lettered = Text(sheet, x + 2, kMargin + 12, "frame " + std::to_string(numbers[c]), 12, ink) &&
               lettered;
  }
  for (int r = 0; r < rows; ++r) {
    const int y = kMargin + kHeader + r * (kCardHeight + kGap);
    lettered = Text(sheet, kMargin, y + kCardHeight / 2 + 5, modes[r], 14, ink) && lettered;
    for (int c = 0; c < columns; ++c) {
      const int x = kMargin + kLabel + c * (kCardWidth + kGap);
      IBA::paste(sheet, x, y, 0, 0, OverCheckerboard(frames[r][c]), ROI::All(), 0);
    }
  }
  if (!lettered) {
    std::fprintf(stderr, "tidewarp demo: font %s not found; the contact sheet has no labels\n",
                 kFont);
  }
  return sheet;
}

}  // namespace

void RunDemo(const DemoOptions& options) {
  CheckThreads(options.threads, "--threads");
  const fs::path directory(options.directory);
  MakeDirectory(directory);
  const std::string card_path = (directory / "test_card.png").string();
  ImageBuf card8;
  card8.copy(TestCard(), TypeDesc::UINT8);
  WriteFileAtomically(card8, card_path);

  Module module(FindPluginPath(options.plugin));
  const DeclaredParams declared = FindDeclaredParams(module.host().params());
  std::vector<std::vector<std::string>> frames;
  std::vector<int> numbers;
  for (const std::string& mode : declared.tiling_choices) {
    MakeDirectory(directory / ChoiceName(mode));
    RenderOptions render;
    render.input = card_path;
    render.output = (directory / ChoiceName(mode) / "frame_%04d.png").string();
    render.direction = kDirection;
    render.speed = kSpeed;
    render.tiling = mode;
    render.time = TimeBaseOf(kFps);
    render.frames = options.frames;
    render.sequence = true;
    render.threads = options.threads;
    RenderSequence(module, render);
    std::vector<std::string> row;
    numbers.clear();
    const FramePlan plan(render);
    for (int i = 0; i < plan.count(); ++i) {
      const Frame frame = plan.At(i);
      row.push_back(frame.output);
      numbers.push_back(frame.number);
    }
    frames.push_back(row);
  }

  const std::string sheet_path = (directory / "contact_sheet.png").string();
  ImageBuf sheet8;
  sheet8.copy(ContactSheet(declared.tiling_choices, frames, numbers), TypeDesc::UINT8);
  WriteFileAtomically(sheet8, sheet_path);
  std::printf("test card      %s\nframes         %s/<mode>/frame_NNNN.png\ncontact sheet  %s\n",
              card_path.c_str(), directory.string().c_str(), sheet_path.c_str());
}

}  // namespace tidewarp
