// What every benchmark program here prints: Google Benchmark's usual console
// rows, then one line per comparison giving our figure over the peer's, both
// measured in the same run on the same input. A comparison whose runs are
// missing (filtered out, or failed) is left out of the summary.
#pragma once

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The figure compared. Rates come from the counters that SetBytesProcessed
// and SetItemsProcessed set; a ratio above 1 is faster than the peer for a
// rate and slower for the real time.
enum class Figure { RealTime, BytesPerSecond, ItemsPerSecond };

// Two full benchmark names as the console prints them ("BM_Loop/1000").
struct Comparison {
  std::string ours;
  std::string peer;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter(Figure figure, std::vector<Comparison> comparisons)
      : m_figure(figure), m_comparisons(std::move(comparisons)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) m_figures[run.benchmark_name()] = FigureOf(run);
    }
  }

  void PrintRatios() const {
    std::printf("\nratios (ours / peer, %s):\n", Caption());
    for (const Comparison& comparison : m_comparisons) {
      auto ours = m_figures.find(comparison.ours);
      auto peer = m_figures.find(comparison.peer);
      if (ours == m_figures.end() || peer == m_figures.end() || peer->second <= 0) continue;
      std::printf("  %-40s / %-40s = %.2f\n", comparison.ours.c_str(), comparison.peer.c_str(),
                  ours->second / peer->second);
    }
    std::fflush(stdout);
  }

private:
  double FigureOf(const Run& run) const {
    if (m_figure == Figure::RealTime) return run.GetAdjustedRealTime();
    auto counter = run.counters.find(m_figure == Figure::BytesPerSecond ? "bytes_per_second" : "items_per_second");
    return counter == run.counters.end() ? 0 : counter->second.value;
  }

  const char* Caption() const {
    switch (m_figure) {
      case Figure::RealTime: return "real time per iteration, lower is faster";
      case Figure::BytesPerSecond: return "bytes per second, higher is faster";
      case Figure::ItemsPerSecond: return "items per second, higher is faster";
    }
    return "";
  }

  Figure m_figure;
  std::vector<Comparison> m_comparisons;
  std::map<std::string, double> m_figures;
};

// The whole main() of a benchmark program: runs what the command line selects
// and prints the ratios last.
inline int RunAndCompare(int argc, char** argv, Figure figure, std::vector<Comparison> comparisons) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(figure, std::move(comparisons));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}

// A fresh folder under /tmp for the files a benchmark makes, removed with
// everything in it when the program ends.
class ScratchFolder {
public:
  ScratchFolder() {
    char pattern[] = "/tmp/kldbench.XXXXXX";
    if (::mkdtemp(pattern)) m_path = pattern;
  }
  ~ScratchFolder() {
    if (!m_path.empty()) std::system(("rm -rf '" + m_path + "'").c_str());
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool Made() const { return !m_path.empty(); }
  const std::string& Path() const { return m_path; }

private:
  std::string m_path;
};

// The tests' python relay (its script path given), started in the folder
// with the rules written there: its port, or 0 when it did not start. The
// caller ends it with kill(pid, SIGTERM) and waitpid.
inline int StartTestRelay(const char* script, const std::string& folder, const std::string& rulesJson, int& pid) {
  { std::FILE* rules = std::fopen((folder + "/rules.json").c_str(), "w");
    if (!rules) return 0;
    std::fputs(rulesJson.c_str(), rules);
    std::fclose(rules); }
  const std::string command = std::string("python3 ") + script + " 127.0.0.1 0 '" + folder + "/rules.json' '" + folder +
                              "/relay.log' > '" + folder + "/port' 2>/dev/null & echo $!";
  std::FILE* started = ::popen(command.c_str(), "r");
  pid = 0;
  if (!started || std::fscanf(started, "%d", &pid) != 1) return 0;
  ::pclose(started);
  int port = 0;
  for (int i = 0; i < 400 && port == 0; ++i) {
    if (std::FILE* file = std::fopen((folder + "/port").c_str(), "r")) {
      if (std::fscanf(file, "%d", &port) != 1) port = 0;
      std::fclose(file);
    }
    if (port == 0) ::usleep(25000);
  }
  return port;
}

}  // namespace bench
