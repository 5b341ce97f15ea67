#include "terminal_text.h"

#include <cstdint>
#include <cstdio>

namespace tidewarp {
namespace {

void Escape(std::string& out, unsigned char byte) {
  char text[5];
  std::snprintf(text, sizeof text, "\\x%02x", byte);
  out += text;
}

// The length of the valid UTF-8 sequence at `text[at]` (shortest form, no surrogates,
// at most U+10FFFF), or 0.
size_t SequenceLength(std::string_view text, size_t at, uint32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  size_t length = 0;
  uint32_t lowest = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
    lowest = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
    lowest = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

}  // namespace

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if (lead < 0x20 || lead == 0x7F) {
        Escape(out, lead);
      } else {
        out += static_cast<char>(lead);
      }
      ++at;
      continue;
    }
    uint32_t code = 0;
    const size_t length = SequenceLength(text, at, code);
    if (length == 0 || (code >= 0x80 && code <= 0x9F)) {
      // Not UTF-8, or a C1 control: every byte of it escaped.
      const size_t n = length == 0 ? 1 : length;
      for (size_t i = 0; i < n; ++i) Escape(out, static_cast<unsigned char>(text[at + i]));
      at += n;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

}  // namespace tidewarp
