// The registry of measurements and the summary table: every benchmark renders one frame per
// iteration, and the summary turns its time into nanoseconds per pixel and sets it against
// memcpy, the trivial callback and its peer at the same depth and thread count.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

namespace bench {

// How often every case runs; the summary keeps the fastest. The repetitions of all cases
// are interleaved in random order (bench_main), so that a case's repetitions are spread
// over the whole run rather than caught together in one busy moment of the machine.
constexpr int kRepetitions = 5;

enum class Role {
  kOurs,    // the effect's code: FillFunc in a loop, or a frame through the headless host
  kMemcpy,  // memcpy of the frame: the memory limit
  kFloor,   // the trivial callback through the headless host's iterate
  kPeer,    // an OpenImageIO call
};

struct Entry {
  std::string kase;  // what is measured, e.g. "frame:diagonal:wrapped"
  std::string depth;
  std::string mode;  // edge mode, or empty
  int threads = 1;
  Role role = Role::kOurs;
  std::string peer;       // the peer's label in the table, e.g. "oiio_warp"; empty: none
  std::string peer_name;  // the benchmark name of the peer
};

// The benchmark name an entry is registered under.
std::string NameOf(const Entry& entry);

// Registers `body` (which renders one frame per iteration of its state) under NameOf(entry),
// measured in wall-clock time and repeated kRepetitions times.
benchmark::internal::Benchmark* Add(const Entry& entry,
                                    std::function<void(benchmark::State&)> body);

// The console reporter, keeping the time of every run for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
};

struct SummaryRow {
  Entry entry;
  double ns_per_px = 0.0;
  double ratio_to_memcpy = 0.0;  // 0: not measured
  double ratio_to_floor = 0.0;
  double ratio_to_peer = 0.0;
};

// The rows of every entry that ran, in registration order.
std::vector<SummaryRow> Summarise();
void PrintSummary(std::ostream& out, const std::vector<SummaryRow>& rows);
void WriteCsv(std::ostream& out, const std::vector<SummaryRow>& rows);

}  // namespace bench
