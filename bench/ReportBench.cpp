// A full report of 100,000 messages over 10 sites: built through the report
// file (headers and one state line at a time) beside writing the same bytes
// in one pass, and posted through the report post beside curl
// --data-binary @file to the same python test relay on loopback, in one
// run. Figures are real time per iteration; the last lines give ours / peer.

#include "AuthenticationHandler.h"
#include "ReportFile.h"
#include "ReportPost.h"
#include "Site.h"
#include "StoragePath.h"
#include "URL.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Measures two stages of reporting, composing the text and sending it, each against a simple peer.
// main prepares the shared globals first: the sites, a finished report saved to disk, its header
// text and the relay's URL. The composing benchmarks walk the same sites in the same order, while
// the sending ones both read the saved report. The relay runs as a child process that main starts
// before the benchmarks and stops after them.
constexpr int kSites = 10;
constexpr int kPerSite = 10000;

std::vector<std::unique_ptr<Site>> g_sites;
std::string g_report;  // a report kept for the post
std::string g_url;
std::string g_scratch;

// The full report, through the report file.
void WriteReport(ReportFile& report) {
  // Ids run on across sites: the first site gets 1 to 10000 and the second starts at 10001. Odd
  // positions i pass true, so id 1 is false and id 2 is true.
  int id = 0;
  for (const auto& site : g_sites) {
    report.AddSiteHeader(site.get());
    for (int i = 0; i < kPerSite; ++i) report.AddRemedonStateAbsolute(++id, (i & 1) != 0);
  }
  report.ReportEnd();
}

void BuildReport(benchmark::State& state) {
  for (auto _ : state) {
    ReportFile report(FileLocation(), true, Instant::Now(), true);
    WriteReport(report);
    benchmark::DoNotOptimize(report.GetPath());
  }
  state.SetItemsProcessed(state.iterations() * kSites * kPerSite);
}

// The same bytes composed in memory and written once.
std::string g_head;  // the report's file header, as the report file wrote it

// Must mirror WriteReport line for line, or the two benchmarks would no longer produce the same
// amount of text. Only the file header is reused, since it comes from the report file itself.
void OnePass(benchmark::State& state) {
  const std::string& head = g_head;
  for (auto _ : state) {
    std::string text = head;
    int id = 0;
    for (const auto& site : g_sites) {
      text += "===\r\nSiteName: " + std::string(site->GetName().Text()) + "\r\nSiteVersion: 0\r\nSiteURL: " +
              site->SiteLocatorDecoded().Text() + "\r\nSiteType: Remedon\r\n\r\n";
      for (int i = 0; i < kPerSite; ++i) {
        // The first two lines of a report's first site come out as !1 and =2.
        text += (i & 1) ? '=' : '!';
        text += std::to_string(++id);
        text += "\r\n";
      }
    }
    text += "===\r\n";
    std::FILE* file = std::fopen((g_scratch + "/onepass").c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  state.SetItemsProcessed(state.iterations() * kSites * kPerSite);
}

void Post(benchmark::State& state) {
  // One handler serves all iterations, so its setup is not timed.
  AuthenticationHandler authentication;
  for (auto _ : state) {
    if (!PostReport(g_url.c_str(), g_report.c_str(), authentication)) state.SkipWithError("post refused");
  }
}

void Curl(benchmark::State& state) {
  // The paths are in single quotes for the shell. Each iteration also pays for starting that shell
  // and curl.
  const std::string command = "curl -s -o /dev/null -H 'content-type: application/x-klonda-tovicant-report' "
                              "--data-binary @'" + g_report + "' '" + g_url + "'";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  }
}

}  // namespace

// Fixing the iterations and using real time adds /iterations:5/real_time to the reported name, and
// the pairs in main must spell that suffix out.
BENCHMARK(BuildReport)->Name("FullReport_100000/ReportFile")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(OnePass)->Name("FullReport_100000/OnePass")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Post)->Name("Post_100000/PostReport")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(Curl)->Name("Post_100000/curl")->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  g_scratch = scratch.Path();
  // The settings path and the storage location are put in place before any site or report is
  // created.
  std::ofstream(g_scratch + "/client.ini") << "";
  ::setenv("KLDClientConfigPath", (g_scratch + "/client.ini").c_str(), 1);
  StoragePath::SetStorageLocation(FileLocation(g_scratch.c_str()));
  for (int i = 0; i < kSites; ++i) {
    const std::string name = "site" + std::to_string(i);
    g_sites.push_back(std::make_unique<Site>(Stringy(name.c_str()),
                                             URL(ConstData(("http://relay.example:52311/" + name).c_str()))));
  }
  {
    ReportFile report(FileLocation(), true, Instant::Now(), true);
    WriteReport(report);
    g_report = g_scratch + "/report.txt";
    // The bytes are copied while the report object is still alive, so the posts do not depend on
    // what happens to its file afterwards.
    std::ifstream in(report.GetPath(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string text = bytes.str();
    // Keeps everything through the first blank line; the 4 covers the two line ends that find
    // points at.
    g_head = text.substr(0, text.find("\r\n\r\n") + 4);
    std::ofstream(g_report, std::ios::binary) << text;
  }

  // The test relay, accepting every report.
  std::ofstream(g_scratch + "/rules.json") << "[{\"match\": \"\", \"status\": 200, \"headers\": "
                                              "[\"x-klonda-tovicant-status: 1\"]}]";
  // Port 0 lets the system pick a free port, which the script prints into the port file. With the
  // relay's output redirected, the pipe carries just the background process id from echo.
  const std::string command = "python3 " KLD_RELAY_SCRIPT " 127.0.0.1 0 '" + g_scratch + "/rules.json' '" +
                              g_scratch + "/relay.log' > '" + g_scratch + "/port' 2>/dev/null & echo $!";
  std::FILE* started = ::popen(command.c_str(), "r");
  int pid = 0;
  if (!started || std::fscanf(started, "%d", &pid) != 1) return 1;
  ::pclose(started);
  int port = 0;
  // Waits up to 400 times 25 ms, about ten seconds. A missing or still empty port file leaves port
  // at 0, so the loop tries again.
  for (int i = 0; i < 400 && port == 0; ++i) {
    std::ifstream(g_scratch + "/port") >> port;
    if (port == 0) ::usleep(25000);
  }
  if (port == 0) return 1;
  g_url = "http://127.0.0.1:" + std::to_string(port) + "/cgi-bin/rovuvever/PostResults.exe";

  const int result = bench::RunAndCompare(
      argc, argv, bench::Figure::RealTime,
      {{"FullReport_100000/ReportFile/iterations:5/real_time", "FullReport_100000/OnePass/iterations:5/real_time"},
       {"Post_100000/PostReport/iterations:5/real_time", "Post_100000/curl/iterations:5/real_time"}});
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  // Releases the sites while main is still running instead of during static destruction.
  g_sites.clear();
  return result;
}
