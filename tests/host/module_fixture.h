// Shared pieces of the module tests: a loaded and started module, test pictures, and
// the reference render made by calling the engine directly.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "ae_effect.h"
#include "fill.h"
#include "headless_host.h"
#include "offset_info.h"
#include "param_index.h"

namespace module_test {

inline const char* PluginPath() {
  return TIDEWARP_PLUGIN_PATH;
}

class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.Start();
    host.ClearRecords();
  }
  void ExpectBalanced() { EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe(); }
  int CountCalls(headless::HostCall call) const {
    int n = 0;
    for (const auto& c : host.calls()) n += c.call == call;
    return n;
  }
  // The indices of the parameters checked in, in order.
  std::vector<int32_t> CheckedInParams() const {
    std::vector<int32_t> indices;
    for (const auto& c : host.calls())
      if (c.call == headless::HostCall::kCheckinParam) indices.push_back(c.index);
    return indices;
  }
  // Suite names acquired, in order.
  std::vector<std::string> Acquired() const {
    std::vector<std::string> names;
    for (const auto& c : host.calls())
      if (c.call == headless::HostCall::kAcquireSuite) names.push_back(c.suite);
    return names;
  }

  headless::Host host{PluginPath()};
};

// A picture with varied colours and alphas, transparent pixels with colour among them.
inline void FillPattern(headless::Image& img, uint32_t seed = 1) {
  uint32_t s = seed * 2654435761u + 12345u;
  auto next = [&s] {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  };
  for (int32_t y = 0; y < img.height(); ++y) {
    for (int32_t x = 0; x < img.width(); ++x) {
      const uint32_t r = next();
      const uint32_t a = (r & 7) == 0 ? 0 : (r >> 24);  // about one pixel in eight transparent
      switch (img.depth()) {
        case headless::Depth::k8:
          img.At<PF_Pixel>(x, y) =
              PF_Pixel{uint8_t(a), uint8_t(r >> 8), uint8_t(r >> 16), uint8_t(x * 7 + y)};
          break;
        case headless::Depth::k16:
          img.At<PF_Pixel16>(x, y) =
              PF_Pixel16{uint16_t(a * 128), uint16_t((r >> 8) & 0x7FFF), uint16_t(r >> 17),
                         uint16_t((x * 97 + y * 13) & 0x7FFF)};
          break;
        case headless::Depth::kFloat:
          img.At<PF_PixelFloat>(x, y) =
              PF_PixelFloat{a / 255.0f, ((r >> 8) & 0xFFF) / 3000.0f - 0.1f,
                            ((r >> 20) & 0xFFF) / 4095.0f, float(x) / 7.0f};
          break;
      }
    }
  }
}

// Parameter values with the direction given in degrees.
inline headless::ParamValues Values(double distance, double degrees, double speed, int32_t tiling) {
  headless::ParamValues v;
  v.distance = distance;
  v.direction = static_cast<PF_Fixed>(degrees * 65536.0);
  v.speed = speed;
  v.tiling = tiling;
  return v;
}

// Parameter records as the host hands them to a render.
struct ParamRecords {
  explicit ParamRecords(const headless::ParamValues& v) {
    std::memset(defs, 0, sizeof(defs));
    defs[PARAM_DISTANCE].u.fs_d.value = v.distance;
    defs[PARAM_DIRECTION].u.ad.value = v.direction;
    defs[PARAM_SPEED].u.fs_d.value = v.speed;
    defs[PARAM_TILING].u.pd.value = v.tiling;
    for (int i = 0; i < PARAM_COUNT; ++i) ptrs[i] = &defs[i];
  }
  PF_ParamDef defs[PARAM_COUNT];
  PF_ParamDef* ptrs[PARAM_COUNT];
};

// The output the engine gives for a render of `job`, computed without the host: the
// source covers the whole layer, and the output starts at (out_left, out_top).
inline void ReferenceRender(const headless::RenderJob& job, int32_t layer_width,
                            int32_t layer_height, int32_t out_left, int32_t out_top,
                            headless::Image& out) {
  PF_InData in_data;
  std::memset(&in_data, 0, sizeof(in_data));
  in_data.current_time = job.current_time;
  in_data.time_scale = job.time_scale;
  in_data.downsample_x = job.downsample_x;
  in_data.downsample_y = job.downsample_y;
  ParamRecords params(job.params);
  const PF_LayerDef* src = job.input ? job.input->world() : nullptr;
  const PF_LRect rect{0, 0, layer_width, layer_height};
  OffsetInfo info;
  std::memset(&info, 0, sizeof(info));
  BuildOffsetInfo(&in_data, params.ptrs, src, rect, layer_width, layer_height, info);
  info.out_left = out_left;
  info.out_top = out_top;
  for (int32_t y = 0; y < out.height(); ++y) {
    for (int32_t x = 0; x < out.width(); ++x) {
      void* p = out.PixelAt(x, y);
      switch (out.depth()) {
        case headless::Depth::k8:
          FillFunc<PF_Pixel>(&info, x, y, nullptr, static_cast<PF_Pixel*>(p));
          break;
        case headless::Depth::k16:
          FillFunc<PF_Pixel16>(&info, x, y, nullptr, static_cast<PF_Pixel16*>(p));
          break;
        case headless::Depth::kFloat:
          FillFunc<PF_PixelFloat>(&info, x, y, nullptr, static_cast<PF_PixelFloat*>(p));
          break;
      }
    }
  }
}

inline const char* DepthName(headless::Depth d) {
  switch (d) {
    case headless::Depth::k8:
      return "8bit";
    case headless::Depth::k16:
      return "16bit";
    case headless::Depth::kFloat:
      return "float";
  }
  return "?";
}

}  // namespace module_test
