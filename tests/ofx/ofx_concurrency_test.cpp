// Many instances of the OpenFX plug-in rendering at once on many threads, each through the
// host's multi-thread suite too: every render equals the same render done alone. Built
// under ThreadSanitizer by .ci/reliability.sh.
#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

#include "pictures.h"
#include "session.h"
#include "test_host.h"

namespace ofx_test {
namespace {

// Renders one instance's render action on an instance already created and set up.
OfxStatus RenderOnce(TestHost& host, Effect* e, const OfxRectI& window) {
  PropertySet in;
  in.what = "render arguments";
  in.Double("OfxPropTime", {0.0});
  in.String("OfxImageEffectPropFieldToRender", {"OfxFieldNone"});
  in.Int("OfxImageEffectPropRenderWindow", {window.x1, window.y1, window.x2, window.y2}, 4);
  in.Double("OfxImageEffectPropRenderScale", {1, 1}, 2);
  return host.Call("OfxImageEffectActionRender", e->Handle(), &in, nullptr);
}

TEST(OfxConcurrency, ManyInstancesOnManyThreads) {
  constexpr int kInstances = 6, kRounds = 4;
  const OfxRectI bounds{0, 0, 160, 120};
  const char* const depths[] = {"OfxBitDepthByte", "OfxBitDepthShort", "OfxBitDepthFloat"};

  TestHost host;
  ASSERT_TRUE(host.Load(BundleFolder())) << host.error;
  ASSERT_EQ(host.LoadAction(), kOfxStatOK);
  ASSERT_EQ(host.Describe(), kOfxStatOK);
  ASSERT_EQ(host.DescribeInContext("OfxImageEffectContextFilter"), kOfxStatOK);

  struct Job {
    Effect* effect;
    Picture expected;
  };
  std::vector<Job> jobs;
  for (int i = 0; i < kInstances; ++i) {
    OfxStatus st = kOfxStatFailed;
    const char* depth = depths[i % 3];
    Effect* e = host.CreateInstance(depth, &st);
    ASSERT_EQ(st, kOfxStatOK);
    TestHost::SetValue(e, "Distance", 2.0 + 1.7 * i);
    TestHost::SetValue(e, "Direction", 40.0 * i);
    TestHost::SetValue(e, "Tiling", i % 4);
    e->Source()->picture = RandomPicture(bounds, depth, 100 + i);
    e->Source()->rod = OfxRectD{0, 0, 160, 120};
    e->Output()->rod = e->Source()->rod;
    e->Output()->picture = Picture::Make(bounds, depth);
    EXPECT_EQ(RenderOnce(host, e, bounds), kOfxStatOK);
    jobs.push_back(Job{e, e->Output()->picture});
  }

  // Each instance renders its frame in two halves at once, on threads of its own, while
  // all the others do the same.
  std::vector<std::thread> threads;
  std::vector<int> failures(kInstances * 2, 0);
  for (int i = 0; i < kInstances; ++i) {
    for (int half = 0; half < 2; ++half) {
      threads.emplace_back([&, i, half] {
        const OfxRectI w = half == 0 ? OfxRectI{0, 0, 160, 60} : OfxRectI{0, 60, 160, 120};
        for (int r = 0; r < kRounds; ++r) {
          if (RenderOnce(host, jobs[i].effect, w) != kOfxStatOK) ++failures[i * 2 + half];
        }
      });
    }
  }
  for (std::thread& t : threads) t.join();
  int renders = 0;
  for (int i = 0; i < kInstances; ++i) {
    EXPECT_EQ(failures[i * 2] + failures[i * 2 + 1], 0);
    EXPECT_TRUE(SamePixels(jobs[i].effect->Output()->picture, jobs[i].expected))
        << FirstDifference(jobs[i].effect->Output()->picture, jobs[i].expected);
    renders += 2 * kRounds;
  }
  EXPECT_EQ(host.ledger.images_out, 0);
  EXPECT_EQ(host.ledger.memory_out, 0);
  std::printf("concurrent OpenFX renders: %d compared\n", renders);
  for (Job& j : jobs) host.DestroyInstance(j.effect);
  host.Unload();
}

}  // namespace
}  // namespace ofx_test
