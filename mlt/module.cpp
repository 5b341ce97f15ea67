// The MLT module libmltqz_tidewarp.so and its filter qz_tidewarp, for melt, Kdenlive, Shotcut
// and every other MLT application: an adapter from MLT's module and filter API onto the
// engine (engine/) and the shared parameter table (engine/param_table.h). MLT's API is its
// development package's C headers; the module exports only mlt_register, which MLT calls
// when it scans its module folder. MLT's API is flat, C functions and callbacks, so the
// sections below are those of the other bindings, each a thin adapter:
//   mlt_mapping.*              MLT's values against the engine's: properties in pixels,
//                              degrees and pixels per second, the tiling names, the time
//                              of a position, the image's size against the profile's
//   render.*                   one frame onto the engine, on MLT's slice threads
//   filter_qz_tidewarp.yml     the metadata melt -query and applications read
//   kdenlive/                  Kdenlive's description of the filter's controls
extern "C" {
#include <framework/mlt.h>
}

#include <climits>
#include <cstdio>

#include "mlt_mapping.h"
#include "render.h"
#include "tiling.h"

#define TIDEWARP_MLT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// ---- 1. Identity ----

// The service's name, as MLT registers and creates it, and its metadata file, which
// MLT's convention puts in MLT's data folder (MLT_DATA, by default the one MLT was built
// with) under the service's name.
constexpr const char* kService = "qz_tidewarp";
constexpr const char* kMetadataFile = "filter_qz_tidewarp.yml";

mlt_properties Metadata(mlt_service_type /*type*/, const char* /*id*/, void* data) {
  const char* folder = mlt_environment("MLT_DATA");
  if (folder == nullptr || data == nullptr) return nullptr;
  char path[PATH_MAX];
  const int n =
      std::snprintf(path, sizeof(path), "%s/%s/%s", folder, kService, static_cast<char*>(data));
  if (n < 0 || static_cast<size_t>(n) >= sizeof(path)) return nullptr;
  return mlt_properties_parse_yaml(path);
}

// ---- 2. Parameters from the table ----

// The properties: the table's four controls in their units (mlt_mapping.h), by the names
// MLT applications set, and the metadata describes.
constexpr const char* kDistance = "distance";
constexpr const char* kDirection = "direction";
constexpr const char* kSpeed = "speed";
constexpr const char* kTiling = "tiling";

// A new filter holds the table's defaults, so that melt -query, applications and a project
// that sets only some properties see the values the filter renders with.
void SetDefaults(mlt_properties p) {
  const mlt_mapping::Values d = mlt_mapping::Defaults();
  mlt_properties_set_double(p, kDistance, d.distance);
  mlt_properties_set_double(p, kDirection, d.direction);
  mlt_properties_set_double(p, kSpeed, d.speed);
  mlt_properties_set_string(p, kTiling, mlt_mapping::kTilingNames[d.tiling - Off]);
}

// ---- 3. Instance life ----

mlt_frame Process(mlt_filter filter, mlt_frame frame);

// A filter is MLT's own object; it holds nothing of ours but its properties, which MLT
// frees with it.
void* MakeFilter(mlt_profile /*profile*/, mlt_service_type /*type*/, const char* /*id*/,
                 const void* /*arg*/) {
  mlt_filter filter = mlt_filter_new();
  if (filter == nullptr) return nullptr;
  filter->process = Process;
  SetDefaults(MLT_FILTER_PROPERTIES(filter));
  return filter;
}

// ---- 4. Host values through the mapping ----

// A property that holds no value at all reads as the table's default; any text MLT's
// animation reads (a number, a keyframe string, a time) is taken as MLT reads it, at the
// frame's position within the filter.
double AnimatedDouble(mlt_properties p, const char* name, int position, int length,
                      double dephault) {
  if (mlt_properties_get(p, name) == nullptr) return dephault;
  return mlt_properties_anim_get_double(p, name, position, length);
}

mlt_mapping::Values ValuesAt(mlt_filter filter, int position, int length) {
  mlt_properties p = MLT_FILTER_PROPERTIES(filter);
  const mlt_mapping::Values defaults = mlt_mapping::Defaults();
  mlt_mapping::Values v = defaults;
  // Reading an animated property parses and caches its keyframes in the property; frames
  // of one filter are rendered on several threads, and the lock keeps them to one at once.
  mlt_service_lock(MLT_FILTER_SERVICE(filter));
  v.distance = AnimatedDouble(p, kDistance, position, length, defaults.distance);
  v.direction = AnimatedDouble(p, kDirection, position, length, defaults.direction);
  v.speed = AnimatedDouble(p, kSpeed, position, length, defaults.speed);
  if (mlt_properties_get(p, kTiling) != nullptr) {
    v.tiling = mlt_mapping::TilingFromName(mlt_properties_anim_get(p, kTiling, position, length));
  }
  mlt_service_unlock(MLT_FILTER_SERVICE(filter));
  return v;
}

// The frame's position from the filter's in point, the profile's frame rate and size, and
// the image's size.
mlt_mapping::Frame FrameOf(mlt_filter filter, mlt_frame frame, int width, int height) {
  mlt_mapping::Frame f{mlt_filter_get_position(filter, frame),
                       mlt_mapping::kFallbackRateNum,
                       mlt_mapping::kFallbackRateDen,
                       width,
                       height,
                       width,
                       height};
  if (mlt_profile profile = mlt_service_profile(MLT_FILTER_SERVICE(filter))) {
    f.rate_num = profile->frame_rate_num;
    f.rate_den = profile->frame_rate_den;
    f.profile_width = profile->width;
    f.profile_height = profile->height;
  }
  return f;
}

// ---- 5. Render ----

// The frame's image in MLT's rgba (MLT converts from whatever the producer made), rendered
// into a new image that replaces it on the frame. An image the engine cannot render, or no
// memory for the new one, leaves the frame as it came.
int GetImage(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
             int /*writable*/) {
  auto filter = static_cast<mlt_filter>(mlt_frame_pop_service(frame));
  *format = mlt_image_rgba;
  // The image is only read: the render writes a new one.
  const int error = mlt_frame_get_image(frame, image, format, width, height, 0);
  if (error != 0 || filter == nullptr || *image == nullptr || *format != mlt_image_rgba) {
    return error;
  }
  size_t bytes = 0;
  if (!mlt_render::Renderable(*width, *height, bytes) || bytes > INT_MAX) return 0;

  const mlt_mapping::Frame f = FrameOf(filter, frame, *width, *height);
  const mlt_mapping::Values values =
      ValuesAt(filter, static_cast<int>(f.position), mlt_filter_get_length2(filter, frame));
  auto* out = static_cast<uint8_t*>(mlt_pool_alloc(static_cast<int>(bytes)));
  if (out == nullptr) return 0;
  if (!mlt_render::Render(values, f, *image, out)) {
    mlt_pool_release(out);
    return 0;
  }
  mlt_frame_set_image(frame, out, static_cast<int>(bytes), mlt_pool_release);
  *image = out;
  return 0;
}

mlt_frame Process(mlt_filter filter, mlt_frame frame) {
  mlt_frame_push_service(frame, filter);
  mlt_frame_push_get_image(frame, GetImage);
  return frame;
}

}  // namespace

// ---- 6. Entry points ----

// MLT calls this once, when it scans its module folder: the filter's factory and its
// metadata, nothing set up and nothing kept.
TIDEWARP_MLT_EXPORT void mlt_register(mlt_repository repository) {
  mlt_repository_register(repository, mlt_service_filter_type, kService, MakeFilter);
  mlt_repository_register_metadata(repository, mlt_service_filter_type, kService, Metadata,
                                   const_cast<char*>(kMetadataFile));
}
