// GStreamer runs each element's frames on its streaming thread, and a process may play
// many pipelines at once: renders of many elements at once (each with its own scratch
// copy) give each frame exactly as it renders alone. The frames are smaller than one band
// of rows, so each render stays on its own thread (ThreadSanitizer does not see oneTBB's
// hand-overs).
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "gst_mapping.h"
#include "render.h"

namespace {

struct Job {
  const gst_mapping::Layout* layout;
  gst_mapping::Values values;
  host_time::FrameTime time;
};

std::vector<unsigned char> Picture(const gst_mapping::Layout& l, int32_t w, int32_t h,
                                   uint32_t seed) {
  std::vector<unsigned char> bytes(static_cast<size_t>(w) * l.pixel_bytes * h);
  for (unsigned char& b : bytes) {
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<unsigned char>(seed >> 24);
  }
  return bytes;
}

std::vector<unsigned char> RenderOnce(const Job& job, const std::vector<unsigned char>& in,
                                      int32_t w, int32_t h, std::vector<unsigned char>& scratch) {
  std::vector<unsigned char> out(in.size());
  const int64_t stride = int64_t{w} * job.layout->pixel_bytes;
  std::vector<unsigned char> source = in;
  gst_render::RenderFrame(*job.layout, job.values, job.time, {source.data(), stride, w, h},
                          {out.data(), stride, w, h}, scratch);
  return out;
}

TEST(GstConcurrency, ElementsOnManyThreadsRenderAsAlone) {
  const int32_t w = 37, h = 23;
  const gst_mapping::Values settings[] = {
      {3.5, 135, 10, Mirror}, {0, 90, 120, Off}, {-2.25, 300, -33, Repeat}, {7, 10, 5.5, Slide}};
  std::vector<Job> jobs;
  for (const char* name : {"RGBA", "BGRx", "RGB", "RGBA64_BE", "ABGR64_LE"}) {
    for (const gst_mapping::Values& v : settings) {
      for (int32_t frame : {0, 1, 7}) {
        jobs.push_back({gst_mapping::LayoutNamed(name), v, {frame * 1001, 30000}});
      }
    }
  }
  std::vector<std::vector<unsigned char>> inputs, alone;
  std::vector<unsigned char> scratch;
  for (size_t i = 0; i < jobs.size(); ++i) {
    inputs.push_back(Picture(*jobs[i].layout, w, h, static_cast<uint32_t>(i)));
    alone.push_back(RenderOnce(jobs[i], inputs[i], w, h, scratch));
  }

  constexpr int kThreads = 8;
  constexpr int kRounds = 6;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<unsigned char> own_scratch;  // each element's own
      for (int r = 0; r < kRounds; ++r) {
        for (size_t i = static_cast<size_t>(t); i < jobs.size(); i += 3) {
          if (RenderOnce(jobs[i], inputs[i], w, h, own_scratch) != alone[i]) ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

}  // namespace
