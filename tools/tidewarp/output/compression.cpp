#include "compression.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include "errors.h"
#include "file_format.h"

namespace tidewarp {
namespace {

// A name and, for those that take one, the range of its level after a colon.
struct Name {
  const char* name;
  double lowest = 0, highest = 0;  // no level when both are 0
};

std::vector<Name> NamesOf(FileFormat format) {
  switch (format) {
    case FileFormat::kPng:
      return {{"zip", 1, 9}};
    case FileFormat::kJpeg:
      return {{"jpeg", 1, 100}};
    case FileFormat::kTiff:
      return {{"none"}, {"lzw"}, {"zip", 1, 9}, {"packbits"}, {"jpeg", 1, 100}};
    case FileFormat::kOpenExr:
      return {{"none"},  {"rle"}, {"zip", 1, 9}, {"zips", 1, 9},   {"piz"},
              {"pxr24"}, {"b44"}, {"b44a"},      {"dwaa", 1, 1e6}, {"dwab", 1, 1e6}};
    case FileFormat::kDpx:
      return {{"none"}};
    case FileFormat::kCineon:
      break;
  }
  return {};
}

std::string Level(double v) {
  std::string text = std::to_string(v);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

}  // namespace

void CheckCompression(const std::string& compression, const std::string& output) {
  const auto format = FormatOfExtension(output);
  if (!format) return;
  const std::vector<Name> names = NamesOf(*format);
  const size_t colon = compression.find(':');
  const std::string name = compression.substr(0, colon);
  for (const Name& n : names) {
    if (name != n.name) continue;
    if (colon == std::string::npos) return;
    const std::string level = compression.substr(colon + 1);
    char* end = nullptr;
    const double value = std::strtod(level.c_str(), &end);
    const bool takes_level = n.highest > 0;
    if (takes_level && !level.empty() && end != nullptr && *end == '\0' && std::isfinite(value) &&
        value >= n.lowest && value <= n.highest &&
        (n.highest > 1000 || value == std::floor(value))) {
      return;
    }
    break;
  }
  std::string takes;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) takes += i + 1 == names.size() ? " or " : ", ";
    takes += names[i].name;
    if (names[i].highest > 0) {
      takes += std::string(" (or ") + names[i].name + ":" + Level(names[i].lowest) + " to " +
               Level(names[i].highest) + ")";
    }
  }
  if (takes.empty()) takes = "nothing";
  throw UsageError("--compression " + compression + ": " + FormatTitle(*format) + " outputs take " +
                   takes);
}

}  // namespace tidewarp
