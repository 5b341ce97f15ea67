// The compression names each output format takes, checked before anything renders: a
// writer given a name it does not know falls back to its default without a word.
#pragma once

#include <string>

namespace tidewarp {

// Throws UsageError naming `compression` and what the format of `output` (by its
// extension) takes. Names OpenImageIO does not know for that format, and levels out of
// their range or not numbers (dwab:nan), are refused. An output without a known extension
// is left to the output checks.
void CheckCompression(const std::string& compression, const std::string& output);

}  // namespace tidewarp
