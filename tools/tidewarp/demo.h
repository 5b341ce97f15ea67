// The demo: a generated test card moving with a speed through every edge mode the module
// offers, written as frames, and a contact sheet of modes (rows) by frames (columns).
#pragma once

#include <string>

namespace tidewarp {

struct DemoOptions {
  std::string directory = "out/demo";
  int frames = 12;
  int threads = 0;
  std::string plugin;
};

// Writes DIRECTORY/test_card.png, DIRECTORY/<mode>/frame_NNNN.png and
// DIRECTORY/contact_sheet.png. Throws the tool's errors.
void RunDemo(const DemoOptions& options);

}  // namespace tidewarp
