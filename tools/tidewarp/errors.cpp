#include "errors.h"

#include <cstdio>

#include "terminal_text.h"

namespace tidewarp {

int Fail(int code, const std::string& message) {
  std::fprintf(stderr, "tidewarp: error: %s\n", Printable(message).c_str());
  return code;
}

}  // namespace tidewarp
