// The GStreamer plugin `tidewarp` (libgsttidewarp.so), for GStreamer pipelines: an
// adapter from GStreamer's element API onto the engine (engine/) and the shared parameter
// table (engine/param_table.h). The element is a GstVideoFilter; this file is the element
// and its plugin, in the bindings' six sections:
//   gst_mapping.*   the mapping of GStreamer's values: properties in pixels, degrees and
//                   pixels per second, stream time as an exact fraction, the packed RGB
//                   formats' channels against the engine's, the engine's records
//   render.*        the render of one frame onto the engine, on oneTBB's threads
//   here            the element's metadata, caps, properties, instance life, controllers
//                   synced to the buffer's stream time, and the plugin's description
#include <gst/gst.h>
#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <new>
#include <string>
#include <vector>

#include "effect_identity.h"
#include "gst_mapping.h"
#include "render.h"

namespace gst_element {
namespace {

// GObject keeps a type's identity and its class in its own tables, so the element holds
// no state of its own outside its instances: the type is found by name, the parent class
// is kept in the class record, and property specs are GObject's. GStreamer names
// instances after the type without its "Gst": tidewarp0, tidewarp1, ...
constexpr const char* kTypeName = "GstTidewarp";
constexpr const char* kTilingTypeName = "GstTidewarpTiling";

enum Property : guint {
  kPropDistance = 1,
  kPropDirection,
  kPropSpeed,
  kPropTiling,
};

// What a render keeps between frames, apart from the values: the negotiated format and
// the scratch copy of a frame.
struct RenderState {
  const gst_mapping::Layout* layout = nullptr;
  std::vector<unsigned char> scratch;
};

struct Tidewarp {
  GstVideoFilter parent;
  // Set from any thread, read by the streaming thread: under the object's lock.
  gst_mapping::Values values;
  RenderState* state;  // owned; touched only by the streaming thread and by finalize
};

struct TidewarpClass {
  GstVideoFilterClass parent_class;
  GstVideoFilterClass* parent;  // the class this one derives from
};

Tidewarp* Self(gpointer object) {
  return reinterpret_cast<Tidewarp*>(object);
}

TidewarpClass* ClassOf(gpointer object) {
  return reinterpret_cast<TidewarpClass*>(G_OBJECT_GET_CLASS(object));
}

// ---- 1. Identity ----

// The formats of one depth in caps syntax, in the table's order, with the largest frame
// the engine renders at that depth.
std::string CapsOfDepth(int32_t channel_bytes) {
  std::string list;
  for (const gst_mapping::Layout& l : gst_mapping::kLayouts) {
    if (l.channel_bytes != channel_bytes) continue;
    list += list.empty() ? "" : ", ";
    list += l.name;
  }
  const gst_mapping::Layout* any = nullptr;
  for (const gst_mapping::Layout& l : gst_mapping::kLayouts) {
    if (l.channel_bytes == channel_bytes) any = &l;
  }
  const int64_t width = gst_render::MaxWidth(*any);
  const int64_t height = gst_render::kMaxHeight;
  return "video/x-raw, format = (string) { " + list + " }, width = (int) [ 1, " +
         std::to_string(width) + " ], height = (int) [ 1, " + std::to_string(height) +
         " ], framerate = (fraction) [ 0, max ]";
}

// The 8-bit formats first, so that negotiation prefers them when upstream offers a choice.
void AddPadTemplates(GstElementClass* element_class) {
  const std::string caps_text = CapsOfDepth(1) + "; " + CapsOfDepth(2);
  GstCaps* caps = gst_caps_from_string(caps_text.c_str());
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
  gst_element_class_add_pad_template(
      element_class, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
  gst_caps_unref(caps);
}

// ---- 2. Parameters from the table ----

// The Tiling enum's values: GObject keeps the pointer to this table for the process.
constexpr GEnumValue kTilingValues[] = {
    {gst_mapping::kTiling[0].mode, gst_mapping::kTiling[0].name, gst_mapping::kTiling[0].nick},
    {gst_mapping::kTiling[1].mode, gst_mapping::kTiling[1].name, gst_mapping::kTiling[1].nick},
    {gst_mapping::kTiling[2].mode, gst_mapping::kTiling[2].name, gst_mapping::kTiling[2].nick},
    {gst_mapping::kTiling[3].mode, gst_mapping::kTiling[3].name, gst_mapping::kTiling[3].nick},
    {0, nullptr, nullptr},
};

GType TilingType() {
  const GType found = g_type_from_name(kTilingTypeName);
  return found != 0 ? found : g_enum_register_static(kTilingTypeName, kTilingValues);
}

// Every property can be changed while playing and driven by a control source.
constexpr GParamFlags kFlags =
    static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_CONTROLLABLE |
                             GST_PARAM_MUTABLE_PLAYING);

void InstallDouble(GObjectClass* object_class, Property id, const char* name, const char* nick,
                   const char* blurb, const gst_mapping::DoubleRange& range) {
  g_object_class_install_property(
      object_class, id,
      g_param_spec_double(name, nick, blurb, range.min, range.max, range.dephault, kFlags));
}

void InstallProperties(GObjectClass* object_class) {
  InstallDouble(object_class, kPropDistance, "distance", params::kDistance.name,
                "How far the picture moves, in pixels of the frame", gst_mapping::kDistanceRange);
  InstallDouble(object_class, kPropDirection, "direction", "Direction",
                "Which way the picture moves, in degrees clockwise from the top (90 is to the "
                "right)",
                gst_mapping::kDirectionRange);
  InstallDouble(object_class, kPropSpeed, "speed", params::kSpeed.name,
                "How fast the distance grows, in pixels per second of stream time",
                gst_mapping::kSpeedRange);
  g_object_class_install_property(
      object_class, kPropTiling,
      g_param_spec_enum("tiling", params::kTiling.name,
                        "What shows beyond the picture's edges once it has moved", TilingType(),
                        params::kTiling.dephault, kFlags));
}

// ---- 3. Instance life ----

void InstanceInit(GTypeInstance* instance, gpointer /*klass*/) {
  Tidewarp* self = Self(instance);
  self->values = gst_mapping::Defaults();
  self->state = new (std::nothrow) RenderState;
  // Not in place: every output pixel may read any input pixel, so in place the input
  // would first be copied whole, which a whole-pixel shift otherwise reads where it lies
  // (measured in GStreamer at 1920 x 1080: 2.8 ms a frame against 3.3 ms in place).
  gst_base_transform_set_in_place(GST_BASE_TRANSFORM(instance), FALSE);
}

void Finalize(GObject* object) {
  Tidewarp* self = Self(object);
  delete self->state;
  self->state = nullptr;
  G_OBJECT_CLASS(ClassOf(object)->parent)->finalize(object);
}

// ---- 4. Host values through the mapping ----

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
  Tidewarp* self = Self(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropDistance:
      gst_mapping::SetDistance(self->values, g_value_get_double(value));
      break;
    case kPropDirection:
      gst_mapping::SetDirection(self->values, g_value_get_double(value));
      break;
    case kPropSpeed:
      gst_mapping::SetSpeed(self->values, g_value_get_double(value));
      break;
    case kPropTiling:
      gst_mapping::SetTiling(self->values, g_value_get_enum(value));
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
  Tidewarp* self = Self(object);
  GST_OBJECT_LOCK(self);
  switch (id) {
    case kPropDistance:
      g_value_set_double(value, self->values.distance);
      break;
    case kPropDirection:
      g_value_set_double(value, self->values.direction);
      break;
    case kPropSpeed:
      g_value_set_double(value, self->values.speed);
      break;
    case kPropTiling:
      g_value_set_enum(value, self->values.tiling);
      break;
    default:
      G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
      break;
  }
  GST_OBJECT_UNLOCK(self);
}

// The buffer's stream time: the clock of the segment that the element's controllers and
// the Speed both run on.
GstClockTime StreamTime(GstBaseTransform* trans, GstBuffer* buffer) {
  return gst_segment_to_stream_time(&trans->segment, GST_FORMAT_TIME, GST_BUFFER_PTS(buffer));
}

// Control sources set the properties for the buffer's stream time before it is rendered.
void BeforeTransform(GstBaseTransform* trans, GstBuffer* buffer) {
  const GstClockTime stream_time = StreamTime(trans, buffer);
  if (GST_CLOCK_TIME_IS_VALID(stream_time)) gst_object_sync_values(GST_OBJECT(trans), stream_time);
}

// ---- 5. Render ----

gboolean SetInfo(GstVideoFilter* filter, GstCaps* /*incaps*/, GstVideoInfo* in_info,
                 GstCaps* /*outcaps*/, GstVideoInfo* /*out_info*/) {
  Tidewarp* self = Self(filter);
  if (self->state == nullptr) return FALSE;
  const gst_mapping::Layout* layout =
      gst_mapping::LayoutNamed(gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)));
  const int64_t width = GST_VIDEO_INFO_WIDTH(in_info);
  const int64_t height = GST_VIDEO_INFO_HEIGHT(in_info);
  if (layout == nullptr || !gst_render::Renderable(*layout, width, height)) {
    GST_ELEMENT_ERROR(filter, STREAM, FORMAT, (nullptr),
                      ("cannot render %s frames of %" G_GINT64_FORMAT " x %" G_GINT64_FORMAT,
                       gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(in_info)), width, height));
    return FALSE;
  }
  try {
    std::vector<unsigned char>& scratch = self->state->scratch;
    scratch.resize(gst_render::ScratchBytes(*layout, static_cast<int32_t>(width),
                                            static_cast<int32_t>(height)));
    scratch.shrink_to_fit();
  } catch (...) {
    GST_ELEMENT_ERROR(
        filter, RESOURCE, NO_SPACE_LEFT, (nullptr),
        ("no memory for a copy of a %" G_GINT64_FORMAT " x %" G_GINT64_FORMAT " frame", width,
         height));
    return FALSE;
  }
  self->state->layout = layout;
  return TRUE;
}

GstFlowReturn Render(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  Tidewarp* self = Self(filter);
  RenderState* state = self->state;
  if (state == nullptr || state->layout == nullptr) return GST_FLOW_NOT_NEGOTIATED;
  const GstClockTime stream_time = StreamTime(GST_BASE_TRANSFORM(filter), in->buffer);
  const host_time::FrameTime time =
      gst_mapping::TimeOf(stream_time, GST_CLOCK_TIME_IS_VALID(stream_time));
  GST_OBJECT_LOCK(self);
  const gst_mapping::Values values = self->values;
  GST_OBJECT_UNLOCK(self);

  const auto frame_of = [](GstVideoFrame* f) {
    return gst_render::Frame{static_cast<unsigned char*>(GST_VIDEO_FRAME_PLANE_DATA(f, 0)),
                             GST_VIDEO_FRAME_PLANE_STRIDE(f, 0), GST_VIDEO_FRAME_WIDTH(f),
                             GST_VIDEO_FRAME_HEIGHT(f)};
  };
  const gst_render::Frame from = frame_of(in);
  const gst_render::Frame to = frame_of(out);
  const int64_t row = int64_t{to.width} * state->layout->pixel_bytes;
  if (!gst_render::Renderable(*state->layout, to.width, to.height) || from.width != to.width ||
      from.height != to.height || from.data == nullptr || to.data == nullptr || from.stride < row ||
      to.stride < row) {
    GST_ELEMENT_ERROR(filter, STREAM, FORMAT, (nullptr), ("a frame that cannot be addressed"));
    return GST_FLOW_ERROR;
  }
  try {
    gst_render::RenderFrame(*state->layout, values, time, from, to, state->scratch);
  } catch (...) {
    GST_ELEMENT_ERROR(filter, RESOURCE, NO_SPACE_LEFT, (nullptr),
                      ("no memory or threads to render a frame"));
    return GST_FLOW_ERROR;
  }
  return GST_FLOW_OK;
}

GstFlowReturn TransformFrame(GstVideoFilter* filter, GstVideoFrame* in, GstVideoFrame* out) {
  return Render(filter, in, out);
}

// ---- 6. Entry points ----

void ClassInit(gpointer klass, gpointer /*data*/) {
  auto* own = static_cast<TidewarpClass*>(klass);
  own->parent = static_cast<GstVideoFilterClass*>(g_type_class_peek_parent(klass));

  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  object_class->set_property = SetProperty;
  object_class->get_property = GetProperty;
  object_class->finalize = Finalize;
  InstallProperties(object_class);

  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  gst_element_class_set_static_metadata(
      element_class, kEffectIdentity.display_name, "Filter/Effect/Video",
      "Moves the picture by a distance in a direction, the distance growing with time at a "
      "speed; beyond its edges transparent, tiled, mirrored or stretched",
      "QZ");
  AddPadTemplates(element_class);

  GstBaseTransformClass* transform_class = GST_BASE_TRANSFORM_CLASS(klass);
  transform_class->before_transform = BeforeTransform;
  transform_class->passthrough_on_same_caps = FALSE;

  GstVideoFilterClass* filter_class = GST_VIDEO_FILTER_CLASS(klass);
  filter_class->set_info = SetInfo;
  filter_class->transform_frame = TransformFrame;
}

constexpr GTypeInfo kTypeInfo = {
    sizeof(TidewarpClass),  // class_size
    nullptr,                // base_init
    nullptr,                // base_finalize
    ClassInit,              // class_init
    nullptr,                // class_finalize
    nullptr,                // class_data
    sizeof(Tidewarp),       // instance_size
    0,                      // n_preallocs
    InstanceInit,           // instance_init
    nullptr,                // value_table
};

GType ElementType() {
  const GType found = g_type_from_name(kTypeName);
  if (found != 0) return found;
  // Final: the class record's parent is the one every instance's finalize chains to.
  return g_type_register_static(GST_TYPE_VIDEO_FILTER, kTypeName, &kTypeInfo, G_TYPE_FLAG_FINAL);
}

gboolean PluginInit(GstPlugin* plugin) {
  const GType type = ElementType();
  return type != 0 && gst_element_register(plugin, "tidewarp", GST_RANK_NONE, type);
}

}  // namespace
}  // namespace gst_element

// GStreamer's only way in: the plugin's description, found by the file's name.
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, tidewarp,
                  "QZ Tidewarp: moves video by a distance in a direction, at a speed",
                  gst_element::PluginInit, TIDEWARP_VERSION, GST_LICENSE_UNKNOWN, "QZ Tidewarp",
                  "QZ")
