// What every benchmark program here prints: Google Benchmark's usual console
// rows, then one line per comparison giving our figure over the peer's, both
// measured in the same run on the same input. With repetitions the line gives
// the median of the per-repetition ratios (repetition i of ours over
// repetition i of the peer), with their range; --benchmark_enable_random_
// interleaving=true alternates ours and the peer. With
// --benchmark_report_aggregates_only (or _display_) the console shows only
// the aggregate rows and the ratio line is the same median; an
// --benchmark_out file then holds every run. A comparison whose runs are
// missing (filtered out, or failed) is left out of the summary.
#pragma once

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <thread>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>
#include <algorithm>
#include <cstring>

namespace bench {

// The figure compared. Rates come from the counters that SetBytesProcessed
// and SetItemsProcessed set; a ratio above 1 is faster than the peer for a
// rate and slower for the real time.
enum class Figure { RealTime, BytesPerSecond, ItemsPerSecond };

// Two full benchmark names as the console prints them ("BM_Loop/1000").
// With a counter name, that user counter of the run is compared instead of
// the program's figure; ours and the peer may be one run with two counters.
struct Comparison {
  std::string ours;
  std::string peer;
  std::string oursCounter = "";
  std::string peerCounter = "";
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter(Figure figure, std::vector<Comparison> comparisons, bool aggregatesOnly)
      : m_figure(figure), m_comparisons(std::move(comparisons)), m_aggregatesOnly(aggregatesOnly) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred)
        m_runs[run.benchmark_name()][run.repetition_index] = Measured{run.GetAdjustedRealTime(), Counters(run)};
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
        m_medians[run.run_name.str()] = Measured{run.GetAdjustedRealTime(), Counters(run)};
      // Rows of single runs show whenever aggregates will not follow.
      if (!m_aggregatesOnly || run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void PrintRatios() const {
    std::printf("\nratios (ours / peer, %s):\n", Caption());
    for (const Comparison& comparison : m_comparisons) {
      std::vector<double> ratios = PairedRatios(comparison);
      if (ratios.empty()) {
        // Only the aggregates reached the reporter: the medians' ratio.
        const double ratio = MedianRatio(comparison);
        if (ratio > 0) ratios.push_back(ratio);
      }
      if (ratios.empty()) continue;
      std::sort(ratios.begin(), ratios.end());
      const std::size_t n = ratios.size();
      const double median = n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
      std::printf("  %-40s / %-40s = %.2f", Label(comparison.ours, comparison.oursCounter).c_str(),
                  Label(comparison.peer, comparison.peerCounter).c_str(), median);
      if (n > 1) std::printf("  (median of %zu repetitions, %.2f to %.2f)", n, ratios.front(), ratios.back());
      std::printf("\n");
    }
    std::fflush(stdout);
  }

private:
  struct Measured {
    double realTime = 0;
    std::map<std::string, double> counters;
  };

  static std::map<std::string, double> Counters(const Run& run) {
    std::map<std::string, double> counters;
    for (const auto& counter : run.counters) counters[counter.first] = counter.second.value;
    return counters;
  }

  static std::string Label(const std::string& name, const std::string& counter) {
    return counter.empty() ? name : name + " [" + counter + "]";
  }

  double FigureOf(const Measured& measured, const std::string& counter) const {
    std::string name = counter;
    if (name.empty()) {
      if (m_figure == Figure::RealTime) return measured.realTime;
      name = m_figure == Figure::BytesPerSecond ? "bytes_per_second" : "items_per_second";
    }
    auto found = measured.counters.find(name);
    return found == measured.counters.end() ? 0 : found->second;
  }

  std::vector<double> PairedRatios(const Comparison& comparison) const {
    std::vector<double> ratios;
    auto ours = m_runs.find(comparison.ours);
    auto peer = m_runs.find(comparison.peer);
    if (ours == m_runs.end() || peer == m_runs.end()) return ratios;
    for (const auto& repetition : ours->second) {
      auto partner = peer->second.find(repetition.first);
      if (partner == peer->second.end()) continue;
      const double theirs = FigureOf(partner->second, comparison.peerCounter);
      if (theirs > 0) ratios.push_back(FigureOf(repetition.second, comparison.oursCounter) / theirs);
    }
    return ratios;
  }

  double MedianRatio(const Comparison& comparison) const {
    auto ours = m_medians.find(comparison.ours);
    auto peer = m_medians.find(comparison.peer);
    if (ours == m_medians.end() || peer == m_medians.end()) return 0;
    const double theirs = FigureOf(peer->second, comparison.peerCounter);
    return theirs > 0 ? FigureOf(ours->second, comparison.oursCounter) / theirs : 0;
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
  bool m_aggregatesOnly;
  // By benchmark name, then repetition index.
  std::map<std::string, std::map<std::int64_t, Measured>> m_runs;
  std::map<std::string, Measured> m_medians;
};

// Takes the aggregates-only flags out of the command line, so that the
// reporter still sees every repetition; true when one of them was on.
inline bool TakeAggregatesOnlyFlags(int& argc, char** argv) {
  bool on = false;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    bool flag = false;
    for (const char* name : {"--benchmark_report_aggregates_only", "--benchmark_display_aggregates_only"}) {
      const std::size_t length = std::strlen(name);
      if (std::strncmp(argument, name, length) != 0 || (argument[length] != 0 && argument[length] != '=')) continue;
      flag = true;
      const char* value = argument[length] == '=' ? argument + length + 1 : "true";
      on = on || std::strcmp(value, "true") == 0 || std::strcmp(value, "1") == 0 || std::strcmp(value, "yes") == 0;
    }
    if (!flag) argv[kept++] = argv[i];
  }
  argc = kept;
  argv[argc] = nullptr;
  return on;
}

// The whole main() of a benchmark program: runs what the command line selects
// and prints the ratios last.
inline int RunAndCompare(int argc, char** argv, Figure figure, std::vector<Comparison> comparisons) {
  const bool aggregatesOnly = TakeAggregatesOnlyFlags(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(figure, std::move(comparisons), aggregatesOnly);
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

// A loopback TCP port that was free a moment ago, and whether one accepts.
inline std::uint16_t FreePort() {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof where;
  std::uint16_t port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&where), &length) == 0)
    port = ntohs(where.sin_port);
  ::close(s);
  return port;
}

inline bool Accepting(std::uint16_t port) {
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(s);
  return ok;
}

// nginx in the foreground, one process, as the current user, serving
// folder/www on 127.0.0.1:port with its files in folder; -1 on failure.
inline pid_t StartNginx(const std::string& folder, std::uint16_t port) {
  std::ofstream config(folder + "/nginx.conf");
  if (::geteuid() == 0) config << "user root root;\n";
  config << "daemon off;\nmaster_process off;\nworker_processes 1;\npid " << folder << "/nginx.pid;\n"
         << "error_log " << folder << "/error.log;\nevents { worker_connections 1024; }\n"
         << "http {\n  access_log off;\n  sendfile on;\n  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << folder << "/body;\n  proxy_temp_path " << folder << "/proxy;\n"
         << "  fastcgi_temp_path " << folder << "/fastcgi;\n  uwsgi_temp_path " << folder << "/uwsgi;\n"
         << "  scgi_temp_path " << folder << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << port << ";\n    root " << folder << "/www;\n  }\n}\n";
  config.close();
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    const std::string prefix = folder + "/";
    const std::string errorLog = folder + "/error.log";
    const std::string configPath = folder + "/nginx.conf";
    ::execl("/usr/sbin/nginx", "nginx", "-p", prefix.c_str(), "-e", errorLog.c_str(), "-c", configPath.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; pid > 0 && i < 250; ++i) {
    if (Accepting(port)) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return -1;
}

// nginx as StartNginx starts it, on a free port (a few tries, as another
// program may take the port meanwhile): its pid and port, or -1 with a line on
// standard error.
inline pid_t StartNginxOnFreePort(const std::string& folder, std::uint16_t& port) {
  pid_t nginx = -1;
  for (int attempt = 0; attempt < 5 && nginx < 0; ++attempt) {
    port = FreePort();
    nginx = StartNginx(folder, port);
  }
  if (nginx < 0) std::fprintf(stderr, "nginx did not start (is it installed? scripts/setup)\n");
  return nginx;
}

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

