#include "read_back.h"

#include <algorithm>
#include <memory>

#include "errors.h"

namespace tidewarp {
namespace {

using OIIO::TypeDesc;

std::string ImageText(const ExpectedImage& image) {
  std::string text = std::to_string(image.width) + "x" + std::to_string(image.height) + ", " +
                     std::to_string(image.channels) + " channels";
  if (!image.formats.empty()) {
    text += " of ";
    for (size_t c = 0; c < image.formats.size(); ++c) {
      if (c > 0 && image.formats[c] == image.formats[c - 1]) continue;
      text += std::string(c > 0 ? "," : "") + image.formats[c].c_str();
    }
  }
  if (image.bits_per_sample != 0) text += " (" + std::to_string(image.bits_per_sample) + " bits)";
  return text;
}

ExpectedImage Found(const OIIO::ImageSpec& spec, bool with_bits) {
  ExpectedImage found;
  found.width = spec.width;
  found.height = spec.height;
  found.channels = spec.nchannels;
  for (int c = 0; c < spec.nchannels; ++c) found.formats.push_back(spec.channelformat(c));
  if (with_bits) found.bits_per_sample = spec.get_int_attribute("oiio:BitsPerSample", 0);
  return found;
}

bool Same(const ExpectedImage& a, const ExpectedImage& b) {
  return a.width == b.width && a.height == b.height && a.channels == b.channels &&
         a.formats == b.formats && a.bits_per_sample == b.bits_per_sample;
}

}  // namespace

ExpectedImage ExpectedOf(const OIIO::ImageSpec& spec, const std::string& format) {
  ExpectedImage expected;
  expected.width = spec.width;
  expected.height = spec.height;
  expected.channels = format == "jpeg" ? (spec.nchannels >= 3 ? 3 : 1) : spec.nchannels;
  for (int c = 0; c < expected.channels; ++c) {
    TypeDesc type = format == "jpeg" ? TypeDesc(TypeDesc::UINT8) : spec.channelformat(c);
    expected.formats.push_back(type);
  }
  const int bits = spec.get_int_attribute("oiio:BitsPerSample", 0);
  if (format == "dpx" && bits != 0 && bits != static_cast<int>(spec.format.size() * 8)) {
    expected.bits_per_sample = bits;
  }
  return expected;
}

void CheckReadBack(const std::string& file, const std::string& format,
                   const std::vector<ExpectedImage>& expected) {
  const std::string failure = "cannot write " + file + ": the written file, read back, ";
  auto in = OIIO::ImageInput::create(format);
  if (!in) throw FileError(failure + "has no reader: " + OIIO::geterror());
  OIIO::ImageSpec spec;
  if (!in->open(file, spec)) throw FileError(failure + "does not open: " + in->geterror());
  const bool with_bits = std::any_of(expected.begin(), expected.end(),
                                     [](const auto& e) { return e.bits_per_sample; });
  std::vector<ExpectedImage> found;
  for (int s = 0; in->seek_subimage(s, 0); ++s) found.push_back(Found(in->spec(), with_bits));
  (void)in->geterror();  // the seek past the last image
  in->close();
  (void)in->geterror();
  if (found.size() != expected.size()) {
    throw FileError(failure + "holds " + std::to_string(found.size()) + " of the " +
                    std::to_string(expected.size()) + " images written");
  }
  for (size_t s = 0; s < found.size(); ++s) {
    if (!Same(found[s], expected[s])) {
      throw FileError(failure + "holds " + ImageText(found[s]) + " where " +
                      ImageText(expected[s]) + " was written" +
                      (found.size() > 1 ? " (image " + std::to_string(s) + ")" : ""));
    }
  }
}

}  // namespace tidewarp
