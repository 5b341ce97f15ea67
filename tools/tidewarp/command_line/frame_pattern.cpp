#include "frame_pattern.h"

#include "errors.h"
#include "value_parsing.h"

namespace tidewarp {

std::optional<FramePattern> FramePattern::Find(const std::string& name, const char* what) {
  FramePattern pattern;
  bool found = false;
  std::string* part = &pattern.prefix_;
  auto number = [&](bool zero, int width) {
    if (found) {
      throw UsageError(std::string(what) + " " + Quoted(name) +
                       " holds more than one frame number");
    }
    found = true;
    pattern.zero_pad_ = zero;
    pattern.width_ = width;
    part = &pattern.suffix_;
  };
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '#' || c == '@') {
      size_t j = i;
      while (j < name.size() && name[j] == c) ++j;
      const int run = static_cast<int>(j - i);
      number(true, c == '#' && run == 1 ? 4 : run);
      i = j - 1;
      continue;
    }
    if (c != '%') {
      *part += c;
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      *part += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    const bool zero = j < name.size() && name[j] == '0';
    if (zero) ++j;
    const size_t digits = j;
    while (j < name.size() && name[j] >= '0' && name[j] <= '9') ++j;
    const std::string width = name.substr(digits, j - digits);
    const bool conversion = j < name.size() && name[j] == 'd';
    if (j == i + 1 && !conversion) {
      *part += '%';  // nothing of a conversion follows: a plain percent sign
      continue;
    }
    if (!conversion || width.size() > 2) {
      throw UsageError(std::string(what) + " " + Quoted(name) +
                       ": a frame number is written as %d or %0Nd (such as %04d), #### or @@@@; "
                       "a % followed by other characters is a plain percent sign");
    }
    number(zero, width.empty() ? 0 : std::stoi(width));
    i = j;
  }
  if (!found) return std::nullopt;
  return pattern;
}

std::string FramePattern::Format(int frame) const {
  // As printf pads, but never cut: the width may exceed any fixed buffer.
  const bool negative = frame < 0;
  std::string digits = std::to_string(frame);
  if (negative) digits.erase(0, 1);
  const size_t used = digits.size() + (negative ? 1 : 0);
  const size_t padding = static_cast<size_t>(width_) > used ? width_ - used : 0;
  std::string number;
  if (zero_pad_) {
    number = (negative ? "-" : "") + std::string(padding, '0') + digits;
  } else {
    number = std::string(padding, ' ') + (negative ? "-" : "") + digits;
  }
  return prefix_ + number + suffix_;
}

std::optional<int> FramePattern::Match(const std::string& name) const {
  if (name.size() <= prefix_.size() + suffix_.size() ||
      name.compare(0, prefix_.size(), prefix_) != 0 ||
      name.compare(name.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
    return std::nullopt;
  }
  std::string middle = name.substr(prefix_.size(), name.size() - prefix_.size() - suffix_.size());
  const size_t digits = middle.find_first_not_of(' ');  // printf pads %4d with spaces
  if (digits == std::string::npos) return std::nullopt;
  const auto number = WholeNumber<int>(middle.substr(digits));
  if (!number || *number < 0 || Format(*number) != name) return std::nullopt;
  return number;
}

}  // namespace tidewarp
