// Hosts run frei0r instances on threads of their own (MLT one per render thread): many
// instances rendering at once give each frame exactly as it renders alone.
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "frei0r_fixture.h"

namespace {

using frei0r_test::Frame;
using frei0r_test::Instance;

// The rows of one frame are split over threads as well unless the environment asks for
// one thread (ThreadSanitizer does not see oneTBB's hand-overs).
double RowThreads() {
  const char* value = std::getenv("TIDEWARP_ITERATE_THREADS");
  return value != nullptr ? std::atof(value) : 0.0;
}

struct Setting {
  double distance, direction, speed;
  const char* tiling;
};

void Configure(const Instance& s, const Setting& setting) {
  s.SetReal(frei0r_test::kDistance, setting.distance);
  s.SetReal(frei0r_test::kDirection, setting.direction);
  s.SetReal(frei0r_test::kSpeed, setting.speed);
  s.SetTiling(setting.tiling);
  s.SetReal(frei0r_test::kThreads, RowThreads());
}

TEST(Frei0rConcurrencyTest, InstancesOnManyThreadsRenderAsAlone) {
  frei0r_test::Module module;
  const Setting settings[] = {{3.5, 135, 10, "mirror"},
                              {0, 90, 120, "off"},
                              {-2.25, 300, -33, "repeat"},
                              {7, 10, 5.5, "slide"}};
  constexpr int kThreads = 8, kFrames = 12, kW = 96, kH = 80;
  const Frame in = frei0r_test::Pattern(kW, kH, 11);

  // Each thread's frames, rendered one after another on this thread first.
  std::vector<std::vector<Frame>> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    Instance s(module, kW, kH);
    Configure(s, settings[t % 4]);
    for (int f = 0; f < kFrames; ++f) {
      alone[t].emplace_back(kW, kH);
      s.Update(f / 24.0 + t, in.data(), alone[t].back().data());
    }
  }

  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Instance s(module, kW, kH);
      Configure(s, settings[t % 4]);
      Frame out(kW, kH);
      for (int f = 0; f < kFrames; ++f) {
        s.Update(f / 24.0 + t, in.data(), out.data());
        mismatches[t] += !(out == alone[t][f]);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
