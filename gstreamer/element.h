// The element `tidewarp`: a GstVideoFilter that renders each frame through the engine.
#pragma once

#include <gst/gst.h>

namespace gst_element {

// Registers the element's type (once per process; later calls find it) and the element
// with `plugin`. False when GStreamer refuses either.
bool RegisterElement(GstPlugin* plugin);

}  // namespace gst_element
