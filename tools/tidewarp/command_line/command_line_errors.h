// A bad command line in the tool's own words: an unknown option with the nearest one it
// may have meant, an argument too many, a missing or malformed value, naming the option
// and what it takes.
#pragma once

#include <CLI/CLI.hpp>

#include <string>
#include <vector>

namespace tidewarp {

// The message for `error`, thrown by `app` (or one of its subcommands) while parsing,
// without the "tidewarp: error: " prefix.
std::string CommandLineErrorText(const CLI::App& app, const CLI::ParseError& error);

// The one of `candidates` nearest `typed` by edit distance, when it is near enough to be
// a slip of the keyboard (at most a third of its letters wrong, at least one) or `typed`
// is the start of exactly one candidate; else empty.
std::string NearestName(const std::string& typed, const std::vector<std::string>& candidates);

}  // namespace tidewarp
