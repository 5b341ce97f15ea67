/*
 * Plays the host's side of a render: the constructor brings the plug-in up to a live instance,
 * Render sends it the actions for one frame, and the destructor takes it down. Render first writes
 * the scene into the instance's parameters, properties and clips, because the actions that follow
 * work on that instance. Each action's status goes into Statuses and none stops the sequence, so a
 * test can examine them all afterwards. The instance is kept between calls, so one Session can
 * render several scenes in turn.
 */
#include "session.h"

#include <cmath>

namespace ofx_test {

Session::Session(const Scene& scene) {
  // Each step needs the one before it, and an early return leaves ok_ false. Callers must check
  // ok() before Render, which uses the instance without a null test.
  if (!host_.Load(BundleFolder())) return;
  if (host_.LoadAction() != kOfxStatOK) return;
  if (host_.Describe() != kOfxStatOK) return;
  if (host_.DescribeInContext(scene.context) != kOfxStatOK) return;
  OfxStatus st = kOfxStatFailed;
  instance_ = host_.CreateInstance(scene.depth, &st);
  ok_ = st == kOfxStatOK;
}

Session::~Session() {
  // The instance goes before the plug-in that serves it is unloaded. The test is on the pointer,
  // not ok_, so an instance that came back with a failing status is destroyed too.
  if (instance_ != nullptr) host_.DestroyInstance(instance_);
  host_.Unload();
}

Picture Session::Render(const Scene& scene, const Picture& source, const OfxRectD& rod,
                        Statuses* statuses) {
  Statuses local;
  // Without a caller's Statuses the results go to a local one, so the same actions run either way.
  Statuses& s = statuses != nullptr ? *statuses : local;
  Effect* e = instance_;
  TestHost::SetValue(e, "Distance", scene.distance);
  TestHost::SetValue(e, "Direction", scene.direction);
  TestHost::SetValue(e, "Speed", scene.speed);
  TestHost::SetValue(e, "Tiling", scene.tiling);
  // The order matches Scene::rates: instance, output clip, source clip.
  PropertySet* const sets[3] = {&e->props, &e->Output()->props, &e->Source()->props};
  for (int i = 0; i < 3; ++i) {
    PropertySet* p = sets[i];
    // With rates {-1, 0, 25} and frame_rate 24, the instance gets 24, the output clip none and the
    // source clip 25.
    const double rate = scene.rates[i] >= 0.0 ? scene.rates[i] : scene.frame_rate;
    if (rate > 0.0) {
      p->Double("OfxImageEffectPropFrameRate", {rate});
    } else {
      // Erased rather than skipped, as an earlier Render may have set a rate on this same
      // instance.
      p->props.erase("OfxImageEffectPropFrameRate");
    }
    p->String("OfxImageEffectPropPixelDepth", {scene.depth});
    p->String("OfxImageEffectPropPreMultiplication", {scene.premultiplication});
  }
  Clip* src = e->Source();
  src->picture = source;
  src->rod = rod;
  // Rounds outwards so that partly covered pixels are included: a region of 37 by 23 at scale 0.5
  // is 18.5 by 11.5 and gives an image of 19 by 12.
  const OfxRectI out_bounds{static_cast<int>(std::floor(rod.x1 * scene.scale)),
                            static_cast<int>(std::floor(rod.y1 * scene.scale)),
                            static_cast<int>(std::ceil(rod.x2 * scene.scale)),
                            static_cast<int>(std::ceil(rod.y2 * scene.scale))};
  Clip* out = e->Output();
  out->rod = rod;
  const int m = scene.output_margin;
  out->picture = Picture::Make(
      OfxRectI{out_bounds.x1 - m, out_bounds.y1 - m, out_bounds.x2 + m, out_bounds.y2 + m},
      scene.depth, scene.top_down_storage);
  out->picture.premultiplication = scene.premultiplication;
  // Whatever the render leaves alone shows as this.
  std::fill(out->picture.storage.begin(), out->picture.storage.end(), 0xA5);

  {
    // The values set in `o` are the host's defaults, which stand wherever the plug-in writes
    // nothing. Only the status and the frame-varying flag are kept; the other preferences are not
    // applied to the clips.
    PropertySet o;
    o.what = "clip preferences arguments";
    for (const char* clip : {"Source", "Output"}) {
      o.String(std::string("OfxImageClipPropComponents_") + clip, {"OfxImageComponentRGBA"});
      o.String(std::string("OfxImageClipPropDepth_") + clip, {scene.depth});
      o.Double(std::string("OfxImageClipPropPAR_") + clip, {1.0});
    }
    o.Double("OfxImageEffectPropFrameRate", {scene.frame_rate > 0 ? scene.frame_rate : 24.0});
    o.Double("OfxImagePropPixelAspectRatio", {1.0});
    o.String("OfxImageEffectPropPreMultiplication", {scene.premultiplication});
    o.Int("OfxImageClipPropContinuousSamples", {0});
    o.Int("OfxImageEffectFrameVarying", {0});
    o.String("OfxImageClipPropFieldOrder", {"OfxFieldNone"});
    s.clip_preferences =
        host_.Call("OfxImageEffectActionGetClipPreferences", e->Handle(), nullptr, &o);
    s.frame_varying = o.GetInt("OfxImageEffectFrameVarying");
  }
  const std::vector<double> scale{scene.scale, scene.scale};
  {
    PropertySet in, o;
    in.what = "region of definition arguments";
    in.Double("OfxPropTime", {scene.time});
    in.Double("OfxImageEffectPropRenderScale", scale, 2);
    o.what = "region of definition results";
    o.Double("OfxImageEffectPropRegionOfDefinition", {rod.x1, rod.y1, rod.x2, rod.y2}, 4);
    s.rod = host_.Call("OfxImageEffectActionGetRegionOfDefinition", e->Handle(), &in, &o);
    s.rod_value = o.props.at("OfxImageEffectPropRegionOfDefinition").doubles;
  }
  std::vector<OfxRectI> windows = scene.windows;
  // The default window is the whole output image, including any output_margin around the region.
  if (windows.empty()) windows.push_back(out->picture.bounds);
  {
    const OfxRectI& w = windows.front();
    // Windows are in pixels and regions of interest in canonical coordinates, hence the division:
    // a window edge at 19 with scale 0.5 becomes 38. Only the first window is asked about, here
    // and for identity.
    const std::vector<double> roi{w.x1 / scene.scale, w.y1 / scene.scale, w.x2 / scene.scale,
                                  w.y2 / scene.scale};
    PropertySet in, o;
    in.what = "regions of interest arguments";
    in.Double("OfxPropTime", {scene.time});
    in.Double("OfxImageEffectPropRenderScale", scale, 2);
    in.Double("OfxImageEffectPropRegionOfInterest", roi, 4);
    o.what = "regions of interest results";
    o.Double("OfxImageClipPropRoI_Source", roi, 4);
    s.roi = host_.Call("OfxImageEffectActionGetRegionsOfInterest", e->Handle(), &in, &o);
    s.roi_value = o.props.at("OfxImageClipPropRoI_Source").doubles;
  }
  {
    const OfxRectI& w = windows.front();
    PropertySet in, o;
    in.what = "is identity arguments";
    in.Double("OfxPropTime", {scene.time});
    in.String("OfxImageEffectPropFieldToRender", {"OfxFieldNone"});
    in.Int("OfxImageEffectPropRenderWindow", {w.x1, w.y1, w.x2, w.y2}, 4);
    in.Double("OfxImageEffectPropRenderScale", scale, 2);
    o.what = "is identity results";
    o.String("OfxPropName", {""});
    o.Double("OfxPropTime", {scene.time});
    // The answer is only recorded; the windows below are rendered even if the plug-in reports
    // identity.
    s.identity = host_.Call("OfxImageEffectActionIsIdentity", e->Handle(), &in, &o);
    s.identity_clip = o.GetString("OfxPropName");
  }
  // Begin and end sequence render take the same arguments: the one frame at the scale.
  const auto sequence = [&](const char* action, const char* what) {
    PropertySet in;
    in.what = what;
    in.Double("OfxImageEffectPropFrameRange", {scene.time, scene.time}, 2);
    in.Double("OfxImageEffectPropFrameStep", {1.0});
    in.Int("OfxPropIsInteractive", {0});
    in.Double("OfxImageEffectPropRenderScale", scale, 2);
    return host_.Call(action, e->Handle(), &in, nullptr);
  };
  s.begin = sequence("OfxImageEffectActionBeginSequenceRender", "begin sequence render arguments");
  // All windows draw into the one output image, so pixels outside every window keep the fill set
  // above. Statuses are appended, so a Statuses used for a second Render still holds those of the
  // first.
  for (const OfxRectI& w : windows) {
    PropertySet in;
    in.what = "render arguments";
    in.Double("OfxPropTime", {scene.time});
    in.String("OfxImageEffectPropFieldToRender", {"OfxFieldNone"});
    in.Int("OfxImageEffectPropRenderWindow", {w.x1, w.y1, w.x2, w.y2}, 4);
    in.Double("OfxImageEffectPropRenderScale", scale, 2);
    s.renders.push_back(host_.Call("OfxImageEffectActionRender", e->Handle(), &in, nullptr));
  }
  // Sent whatever the renders returned, so that every begin has its end.
  s.end = sequence("OfxImageEffectActionEndSequenceRender", "end sequence render arguments");
  return out->picture;
}

}  // namespace ofx_test
