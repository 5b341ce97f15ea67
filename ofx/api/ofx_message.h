// Our declaration of the OpenFX message suite (version 1): text for the user or the log.
#pragma once

#include "ofx_core.h"

inline constexpr char kOfxMessageSuite[] = "OfxMessageSuite";

inline constexpr char kOfxMessageFatal[] = "OfxMessageFatal";
inline constexpr char kOfxMessageError[] = "OfxMessageError";
inline constexpr char kOfxMessageWarning[] = "OfxMessageWarning";
inline constexpr char kOfxMessageMessage[] = "OfxMessageMessage";
inline constexpr char kOfxMessageLog[] = "OfxMessageLog";
inline constexpr char kOfxMessageQuestion[] = "OfxMessageQuestion";

extern "C" {

struct OfxMessageSuiteV1 {
  // `format` is a printf format for the arguments that follow.
  OfxStatus (*message)(void* handle, const char* type, const char* id, const char* format, ...);
};

}  // extern "C"
