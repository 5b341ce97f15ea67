/*
 * Collects benchmark timings and turns them into a comparison table. Add records an entry and
 * registers its body; while the benchmarks run, SummaryReporter keeps the fastest time under each
 * name; Summarise then joins the two by NameOf, and PrintSummary or WriteCsv formats the rows. The
 * entries and times are shared static state without locking, so Summarise belongs after the run.
 */
#include "summary.h"

#include <cstdio>
#include <map>
#include <ostream>
#include <utility>

#include "cases.h"

namespace bench {
namespace {

std::vector<Entry>& Entries() {
  static std::vector<Entry> entries;
  return entries;
}

// Nanoseconds per frame of every benchmark that ran, by name.
std::map<std::string, double>& Times() {
  static std::map<std::string, double> times;
  return times;
}

// Mode is left out of the key on purpose: one memcpy or floor measurement serves every edge mode
// at that depth and thread count.
std::string LimitKey(Role role, const std::string& depth, int threads) {
  return std::to_string(static_cast<int>(role)) + "/" + depth + "/" + std::to_string(threads);
}

// Zero stands for "not measured" and becomes an empty cell.
std::string Fixed(double v, int digits) {
  if (v == 0.0) return "";
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, v);
  return text;
}

}  // namespace

// The name doubles as the key that joins entries, times and peers, so a change here must reach
// every peer_name too. An empty mode drops its segment instead of leaving two slashes.
std::string NameOf(const Entry& entry) {
  std::string name = entry.kase + "/" + entry.depth;
  if (!entry.mode.empty()) name += "/" + entry.mode;
  return name + "/t" + std::to_string(entry.threads);
}

// The returned benchmark lets a caller override these defaults, as the peers do with MinTime and
// Repetitions.
benchmark::internal::Benchmark* Add(const Entry& entry,
                                    std::function<void(benchmark::State&)> body) {
  Entries().push_back(entry);
  return benchmark::RegisterBenchmark(NameOf(entry).c_str(),
                                      [body = std::move(body)](benchmark::State& state) {
                                        body(state);
                                        state.SetItemsProcessed(state.iterations() * kPixels);
                                      })
      ->UseRealTime()
      ->Repetitions(kRepetitions)
      ->Unit(benchmark::kMillisecond);
}

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
  // Each case runs several times; its time is that of the fastest repetition, the one
  // least disturbed by whatever else the machine was doing. The console shows the
  // repetitions, not the aggregates of them.
  std::vector<Run> shown;
  for (const Run& run : runs) {
    if (run.run_type != Run::RT_Iteration) continue;
    shown.push_back(run);
    if (run.error_occurred || run.iterations == 0) continue;
    // The accumulated time is in seconds whatever display unit is set: 0.5 s over 100 iterations
    // gives 5,000,000 ns a frame.
    const double ns = run.real_accumulated_time / static_cast<double>(run.iterations) * 1e9;
    // function_name lacks the suffixes the library appends for options such as repetitions and
    // real time, so it equals NameOf(entry).
    auto [time, first] = Times().emplace(run.run_name.function_name, ns);
    if (!first && ns < time->second) time->second = ns;
  }
  if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
}

// Two passes, because a limit may be registered after the entries that are measured against it.
// Entries without a time, such as those filtered out or failed, get no row.
std::vector<SummaryRow> Summarise() {
  const auto& times = Times();
  std::map<std::string, double> limits;  // memcpy and floor, by role, depth and threads
  for (const Entry& e : Entries()) {
    auto t = times.find(NameOf(e));
    if (t == times.end()) continue;
    if (e.role == Role::kMemcpy || e.role == Role::kFloor)
      limits[LimitKey(e.role, e.depth, e.threads)] = t->second / kPixels;
  }
  std::vector<SummaryRow> rows;
  for (const Entry& e : Entries()) {
    auto t = times.find(NameOf(e));
    if (t == times.end()) continue;
    SummaryRow row;
    row.entry = e;
    row.ns_per_px = t->second / kPixels;
    auto m = limits.find(LimitKey(Role::kMemcpy, e.depth, e.threads));
    if (m != limits.end()) row.ratio_to_memcpy = row.ns_per_px / m->second;
    auto f = limits.find(LimitKey(Role::kFloor, e.depth, e.threads));
    if (f != limits.end()) row.ratio_to_floor = row.ns_per_px / f->second;
    if (!e.peer_name.empty()) {
      auto p = times.find(e.peer_name);
      // This ratio is the other way up from the two above: the peer's time over this entry's. At 2
      // ns against a peer's 6 ns it is 3, so above 1 means faster than the peer.
      if (p != times.end()) row.ratio_to_peer = (p->second / kPixels) / row.ns_per_px;
    }
    rows.push_back(row);
  }
  return rows;
}

void PrintSummary(std::ostream& out, const std::vector<SummaryRow>& rows) {
  out << "\n| case | depth | mode | threads | ns/px | ratio_to_memcpy | ratio_to_floor | peer | "
         "ratio_to_peer |\n|---|---|---|---|---|---|---|---|---|\n";
  for (const SummaryRow& r : rows) {
    out << "| " << r.entry.kase << " | " << r.entry.depth << " | " << r.entry.mode << " | "
        << r.entry.threads << " | " << Fixed(r.ns_per_px, 3) << " | " << Fixed(r.ratio_to_memcpy, 2)
        << " | " << Fixed(r.ratio_to_floor, 2) << " | " << r.entry.peer << " | "
        << Fixed(r.ratio_to_peer, 2) << " |\n";
  }
}

// Fields are written unquoted, so names and labels must not contain commas. The field order has to
// follow the header line.
void WriteCsv(std::ostream& out, const std::vector<SummaryRow>& rows) {
  out << "case,depth,mode,threads,ns_per_px,ratio_to_memcpy,ratio_to_floor,peer,ratio_to_peer\n";
  for (const SummaryRow& r : rows) {
    out << r.entry.kase << "," << r.entry.depth << "," << r.entry.mode << "," << r.entry.threads
        << "," << Fixed(r.ns_per_px, 4) << "," << Fixed(r.ratio_to_memcpy, 3) << ","
        << Fixed(r.ratio_to_floor, 3) << "," << r.entry.peer << "," << Fixed(r.ratio_to_peer, 3)
        << "\n";
  }
}

}  // namespace bench
