// The host's suites one action uses, fetched from the host by name and version, and small
// readers of property values that fall back to a default when the host has none.
#pragma once

#include <cstring>

#include "ofx_api.h"

namespace ofx_plugin {

struct Suites {
  const OfxPropertySuiteV1* property = nullptr;
  const OfxImageEffectSuiteV1* effect = nullptr;
  const OfxParameterSuiteV1* param = nullptr;
  const OfxMultiThreadSuiteV1* thread = nullptr;  // optional: rows then run on the caller
  const OfxMessageSuiteV1* message = nullptr;     // optional: failures are then not posted
};

// Fetches the suites from `host`. True when the three the plug-in cannot work without
// (property, image effect, parameter) are there.
bool FetchSuites(const OfxHost* host, Suites& suites);

// A suite's failure as an action's answer: out of memory stays so, anything else is
// kOfxStatFailed.
OfxStatus ActionStatus(OfxStatus suite_status);

// Posts an error message about `effect` when the host has the message suite.
void PostError(const Suites& suites, const void* effect, const char* text);

inline double DoubleOr(const Suites& s, OfxPropertySetHandle props, const char* name, int index,
                       double fallback) {
  double v = fallback;
  if (props == nullptr || s.property->propGetDouble(props, name, index, &v) != kOfxStatOK) {
    return fallback;
  }
  return v;
}

// Whether string property `name` (index 0) is there and equals `value`.
inline bool StringIs(const Suites& s, OfxPropertySetHandle props, const char* name,
                     const char* value) {
  char* v = nullptr;
  if (props == nullptr || s.property->propGetString(props, name, 0, &v) != kOfxStatOK ||
      v == nullptr) {
    return false;
  }
  return std::strcmp(v, value) == 0;
}

}  // namespace ofx_plugin
