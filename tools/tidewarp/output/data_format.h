// What an output file stores per channel when --data-format says, with oiiotool's names
// for it, and which of them each output format holds, checked before anything renders: a
// writer asked for a data format it lacks would store another without a word.
#pragma once

#include <OpenImageIO/typedesc.h>

#include <optional>
#include <string>
#include <vector>

namespace tidewarp {

enum class DataFormat { kUint8, kUint10, kUint12, kUint16, kHalf, kFloat };

// "uint8", "uint10", "uint12", "uint16", "half", "float": the names --data-format takes.
std::vector<std::string> DataFormatNames();
std::string DataFormatName(DataFormat format);
// The data format of one of those names; throws UsageError for any other.
DataFormat ParseDataFormat(const std::string& name);

// The type the pixels are handed to the writer in: 10 and 12 bits go as 16, and the
// writer packs them to `DataFormatBits`.
OIIO::TypeDesc DataFormatType(DataFormat format);
// The bits per sample the file packs its values to: 10 or 12; 0 for the others, which
// store their type's own.
int DataFormatBits(DataFormat format);

// Throws UsageError naming `format` and the data formats the format of `output` (by its
// extension) stores. An output without a known extension is left to the output checks.
void CheckDataFormat(DataFormat format, const std::string& output);

}  // namespace tidewarp
