// `tidewarp render`: its command line as CLI11 parses it, resolved into the RenderOptions
// the render reads, and the subcommand's run.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "render_options.h"

namespace tidewarp {

// The raw strings and numbers CLI11 fills in; Resolve() turns them into RenderOptions.
struct RenderArgs {
  std::string input, output;
  double distance = 0, direction = 0, speed = 0;
  std::string tiling;
  std::string offset;
  std::string fps = "24";
  int frame = 0;
  std::string frames = "1";
  std::string chunk;
  std::string time_origin = "zero";
  std::string missing = "error";
  bool no_clobber = false;
  std::string compression;
  int quality = 0;
  std::vector<std::string> channels;
  std::string background = "black";
  std::string depth = "auto";
  std::string data_format;
  std::vector<std::string> downsample;
  std::string route = "smart";
  std::vector<int32_t> region;
  int threads = 0;
  std::string max_memory;
  int jobs = 0;
  std::string plugin;

  CLI::Option* distance_opt = nullptr;
  CLI::Option* direction_opt = nullptr;
  CLI::Option* speed_opt = nullptr;
  CLI::Option* tiling_opt = nullptr;
  CLI::Option* offset_opt = nullptr;
  CLI::Option* frame_opt = nullptr;
  CLI::Option* frames_opt = nullptr;
  CLI::Option* chunk_opt = nullptr;
  CLI::Option* compression_opt = nullptr;
  CLI::Option* data_format_opt = nullptr;
  CLI::Option* quality_opt = nullptr;
  CLI::Option* region_opt = nullptr;

  // Throws UsageError naming the option at fault.
  RenderOptions Resolve() const;
};

// The options of `render`, filling `args`.
void AddRenderOptions(CLI::App& render, RenderArgs& args);

// The `render` subcommand of `app`, its options filling `args`.
CLI::App* AddRenderCommand(CLI::App& app, RenderArgs& args);
// Resolves `args`, prints the notes the render starts with, loads the module and renders.
// Throws the tool's errors.
void RunRenderCommand(const RenderArgs& args);

}  // namespace tidewarp
