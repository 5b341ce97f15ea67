// tidewarp_bench [--summary=FILE] [benchmark flags]: runs every measurement on the same
// frame, then prints the summary table and, with --summary, writes it as CSV to FILE.
#include <benchmark/benchmark.h>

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
    constexpr const char kFlag[] = "--summary=";
    if (std::strncmp(argv[i], kFlag, sizeof(kFlag) - 1) == 0) {
      summary_path = argv[i] + sizeof(kFlag) - 1;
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
