#include "value_parsing.h"

#include <cctype>
#include <cstdio>

#include "errors.h"

namespace tidewarp {

std::string Quoted(const std::string& text) {
  return "'" + text + "'";
}

std::string WindowText(int x, int y, int width, int height) {
  return std::to_string(width) + "x" + std::to_string(height) + (x < 0 ? "" : "+") +
         std::to_string(x) + (y < 0 ? "" : "+") + std::to_string(y);
}

uint64_t ParseSize(const std::string& text) {
  const auto refuse = [&] {
    return UsageError("--max-memory: " + Quoted(text) +
                      " is not a size such as 512M, 2G or 1.5G (bytes; K, M, G, T: 1024, "
                      "1024², 1024³, 1024⁴ bytes)");
  };
  size_t end = 0;
  while (end < text.size() &&
         (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '.')) {
    ++end;
  }
  if (end == 0) throw refuse();
  double number = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + end, number);
  if (ec != std::errc() || ptr != text.data() + end) throw refuse();
  std::string unit = text.substr(end);
  for (char& c : unit) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (unit.size() > 1 && (unit.substr(1) == "B" || unit.substr(1) == "IB")) unit.resize(1);
  double scale = 1;
  if (unit == "K") {
    scale = 1024.0;
  } else if (unit == "M") {
    scale = 1024.0 * 1024;
  } else if (unit == "G") {
    scale = 1024.0 * 1024 * 1024;
  } else if (unit == "T") {
    scale = 1024.0 * 1024 * 1024 * 1024;
  } else if (!unit.empty() && unit != "B") {
    throw refuse();
  }
  const double bytes = number * scale;
  if (!(bytes >= 1) || bytes >= 1.8e19) throw refuse();
  return static_cast<uint64_t>(bytes);
}

std::string NumberText(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10g", value);
  return text;
}

Fraction ParseFraction(const std::string& text) {
  const size_t slash = text.find('/');
  const auto num = WholeNumber<int32_t>(text.substr(0, slash));
  const auto den = slash == std::string::npos ? std::optional<uint32_t>(1u)
                                              : WholeNumber<uint32_t>(text.substr(slash + 1));
  if (!num || !den) {
    throw UsageError(Quoted(text) + " is not a fraction such as 1/2");
  }
  if (*num <= 0 || *den == 0 || static_cast<uint32_t>(*num) > *den) {
    throw UsageError(Quoted(text) + " is not a fraction above 0 and at most 1");
  }
  return Fraction{*num, *den};
}

}  // namespace tidewarp
