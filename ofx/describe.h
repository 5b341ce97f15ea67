// The describe actions: the plug-in's properties, and per context its clips and the four
// parameters of the shared table.
#pragma once

#include "ofx_api.h"
#include "suites.h"

namespace ofx_plugin {

OfxStatus Describe(const Suites& suites, OfxImageEffectHandle descriptor);
OfxStatus DescribeInContext(const Suites& suites, OfxImageEffectHandle descriptor,
                            OfxPropertySetHandle in_args);

// The parameters' names, which are the table's.
const char* ParamName(int param_index);

}  // namespace ofx_plugin
