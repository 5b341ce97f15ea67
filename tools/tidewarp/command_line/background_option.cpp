#include "background_option.h"

#include <cctype>
#include <locale>
#include <sstream>

#include "errors.h"

namespace tidewarp {

std::array<double, 3> ParseBackground(const std::string& text) {
  std::string lower = text;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "black") return {0, 0, 0};
  if (lower == "white") return {1, 1, 1};
  if (lower == "grey" || lower == "gray") return {0.5, 0.5, 0.5};
  const UsageError bad("--background: '" + text +
                       "' is not a colour such as black, white, grey, 0.2,0.4,1 (red, green and "
                       "blue from 0 to 1) or #3366ff");
  std::array<double, 3> rgb{};
  if (lower.size() == 7 && lower[0] == '#') {
    for (int i = 0; i < 3; ++i) {
      int value = 0;
      for (int k = 1 + 2 * i; k < 3 + 2 * i; ++k) {
        const char c = lower[static_cast<size_t>(k)];
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw bad;
        value = value * 16 + (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : c - 'a' + 10);
      }
      rgb[static_cast<size_t>(i)] = value / 255.0;
    }
    return rgb;
  }
  // Numbers as the C locale writes them, whatever the user's.
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  for (int i = 0; i < 3; ++i) {
    double v = -1;
    if (!(in >> v) || !(v >= 0.0 && v <= 1.0)) throw bad;
    rgb[static_cast<size_t>(i)] = v;
    if (i < 2 && in.get() != ',') throw bad;
  }
  if (in.peek() != std::char_traits<char>::eof()) throw bad;
  return rgb;
}

}  // namespace tidewarp
