#include "data_format.h"

#include <algorithm>

#include "errors.h"
#include "file_format.h"

namespace tidewarp {
namespace {

constexpr DataFormat kAll[] = {DataFormat::kUint8,  DataFormat::kUint10, DataFormat::kUint12,
                               DataFormat::kUint16, DataFormat::kHalf,   DataFormat::kFloat};

// What each format's writer stores as asked. DPX holds float too, but as a format few of
// its readers decode (ffmpeg does not), so it is not offered; TIFF's writer stores half as
// float; OpenEXR holds no integers but uint32, which is for ids, not pixels.
std::vector<DataFormat> StoredBy(FileFormat format) {
  switch (format) {
    case FileFormat::kPng:
      return {DataFormat::kUint8, DataFormat::kUint16};
    case FileFormat::kJpeg:
      return {DataFormat::kUint8};
    case FileFormat::kTiff:
      return {DataFormat::kUint8, DataFormat::kUint16, DataFormat::kFloat};
    case FileFormat::kOpenExr:
      return {DataFormat::kHalf, DataFormat::kFloat};
    case FileFormat::kDpx:
      return {DataFormat::kUint8, DataFormat::kUint10, DataFormat::kUint12, DataFormat::kUint16};
    case FileFormat::kCineon:
      break;
  }
  return {};
}

}  // namespace

std::vector<std::string> DataFormatNames() {
  std::vector<std::string> names;
  for (DataFormat format : kAll) names.push_back(DataFormatName(format));
  return names;
}

std::string DataFormatName(DataFormat format) {
  switch (format) {
    case DataFormat::kUint8:
      return "uint8";
    case DataFormat::kUint10:
      return "uint10";
    case DataFormat::kUint12:
      return "uint12";
    case DataFormat::kUint16:
      return "uint16";
    case DataFormat::kHalf:
      return "half";
    case DataFormat::kFloat:
      break;
  }
  return "float";
}

DataFormat ParseDataFormat(const std::string& name) {
  for (DataFormat format : kAll) {
    if (DataFormatName(format) == name) return format;
  }
  std::string names;
  for (const std::string& n : DataFormatNames()) names += (names.empty() ? "" : ", ") + n;
  throw UsageError("--data-format '" + name + "' is not one of " + names);
}

OIIO::TypeDesc DataFormatType(DataFormat format) {
  switch (format) {
    case DataFormat::kUint8:
      return OIIO::TypeDesc::UINT8;
    case DataFormat::kUint10:
    case DataFormat::kUint12:
    case DataFormat::kUint16:
      return OIIO::TypeDesc::UINT16;
    case DataFormat::kHalf:
      return OIIO::TypeDesc::HALF;
    case DataFormat::kFloat:
      break;
  }
  return OIIO::TypeDesc::FLOAT;
}

int DataFormatBits(DataFormat format) {
  return format == DataFormat::kUint10 ? 10 : format == DataFormat::kUint12 ? 12 : 0;
}

void CheckDataFormat(DataFormat format, const std::string& output) {
  const auto file_format = FormatOfExtension(output);
  if (!file_format) return;
  const std::vector<DataFormat> stored = StoredBy(*file_format);
  if (std::find(stored.begin(), stored.end(), format) != stored.end()) return;
  std::string takes;
  for (size_t i = 0; i < stored.size(); ++i) {
    if (i > 0) takes += i + 1 == stored.size() ? " or " : ", ";
    takes += DataFormatName(stored[i]);
  }
  if (takes.empty()) takes = "nothing (it is not written)";
  throw UsageError("--data-format " + DataFormatName(format) + ": " + FormatTitle(*file_format) +
                   " outputs store " + takes);
}

}  // namespace tidewarp
