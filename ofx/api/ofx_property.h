// Our declaration of the OpenFX property suite (version 1): typed, indexed values on the
// host's objects, read and written by name. The members are in the API's order.
#pragma once

#include "ofx_core.h"

inline constexpr char kOfxPropertySuite[] = "OfxPropertySuite";

extern "C" {

struct OfxPropertySuiteV1 {
  // One value at `index`.
  OfxStatus (*propSetPointer)(OfxPropertySetHandle set, const char* name, int index, void* value);
  OfxStatus (*propSetString)(OfxPropertySetHandle set, const char* name, int index,
                             const char* value);
  OfxStatus (*propSetDouble)(OfxPropertySetHandle set, const char* name, int index, double value);
  OfxStatus (*propSetInt)(OfxPropertySetHandle set, const char* name, int index, int value);
  // The first `count` values.
  OfxStatus (*propSetPointerN)(OfxPropertySetHandle set, const char* name, int count,
                               void* const* values);
  OfxStatus (*propSetStringN)(OfxPropertySetHandle set, const char* name, int count,
                              const char* const* values);
  OfxStatus (*propSetDoubleN)(OfxPropertySetHandle set, const char* name, int count,
                              const double* values);
  OfxStatus (*propSetIntN)(OfxPropertySetHandle set, const char* name, int count,
                           const int* values);
  OfxStatus (*propGetPointer)(OfxPropertySetHandle set, const char* name, int index, void** value);
  OfxStatus (*propGetString)(OfxPropertySetHandle set, const char* name, int index, char** value);
  OfxStatus (*propGetDouble)(OfxPropertySetHandle set, const char* name, int index, double* value);
  OfxStatus (*propGetInt)(OfxPropertySetHandle set, const char* name, int index, int* value);
  OfxStatus (*propGetPointerN)(OfxPropertySetHandle set, const char* name, int count,
                               void** values);
  OfxStatus (*propGetStringN)(OfxPropertySetHandle set, const char* name, int count, char** values);
  OfxStatus (*propGetDoubleN)(OfxPropertySetHandle set, const char* name, int count,
                              double* values);
  OfxStatus (*propGetIntN)(OfxPropertySetHandle set, const char* name, int count, int* values);
  // Back to the default value; the number of values.
  OfxStatus (*propReset)(OfxPropertySetHandle set, const char* name);
  OfxStatus (*propGetDimension)(OfxPropertySetHandle set, const char* name, int* count);
};

}  // extern "C"
