// `tidewarp frei0r-args HOST`: the frei0r filter with the effect's values, in the syntax of
// a frei0r host's command line, so that nobody works out a frei0r value by hand.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <ostream>
#include <string>

namespace tidewarp {

struct Frei0rArgs {
  std::string host;  // ffmpeg, gstreamer or melt
  std::optional<double> distance, direction, speed;
  std::optional<std::string> tiling;
  std::optional<int> threads;
  std::optional<std::string> offset;  // --offset X,Y, instead of Distance and Direction
};

// Adds the subcommand and its options to `app`.
CLI::App* AddFrei0rArgsCommand(CLI::App& app, Frei0rArgs& args);

// The filter as `args.host` takes it, on one line: ffmpeg the value of -vf, GStreamer the
// element and its properties as gst-launch-1.0 takes them, melt what follows -filter. The
// four controls always (their defaults where not given); ffmpeg's line always says that
// its time is in milliseconds. Throws UsageError for a value the effect does not take,
// and for one with more than four decimals, which the module takes to the nearest
// 1/10000. With --offset X,Y, Distance and Direction are the values to 1/10000 whose shift,
// as the module makes it, lands nearest (X, Y); when it misses by more than the engine's
// snap to whole pixels, `warning` (if given) receives the line that says by how much.
std::string Frei0rArgsLine(const Frei0rArgs& args, std::string* warning = nullptr);

}  // namespace tidewarp
