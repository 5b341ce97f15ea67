// Our declaration of the OpenFX parameter suite (version 1) and the parameter names and
// properties the plug-in uses. Members in the API's order; values read and written
// through the variadic functions are double* for a double parameter, int* for a choice.
#pragma once

#include "ofx_core.h"
#include "ofx_property.h"

// Lets the plug-in define its parameters and read them back through a table the host supplies. A
// parameter set comes from the image effect suite's getParamSet; paramDefine adds a parameter to a
// descriptor's set and yields the properties that shape it, and on an instance paramGetHandle
// finds it again by the same name. Its value is then read through that handle.
inline constexpr char kOfxParameterSuite[] = "OfxParameterSuite";

extern "C" {

struct OfxParamStruct;
using OfxParamHandle = OfxParamStruct*;
struct OfxParamSetStruct;
using OfxParamSetHandle = OfxParamSetStruct*;

// Calls go through a slot's position, so members the plug-in does not call must stay in place too.
struct OfxParameterSuiteV1 {
  OfxStatus (*paramDefine)(OfxParamSetHandle set, const char* type, const char* name,
                           OfxPropertySetHandle* props);
  OfxStatus (*paramGetHandle)(OfxParamSetHandle set, const char* name, OfxParamHandle* param,
                              OfxPropertySetHandle* props);
  OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle set, OfxPropertySetHandle* props);
  OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle* props);
  // The arguments are variadic, so the compiler cannot check them: passing an int* for a double
  // parameter would let the host write eight bytes into four.
  OfxStatus (*paramGetValue)(OfxParamHandle param, ...);
  // The time is in frames, not seconds.
  OfxStatus (*paramGetValueAtTime)(OfxParamHandle param, OfxTime time, ...);
  OfxStatus (*paramGetDerivative)(OfxParamHandle param, OfxTime time, ...);
  OfxStatus (*paramGetIntegral)(OfxParamHandle param, OfxTime from, OfxTime to, ...);
  OfxStatus (*paramSetValue)(OfxParamHandle param, ...);
  OfxStatus (*paramSetValueAtTime)(OfxParamHandle param, OfxTime time, ...);
  OfxStatus (*paramGetNumKeys)(OfxParamHandle param, unsigned int* keys);
  OfxStatus (*paramGetKeyTime)(OfxParamHandle param, unsigned int key, OfxTime* time);
  OfxStatus (*paramGetKeyIndex)(OfxParamHandle param, OfxTime time, int direction, int* index);
  OfxStatus (*paramDeleteKey)(OfxParamHandle param, OfxTime time);
  OfxStatus (*paramDeleteAllKeys)(OfxParamHandle param);
  OfxStatus (*paramCopy)(OfxParamHandle to, OfxParamHandle from, OfxTime offset, OfxRangeD* range);
  // Opens a group of changes that the user can undo as one; each call needs its paramEditEnd.
  OfxStatus (*paramEditBegin)(OfxParamSetHandle set, const char* name);
  OfxStatus (*paramEditEnd)(OfxParamSetHandle set);
};

}  // extern "C"

// Parameter types.
inline constexpr char kOfxParamTypeDouble[] = "OfxParamTypeDouble";
// The value is the 0-based index of the chosen option, not its text.
inline constexpr char kOfxParamTypeChoice[] = "OfxParamTypeChoice";

// Parameter properties.
inline constexpr char kOfxParamPropType[] = "OfxParamPropType";
inline constexpr char kOfxParamPropAnimates[] = "OfxParamPropAnimates";
inline constexpr char kOfxParamPropScriptName[] = "OfxParamPropScriptName";
inline constexpr char kOfxParamPropHint[] = "OfxParamPropHint";
inline constexpr char kOfxParamPropDefault[] = "OfxParamPropDefault";
inline constexpr char kOfxParamPropDoubleType[] = "OfxParamPropDoubleType";
// Takes one string per index, and the index is the option's value.
inline constexpr char kOfxParamPropChoiceOption[] = "OfxParamPropChoiceOption";
inline constexpr char kOfxParamPropMin[] = "OfxParamPropMin";
inline constexpr char kOfxParamPropMax[] = "OfxParamPropMax";
// Limits only the range the slider shows; kOfxParamPropMin and kOfxParamPropMax limit the value
// itself.
inline constexpr char kOfxParamPropDisplayMin[] = "OfxParamPropDisplayMin";
inline constexpr char kOfxParamPropDisplayMax[] = "OfxParamPropDisplayMax";
inline constexpr char kOfxParamPropIncrement[] = "OfxParamPropIncrement";
inline constexpr char kOfxParamPropDigits[] = "OfxParamPropDigits";

// What a double parameter means to the host's interface.
inline constexpr char kOfxParamDoubleTypePlain[] = "OfxParamDoubleTypePlain";
inline constexpr char kOfxParamDoubleTypeAngle[] = "OfxParamDoubleTypeAngle";
