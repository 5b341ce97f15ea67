// The iterate suites: every pixel once, with the right coordinates and pointers, on one
// thread and on many, and the first error returned.
#include <gtest/gtest.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "headless_host.h"

namespace headless {
namespace {

// Ties a pixel type to its suite's struct, name and version, so the templates below acquire and
// cast consistently. Only the three specialisations are defined; another pixel type does not
// compile.
template <typename Pixel>
struct SuiteOf;
template <>
struct SuiteOf<PF_Pixel> {
  using Suite = PF_Iterate8Suite2;
  static constexpr const char* kName = kPFIterate8Suite;
  static constexpr int32_t kVersion = kPFIterate8SuiteVersion2;
};
template <>
struct SuiteOf<PF_Pixel16> {
  using Suite = PF_iterate16Suite2;
  static constexpr const char* kName = kPFIterate16Suite;
  static constexpr int32_t kVersion = kPFIterate16SuiteVersion2;
};
template <>
struct SuiteOf<PF_PixelFloat> {
  using Suite = PF_iterateFloatSuite1;
  static constexpr const char* kName = kPFIterateFloatSuite;
  static constexpr int32_t kVersion = kPFIterateFloatSuiteVersion1;
};

// Steps over rows in bytes and only then over columns in pixels, because rowbytes may be negative
// or, with padding 6 on 8-byte pixels, no multiple of the pixel size.
template <typename Pixel>
Pixel* Address(const PF_LayerDef* world, int32_t x, int32_t y) {
  return reinterpret_cast<Pixel*>(static_cast<char*>(world->data) +
                                  static_cast<std::ptrdiff_t>(y) * world->rowbytes) +
         x;
}

// What a pix_fn saw. Visits are counted per dst pixel; anything unexpected counts as wrong.
struct Probe {
  // Both worlds are borrowed and must outlive the probe.
  const PF_LayerDef* dst = nullptr;
  const PF_LayerDef* src = nullptr;
  // The area where calls are expected; right and bottom are exclusive.
  PF_LRect box{};
  std::optional<std::thread::id> only_thread;  // every call must come from this thread
  // One counter per dst pixel in row-major order, without padding. They are atomic because bands
  // may run at the same time.
  std::unique_ptr<std::atomic<int>[]> visits;
  std::atomic<int> wrong{0};
  // Errors returned at given pixels.
  struct ErrorAt {
    int32_t x, y;
    PF_Err code;
  };
  // Read by the visiting threads without a lock, so it may change only between runs.
  std::vector<ErrorAt> errors;
  SPBasicSuite* call_back = nullptr;  // when set, column 0 acquires and releases a suite
  std::mutex threads_mutex;
  std::set<std::thread::id> threads;  // every thread that made a call

  // The trailing parentheses of the array new start every counter at zero.
  Probe(const PF_LayerDef* dst_world, PF_LRect visited)
      : dst(dst_world),
        box(visited),
        visits(new std::atomic<int>[dst_world->width * dst_world->height]()) {}
  int Visits(int32_t x, int32_t y) const { return visits[y * dst->width + x].load(); }
};

// The pix_fn handed to the suites, with the Probe as refcon. It may run on several threads at
// once, so it changes only atomics and the locked set, and reports mismatches through the wrong
// counter.
template <typename Pixel>
PF_Err Visit(void* refcon, int32_t x, int32_t y, Pixel* in, Pixel* out) {
  Probe& probe = *static_cast<Probe*>(refcon);
  // Returning here also keeps coordinates outside dst from indexing past the visits array.
  if (x < probe.box.left || x >= probe.box.right || y < probe.box.top || y >= probe.box.bottom) {
    ++probe.wrong;
    return PF_Err_NONE;
  }
  // Where the source is missing or does not reach, the input pointer is expected to be the dst
  // pixel itself. With a source 601 wide, that starts at x = 601.
  const bool in_src = probe.src != nullptr && x < probe.src->width && y < probe.src->height;
  Pixel* const want_in = in_src ? Address<Pixel>(probe.src, x, y) : Address<Pixel>(probe.dst, x, y);
  if (out != Address<Pixel>(probe.dst, x, y) || in != want_in) ++probe.wrong;
  if (probe.only_thread && std::this_thread::get_id() != *probe.only_thread) ++probe.wrong;
  ++probe.visits[y * probe.dst->width + x];
  // Recording at the first column only takes the lock once per row instead of once per pixel.
  if (x == probe.box.left) {
    std::lock_guard<std::mutex> lock(probe.threads_mutex);
    probe.threads.insert(std::this_thread::get_id());
  }
  if (probe.call_back != nullptr && x == 0) {
    const void* suite = nullptr;
    if (probe.call_back->AcquireSuite(kPFANSISuite, kPFANSISuiteVersion1, &suite) != kSPNoError ||
        probe.call_back->ReleaseSuite(kPFANSISuite, kPFANSISuiteVersion1) != kSPNoError)
      ++probe.wrong;
  }
  // Checked after the visit is counted, so a pixel that returns an error still has a count of one.
  for (const Probe::ErrorAt& error : probe.errors) {
    if (error.x == x && error.y == y) return error.code;
  }
  return PF_Err_NONE;
}

// Runs the depth's iterate suite of `host` (made current here) with Visit.
template <typename Pixel>
PF_Err RunIterate(Host& host, Image* src, const PF_LRect* area, Probe& probe, Image& dst) {
  HostScope scope(host);
  PF_InData in_data = host.MakeInData();
  const void* suite = nullptr;
  EXPECT_EQ(
      in_data.pica_basicP->AcquireSuite(SuiteOf<Pixel>::kName, SuiteOf<Pixel>::kVersion, &suite),
      kSPNoError);
  const auto* iterate = static_cast<const typename SuiteOf<Pixel>::Suite*>(suite);
  // The progress range runs from 0 to the dst height, which the call log is checked against later.
  const PF_Err err = iterate->iterate(&in_data, 0, dst.height(), src ? src->world() : nullptr, area,
                                      &probe, &Visit<Pixel>, dst.world());
  // The error is held in err first, so the suite is released on failure too and the ledger stays
  // balanced.
  in_data.pica_basicP->ReleaseSuite(SuiteOf<Pixel>::kName, SuiteOf<Pixel>::kVersion);
  return err;
}

// What is passed as src: null, the dst image itself, or a separate image smaller than dst with
// bottom-up rows.
enum class Source { kNone, kDst, kSmallerBottomUp };

struct Case {
  const char* name;
  Depth depth;
  int32_t width, height, padding;
  bool bottom_up;
  // Passed to SetThreads; 0 stands for all threads, and 1 also requires every call to come from
  // the calling thread.
  int threads;
  Source source;
  // Without a value the suite gets a null area, and every dst pixel is expected to be visited.
  std::optional<PF_LRect> area;
};

template <typename Pixel>
void CheckEveryPixelOnce(const Case& c) {
  Host host;
  host.SetThreads(c.threads);
  Image dst(c.depth, c.width, c.height, c.padding, c.bottom_up);
  // Declared at function level because src points into it until the run is over.
  std::optional<Image> smaller;
  Image* src = nullptr;
  if (c.source == Source::kDst) src = &dst;
  if (c.source == Source::kSmallerBottomUp) {
    // Smaller both ways, so pixels inside and outside the source both occur: a 20 x 10 dst gets an
    // 11 x 6 source.
    smaller.emplace(c.depth, c.width / 2 + 1, c.height * 2 / 3, BytesPerPixel(c.depth), true);
    src = &*smaller;
  }
  PF_LRect box{0, 0, c.width, c.height};
  if (c.area) {
    // The expected clipping to dst: {-5, 10, 3000, 1000} on 4100 x 70 becomes {0, 10, 3000, 70}.
    box = PF_LRect{std::max(0, c.area->left), std::max(0, c.area->top),
                   std::min(c.width, c.area->right), std::min(c.height, c.area->bottom)};
  }
  Probe probe(dst.world(), box);
  probe.src = src != nullptr ? src->world() : nullptr;
  if (c.threads == 1) probe.only_thread = std::this_thread::get_id();

  EXPECT_EQ(RunIterate<Pixel>(host, src, c.area ? &*c.area : nullptr, probe, dst), PF_Err_NONE);
  EXPECT_EQ(probe.wrong.load(), 0);
  int misses = 0;
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      const bool inside = x >= box.left && x < box.right && y >= box.top && y < box.bottom;
      // Pixels outside the box must have no visits, so an empty area or an image without rows
      // expects none at all.
      misses += probe.Visits(x, y) != (inside ? 1 : 0);
    }
  }
  EXPECT_EQ(misses, 0);

  // Record 0 is the suite acquisition in RunIterate; record 1 is the iterate call.
  const CallRecord& logged = host.calls().at(1);
  EXPECT_EQ(logged.call, HostCall::kIterate);
  EXPECT_EQ(logged.suite, SuiteOf<Pixel>::kName);
  EXPECT_EQ(logged.area_null, !c.area.has_value());
  EXPECT_EQ(logged.progress_final, c.height);
  EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();
}

TEST(Iterate, VisitsEveryPixelOnceWithItsCoordinatesAndPointers) {
  // Wide rows make several bands, so that the threaded cases do split the work.
  const Case cases[] = {
      {"8-bit, one thread", Depth::k8, 37, 23, 0, false, 1, Source::kNone, std::nullopt},
      {"16-bit, padded bottom-up, 8 threads, src is dst", Depth::k16, 1500, 40, 6, true, 8,
       Source::kDst, std::nullopt},
      {"float, padded, all threads, smaller bottom-up src", Depth::kFloat, 1200, 50, 12, false, 0,
       Source::kSmallerBottomUp, std::nullopt},
      {"8-bit, 4 threads, area clipped to dst", Depth::k8, 4100, 70, 4, true, 4, Source::kNone,
       PF_LRect{-5, 10, 3000, 1000}},
      {"16-bit, one thread, inner area, smaller src", Depth::k16, 20, 10, 2, false, 1,
       Source::kSmallerBottomUp, PF_LRect{3, 2, 15, 9}},
      {"float, empty area", Depth::kFloat, 8, 8, 0, false, 2, Source::kNone, PF_LRect{5, 5, 5, 9}},
      {"8-bit, no rows", Depth::k8, 16, 0, 0, false, 3, Source::kNone, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The pixel type must match the image's depth, as it selects both the suite and the pointer
    // arithmetic.
    switch (c.depth) {
      case Depth::k8:
        CheckEveryPixelOnce<PF_Pixel>(c);
        break;
      case Depth::k16:
        CheckEveryPixelOnce<PF_Pixel16>(c);
        break;
      case Depth::kFloat:
        CheckEveryPixelOnce<PF_PixelFloat>(c);
        break;
    }
  }
}

TEST(Iterate, ReturnsTheFirstError) {
  // 4096 8-bit pixels a row: several rows a band and many bands.
  Image dst(Depth::k8, 4096, 64);
  const PF_LRect all{0, 0, 4096, 64};
  {
    SCOPED_TRACE("one thread: raster order, nothing after the error");
    Host host;
    host.SetThreads(1);
    Probe probe(dst.world(), all);
    // In raster order (10, 21) comes first, after 21 * 4096 + 10 = 86026 pixels, so error 9 at row
    // 50 is never reached.
    probe.errors = {{10, 21, 7}, {5, 50, 9}};
    EXPECT_EQ(RunIterate<PF_Pixel>(host, nullptr, nullptr, probe, dst), 7);
    int wrong_visits = 0;
    for (int32_t y = 0; y < 64; ++y) {
      for (int32_t x = 0; x < 4096; ++x) {
        // x <= 10 includes the failing pixel, which was counted before it returned its error.
        const bool before = y < 21 || (y == 21 && x <= 10);
        wrong_visits += probe.Visits(x, y) != (before ? 1 : 0);
      }
    }
    EXPECT_EQ(wrong_visits, 0);
    EXPECT_EQ(host.calls().at(1).result, 7);
  }
  {
    SCOPED_TRACE("many threads");
    Host host;
    host.SetThreads(8);
    Probe probe(dst.world(), all);
    // With a single failing pixel the result is certain, whichever thread reaches it.
    probe.errors = {{4000, 33, 11}};
    EXPECT_EQ(RunIterate<PF_Pixel>(host, nullptr, nullptr, probe, dst), 11);
    // The two pixels may be reached in either order on several threads, so either code is
    // accepted. The visit counts carry over from the run before and are not checked.
    probe.errors = {{10, 21, 7}, {5, 50, 9}};
    const PF_Err err = RunIterate<PF_Pixel>(host, nullptr, nullptr, probe, dst);
    EXPECT_TRUE(err == 7 || err == 9) << err;
  }
  {
    SCOPED_TRACE("an injected fault: no pixel visited");
    Host host;
    // The fault makes the iterate call return 13 without running Visit.
    host.AddFault(Fault{HostCall::kIterate, 0, Fault::kError, 13});
    Probe probe(dst.world(), all);
    EXPECT_EQ(RunIterate<PF_Pixel>(host, nullptr, nullptr, probe, dst), 13);
    EXPECT_EQ(probe.Visits(0, 0), 0);
    EXPECT_TRUE(host.FaultsHit());
  }
}

TEST(Iterate, WorkerThreadsAnswerForTheirHost) {
  Host host;
  host.SetThreads(8);
  Image dst(Depth::kFloat, 2048, 40);
  Probe probe(dst.world(), PF_LRect{0, 0, 2048, 40});
  // Makes Visit acquire and release a suite at column 0 of each row, from whichever thread runs
  // that row.
  probe.call_back = host.MakeInData().pica_basicP;
  EXPECT_EQ(RunIterate<PF_PixelFloat>(host, nullptr, nullptr, probe, dst), PF_Err_NONE);
  EXPECT_EQ(probe.wrong.load(), 0);
  // One acquisition by RunIterate for the iterate suite, and one for each of the 40 rows.
  EXPECT_EQ(host.ledger().suites_acquired, 1 + 40);
  EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();
}

// A caller that renders several frames as tasks of one arena has every host iterate in
// that arena: its bands run on that arena's threads and no others, each answering for its
// host.
TEST(Iterate, InTheCallersArenaRunsOnItsThreadsOnly) {
  Host host;
  host.SetThreads(8);
  host.UseCallersArena();
  Image dst(Depth::k8, 4096, 64);
  Probe probe(dst.world(), PF_LRect{0, 0, 4096, 64});
  probe.call_back = host.MakeInData().pica_basicP;
  // Three slots, fewer than the 8 threads set on the host, so bands that ran outside this arena
  // could show up as extra threads.
  tbb::task_arena arena(3);
  // RunIterate has to be called inside execute, which makes this arena the current one for the
  // calling thread.
  arena.execute(
      [&] { EXPECT_EQ(RunIterate<PF_Pixel>(host, nullptr, nullptr, probe, dst), PF_Err_NONE); });
  EXPECT_EQ(probe.wrong.load(), 0);
  int misses = 0;
  for (int32_t y = 0; y < 64; ++y) {
    for (int32_t x = 0; x < 4096; ++x) misses += probe.Visits(x, y) != 1;
  }
  EXPECT_EQ(misses, 0);
  // An upper bound only: the scheduler may leave some of the arena's slots unused.
  EXPECT_LE(probe.threads.size(), 3u);
  EXPECT_EQ(host.ledger().suites_acquired, 1 + 64);
  EXPECT_TRUE(host.ledger().Balanced()) << host.ledger().Describe();
}

}  // namespace
}  // namespace headless
