// What every benchmark program here prints: Google Benchmark's usual console
// rows, then one line per comparison giving our figure over the peer's, both
// measured in the same run on the same input. A comparison whose runs are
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

}  // namespace bench

