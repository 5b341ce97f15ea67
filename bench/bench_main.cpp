// tidewarp_bench [--summary=FILE] [--threads=N] [benchmark flags]: runs every measurement
// on the same frame, then prints the summary table and, with --summary, writes it as CSV
// to FILE. --threads sets the thread count of the multi-threaded cases (default: all
// hardware threads).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "benches.h"
#include "summary.h"

int main(int argc, char** argv) {
  std::string summary_path;
  // Interleaved repetitions by default; a flag on the command line comes later and wins.
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  std::vector<char*> args{argv[0], interleave};
  for (int i = 1; i < argc; ++i) {
    constexpr const char kSummary[] = "--summary=";
    constexpr const char kThreads[] = "--threads=";
    if (std::strncmp(argv[i], kSummary, sizeof(kSummary) - 1) == 0) {
      summary_path = argv[i] + sizeof(kSummary) - 1;
    } else if (std::strncmp(argv[i], kThreads, sizeof(kThreads) - 1) == 0) {
      const int threads = std::atoi(argv[i] + sizeof(kThreads) - 1);
      if (threads < 1) {
        std::cerr << "tidewarp_bench: --threads needs a count of 1 or more\n";
        return 2;
      }
      bench::SetAllThreads(threads);
    } else {
      args.push_back(argv[i]);
    }
  }
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);

  bench::RegisterLimitBenchmarks();
  bench::RegisterFillBenchmarks();
  bench::RegisterFrameBenchmarks();
  bench::RegisterPeerBenchmarks();

  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 2;
  bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const std::vector<bench::SummaryRow> rows = bench::Summarise();
  bench::PrintSummary(std::cout, rows);
  if (!summary_path.empty()) {
    std::ofstream csv(summary_path);
    bench::WriteCsv(csv, rows);
    if (!csv) {
      std::cerr << "tidewarp_bench: cannot write " << summary_path << "\n";
      return 1;
    }
    std::cout << "\nsummary written to " << summary_path << "\n";
  }
  return 0;
}
