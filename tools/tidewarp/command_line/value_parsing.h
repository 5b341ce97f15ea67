// The small kinds of value the command line takes as text, read strictly: whole numbers,
// sizes in bytes (--max-memory), fractions of full size (--downsample); and numbers and
// names as the tool's messages write them.
#pragma once

#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>

namespace tidewarp {

// A render resolution on one axis, as a fraction of full size.
struct Fraction {
  int32_t num = 1;
  uint32_t den = 1;
  bool IsOne() const { return num > 0 && static_cast<uint32_t>(num) == den; }
};

// "1/2" or "1": a fraction of full size, above 0 and at most 1. Throws UsageError.
Fraction ParseFraction(const std::string& text);

// "512M", "2G", "1.5G", "4096": bytes, with an optional binary suffix K, M, G or T (an
// optional B or iB after it). Throws UsageError.
uint64_t ParseSize(const std::string& text);

// A whole decimal number making up all of `text`, or nothing.
template <typename Int>
std::optional<Int> WholeNumber(const std::string& text) {
  Int value{};
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty()) return std::nullopt;
  return value;
}

// A number as the messages show it: no trailing zeros, an exponent only for huge values.
std::string NumberText(double value);

// `text` in single quotes, as the messages show what was typed.
std::string Quoted(const std::string& text);

// A window as the messages show it, size then origin: "1920x1080+0+0", "64x32-8+4".
std::string WindowText(int x, int y, int width, int height);

}  // namespace tidewarp
