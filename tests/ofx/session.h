// One plug-in driven through a whole render by the test host: load, describe, describe in
// context, an instance with a source picture, then clip preferences, the regions,
// identity and a render of each window between begin and end sequence render.
#pragma once

#include <string>
#include <vector>

#include "test_host.h"

namespace ofx_test {

struct Scene {
  std::string context = "OfxImageEffectContextFilter";
  std::string depth = "OfxBitDepthByte";
  std::string premultiplication = "OfxImageAlphaUnPremultiplied";
  double distance = 0.0, direction = 90.0, speed = 0.0;
  int tiling = 1;  // the choice's index: 0 Off, 1 Repeat, 2 Mirror, 3 Slide
  double time = 0.0;
  double frame_rate = 24.0;  // 0: the host gives none
  // The rates of the instance, the output clip and the source clip where they differ
  // (0: that one has none); negative: frame_rate for all three.
  double rates[3] = {-1, -1, -1};
  int output_margin = 0;  // the output image reaches this far beyond the region
  double scale = 1.0;     // render scale, both axes
  bool top_down_storage = false;
  std::vector<OfxRectI> windows;  // empty: the whole region of definition
};

struct Statuses {
  OfxStatus clip_preferences = -1, rod = -1, roi = -1, identity = -1, begin = -1, end = -1;
  std::vector<OfxStatus> renders;
  int frame_varying = -1;
  std::vector<double> rod_value, roi_value;
  std::string identity_clip;
};

class Session {
 public:
  // Loads the bundle and describes the plug-in in scene.context; check ok().
  explicit Session(const Scene& scene);
  ~Session();
  bool ok() const { return ok_; }
  TestHost& host() { return host_; }
  Effect* instance() { return instance_; }

  // `source` is the source image at the render scale; its region of definition is
  // `rod` in canonical (full-resolution) coordinates. Returns the output image, the size
  // of the source's region at the render scale.
  Picture Render(const Scene& scene, const Picture& source, const OfxRectD& rod,
                 Statuses* statuses = nullptr);

 private:
  TestHost host_;
  Effect* instance_ = nullptr;
  bool ok_ = false;
};

}  // namespace ofx_test
