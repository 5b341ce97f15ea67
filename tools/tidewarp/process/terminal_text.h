// Text from files and paths made safe to print: a name in a file, or a file's own name,
// may hold bytes a terminal obeys (escape sequences that clear the screen or set the
// window's title) or bytes that are not UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace tidewarp {

// `text` with every control character (C0, DEL, and the C1 controls U+0080 to U+009F)
// and every byte that is not part of valid UTF-8 written as \xNN, byte by byte; printable
// UTF-8, such as "Ébène" or "合成", is kept as it is.
std::string Printable(std::string_view text);

}  // namespace tidewarp
