// `tidewarp demo`: a generated test card moving with a speed through every edge mode the
// module offers, written as frames, and a contact sheet of modes (rows) by frames (columns).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tidewarp {

struct DemoOptions {
  std::string directory = "out/demo";
  int frames = 12;
  int threads = 0;
  std::string plugin;
};

// The `demo` subcommand of `app`, its options filling `options`.
CLI::App* AddDemoCommand(CLI::App& app, DemoOptions& options);

// Writes DIRECTORY/test_card.png, DIRECTORY/<mode>/frame_NNNN.png and
// DIRECTORY/contact_sheet.png. Throws the tool's errors, UsageError first
// for a --threads out of bounds.
void RunDemo(const DemoOptions& options);

}  // namespace tidewarp
