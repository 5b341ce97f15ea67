// The GStreamer plugin `tidewarp` (libgsttidewarp.so): an adapter from GStreamer's element
// API onto the engine (engine/) and the shared parameter table (engine/param_table.h).
//   gst_mapping.*   the mapping of GStreamer's values: properties in pixels, degrees and
//                   pixels per second, stream time as an exact fraction, the packed RGB
//                   formats' channels against the engine's, the engine's records
//   render.*        the render of one frame onto the engine, in place, on oneTBB's threads
//   element.*       the element: a GstVideoFilter, its properties, caps and metadata,
//                   controllers synced to the buffer's stream time
//   here            the plugin's description, GStreamer's only way in
#include <gst/gst.h>

#include "element.h"

#ifndef PACKAGE
#define PACKAGE "qz-tidewarp"
#endif

namespace {

gboolean PluginInit(GstPlugin* plugin) {
  return gst_element::RegisterElement(plugin) ? TRUE : FALSE;
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tidewarp,
                  "QZ Tidewarp: moves video by a distance in a direction, at a speed", PluginInit,
                  TIDEWARP_VERSION, GST_LICENSE_UNKNOWN, "QZ Tidewarp", "QZ")
