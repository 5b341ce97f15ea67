// The built MLT module rendered on many threads at once, as MLT renders the frames of one
// filter on several threads (real_time=-N): MLT loads the module from a folder of its own, and its
// filters, made by MLT's factory, render frames from eight threads at once, each thread in its own
// order, at full and half size, several filters side by side. Every image must equal the one the
// same filter renders alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <framework/mlt.h>
}

namespace {

constexpr int kWidth = 256;  // large enough for the rows to go to MLT's slice threads
constexpr int kHeight = 144;
constexpr int kFrames = 12;

// MLT's repository on a folder of the test's own that holds the built module alone, so
// that MLT loads it as it loads any module, and nothing else.
mlt_repository Repository() {
  static mlt_repository repository = [] {
    char folder[] = "/tmp/mlt_concurrency_XXXXXX";
    if (mkdtemp(folder) == nullptr) return static_cast<mlt_repository>(nullptr);
    const std::string link = std::string(folder) + "/libmltqz_tidewarp.so";
    if (symlink(TIDEWARP_MLT_MODULE_PATH, link.c_str()) != 0) {
      return static_cast<mlt_repository>(nullptr);
    }
    mlt_repository r = mlt_factory_init(folder);
    unlink(link.c_str());
    rmdir(folder);
    return r;
  }();
  return repository;
}

// A stand-in producer: an rgba image of the size asked, its bytes from the frame's number
// (kept in a property of the test's own) and each byte's place.
int Produce(mlt_frame frame, uint8_t** image, mlt_image_format* format, int* width, int* height,
            int /*writable*/) {
  const int size = *width * *height * 4;
  auto* data = static_cast<uint8_t*>(mlt_pool_alloc(size));
  if (data == nullptr) return 1;
  const int n = mlt_properties_get_int(MLT_FRAME_PROPERTIES(frame), "test.n");
  for (int i = 0; i < size; ++i)
    data[i] = static_cast<uint8_t>((i * 7 + n * 31 + (i >> 8)) ^ (i % 5));
  mlt_frame_set_image(frame, data, size, mlt_pool_release);
  *image = data;
  *format = mlt_image_rgba;
  return 0;
}

std::vector<uint8_t> Render(mlt_filter filter, int n, int width, int height) {
  mlt_frame frame = mlt_frame_init(nullptr);
  mlt_properties_set_int(MLT_FRAME_PROPERTIES(frame), "test.n", n);
  mlt_frame_set_position(frame, n);
  mlt_frame_push_get_image(frame, Produce);
  frame = mlt_filter_process(filter, frame);
  uint8_t* image = nullptr;
  mlt_image_format format = mlt_image_rgba;
  std::vector<uint8_t> out;
  if (mlt_frame_get_image(frame, &image, &format, &width, &height, 0) == 0 && image != nullptr &&
      format == mlt_image_rgba) {
    out.assign(image, image + size_t{4} * width * height);
  }
  mlt_frame_close(frame);
  return out;
}

TEST(MltConcurrency, FramesOfOneFilterOnManyThreadsEqualTheirRendersAlone) {
  ASSERT_NE(Repository(), nullptr) << "the module " TIDEWARP_MLT_MODULE_PATH " did not register";
  mlt_profile profile = mlt_profile_init(nullptr);
  profile->width = kWidth;
  profile->height = kHeight;
  profile->frame_rate_num = 30000;
  profile->frame_rate_den = 1001;

  // Each filter's values: keyframed, part-pixel, a different edge mode.
  const char* const values[][4] = {
      {"0=0;23=37.5", "130", "40", "mirror"},
      {"3.25", "0=200;12~=290", "-75", "off"},
      {"0|=7;12|=-9", "90", "0", "repeat"},
  };
  std::vector<mlt_filter> filters;
  for (const auto& v : values) {
    mlt_filter f = mlt_factory_filter(profile, "qz_tidewarp", nullptr);
    ASSERT_NE(f, nullptr);
    mlt_properties p = MLT_FILTER_PROPERTIES(f);
    mlt_properties_set(p, "distance", v[0]);
    mlt_properties_set(p, "direction", v[1]);
    mlt_properties_set(p, "speed", v[2]);
    mlt_properties_set(p, "tiling", v[3]);
    filters.push_back(f);
  }

  // Alone: every frame of every filter, at full and half size.
  const int sizes[][2] = {{kWidth, kHeight}, {kWidth / 2, kHeight / 2}};
  std::vector<std::vector<uint8_t>> alone;
  for (mlt_filter f : filters) {
    for (const auto& s : sizes) {
      for (int n = 0; n < kFrames; ++n) {
        alone.push_back(Render(f, n, s[0], s[1]));
        ASSERT_EQ(alone.back().size(), size_t{4} * s[0] * s[1]);
      }
    }
  }

  constexpr int kThreads = 8;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        for (int k = 0; k < static_cast<int>(alone.size()); ++k) {
          // Each thread walks the frames in its own order.
          const int i = (k * (2 * t + 1) + t * 5 + round) % static_cast<int>(alone.size());
          const int filter = i / (2 * kFrames), size = (i / kFrames) % 2, n = i % kFrames;
          if (Render(filters[filter], n, sizes[size][0], sizes[size][1]) != alone[i]) {
            ++mismatches[t];
          }
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  int total = 0;
  for (int m : mismatches) total += m;
  EXPECT_EQ(total, 0) << "frames rendered at once differ from their renders alone";
  std::printf("concurrent renders: %d frames on %d threads over %zu filters\n",
              kThreads * 2 * static_cast<int>(alone.size()), kThreads, filters.size());

  for (mlt_filter f : filters) mlt_filter_close(f);
  mlt_profile_close(profile);
  mlt_factory_close();
}

}  // namespace
