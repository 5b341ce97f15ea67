#include "file_format.h"

#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <vector>

namespace tidewarp {
namespace {

struct FormatInfo {
  FileFormat format;
  const char* title;
  const char* plugin;
  std::vector<const char*> extensions;
};

const std::vector<FormatInfo>& Formats() {
  static const std::vector<FormatInfo> formats = {
      {FileFormat::kPng, "PNG", "png", {"png"}},
      {FileFormat::kJpeg, "JPEG", "jpeg", {"jpg", "jpeg"}},
      {FileFormat::kTiff, "TIFF", "tiff", {"tif", "tiff"}},
      {FileFormat::kOpenExr, "OpenEXR", "openexr", {"exr"}},
      {FileFormat::kDpx, "DPX", "dpx", {"dpx"}},
      {FileFormat::kCineon, "Cineon", "cineon", {"cin"}},
  };
  return formats;
}

const FormatInfo& InfoOf(FileFormat format) {
  for (const FormatInfo& info : Formats()) {
    if (info.format == format) return info;
  }
  return Formats().front();
}

}  // namespace

const char* FormatTitle(FileFormat format) {
  return InfoOf(format).title;
}

const char* FormatPluginName(FileFormat format) {
  return InfoOf(format).plugin;
}

std::optional<FileFormat> FormatOfExtension(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t dot = path.find_last_of('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return std::nullopt;
  std::string extension = path.substr(dot + 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const FormatInfo& info : Formats()) {
    for (const char* e : info.extensions) {
      if (extension == e) return info.format;
    }
  }
  return std::nullopt;
}

std::optional<FileFormat> FormatOfContent(const unsigned char* bytes, size_t size) {
  auto starts = [&](std::initializer_list<unsigned char> magic) {
    return size >= magic.size() && std::equal(magic.begin(), magic.end(), bytes);
  };
  if (starts({0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'})) return FileFormat::kPng;
  if (starts({0xFF, 0xD8, 0xFF})) return FileFormat::kJpeg;
  // Classic TIFF (42) and BigTIFF (43), in either byte order.
  if (starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) || starts({'I', 'I', 43, 0}) ||
      starts({'M', 'M', 0, 43})) {
    return FileFormat::kTiff;
  }
  if (starts({0x76, 0x2F, 0x31, 0x01})) return FileFormat::kOpenExr;
  if (starts({'S', 'D', 'P', 'X'}) || starts({'X', 'P', 'D', 'S'})) return FileFormat::kDpx;
  if (starts({0x80, 0x2A, 0x5F, 0xD7}) || starts({0xD7, 0x5F, 0x2A, 0x80})) {
    return FileFormat::kCineon;
  }
  return std::nullopt;
}

std::string SupportedFormatsText(bool written) {
  std::string text;
  std::vector<FormatInfo> formats;
  for (const FormatInfo& info : Formats()) {
    if (!written || info.format != FileFormat::kCineon) formats.push_back(info);
  }
  for (size_t i = 0; i < formats.size(); ++i) {
    if (i > 0) text += i + 1 == formats.size() ? " or " : ", ";
    text += std::string(formats[i].title) + " (";
    for (size_t e = 0; e < formats[i].extensions.size(); ++e) {
      text += std::string(e > 0 ? ", ." : ".") + formats[i].extensions[e];
    }
    text += ")";
  }
  return text;
}

}  // namespace tidewarp
