// The HTTP clients beside curl against one nginx on loopback, in the same
// run: a 1 GiB GET through the request client and through the streaming GET
// (both bodies dropped, like curl -o /dev/null), and the latency of 1,000
// small GETs, each on a new connection (curl is told "Connection: close" so
// that it cannot reuse one). nginx is started by this program with its own
// configuration in a scratch folder on a free port and stopped at the end.
// Figures are real time per iteration; the last lines give ours / curl.

#include "GetPostHttp.h"
#include "HttpGet.h"

#include "BenchSupport.h"

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

namespace {

// 1,073,741,824 bytes. The served file is given this length, the streaming GET checks its count
// against it, and the throughput figures are computed from it.
constexpr long long kLargeBytes = 1LL << 30;
constexpr int kSmallGets = 1000;

struct Setup {
  std::string largeURL;
  std::string smallURL;
  std::string curlSmallConfig;
};
// The benchmark functions take no arguments of their own, so main passes them the URLs and the
// path of curl's configuration here. It has to be filled before the benchmarks run.
Setup g_setup;

class NeverStop : public GetStopFunctor {};

// Drops the body; counts it.
class DroppingHandler : public HttpHandlerBase {
public:
  explicit DroppingHandler(const std::string& url) : m_url(url) {}
  Stringy GetUrl() override { return Stringy(m_url.c_str()); }
  void ProcessRequestHeader(Stringy&) override {}
  void ProcessResponseHeader(const char*) override {}
  void SetHttpStatus(int status) override { m_status = status; }
  void SetContentLength(std::uint64_t) override {}
  void SetHeadersReceived() override {}
  void ReceiveStart() override {}
  // The count lets the caller tell a complete body from one cut short, which a status of 200 alone
  // would not show.
  void Receive(const char*, unsigned long count) override { m_bytes += count; }
  void ReceiveEnd() override {}
  void ProgressSetMessage(const char*) override {}
  void GetStop() override {}

  std::string m_url;
  // Stays 0 when no status is delivered, so a request that got no response fails a comparison with
  // 200.
  int m_status = 0;
  long long m_bytes = 0;
};

void RequestClientLargeGet(benchmark::State& state) {
  AuthenticationHandler authentication;
  NeverStop never;
  for (auto _ : state) {
    // Declared inside the loop so that a 200 from an earlier iteration cannot stand in for a
    // missing one.
    int status = 0;
    const int result = GetHttp(g_setup.largeURL.c_str(), "/dev/null", "", nullptr, 0, status, 60, never, authentication);
    if (result != cHttpOk || status != 200) state.SkipWithError("request client GET failed");
  }
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void StreamingLargeGet(benchmark::State& state) {
  AuthenticationHandler authentication;
  for (auto _ : state) {
    // A new handler for each GET, because the byte count only grows: a second GET through the same
    // one would end at 2 GiB and fail the check below.
    DroppingHandler handler(g_setup.largeURL);
    HttpGet(handler, authentication, TimeInterval(60 * 1000000LL));
    if (handler.m_status != 200 || handler.m_bytes != kLargeBytes) state.SkipWithError("streaming GET failed");
  }
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void CurlLargeGet(benchmark::State& state) {
  // With -f an HTTP error gives a non-zero exit, which the check of the command's result relies
  // on. The --noproxy option keeps proxy settings in the environment from routing the loopback
  // request elsewhere.
  const std::string command = "curl -s -f --noproxy '*' -o /dev/null '" + g_setup.largeURL + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetBytesProcessed(state.iterations() * kLargeBytes);
}

void RequestClientSmallGets(benchmark::State& state) {
  AuthenticationHandler authentication;
  NeverStop never;
  for (auto _ : state) {
    for (int i = 0; i < kSmallGets; ++i) {
      int status = 0;
      if (GetHttp(g_setup.smallURL.c_str(), "", "", nullptr, 0, status, 60, never, authentication) != cHttpOk) {
        state.SkipWithError("request client GET failed");
        // Leaves the batch at its first failure instead of trying the remaining GETs.
        break;
      }
    }
  }
  // Three iterations of 1,000 GETs make 3,000 items, so the item rate reads as GETs per second.
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}

void StreamingSmallGets(benchmark::State& state) {
  AuthenticationHandler authentication;
  for (auto _ : state) {
    for (int i = 0; i < kSmallGets; ++i) {
      // Built inside the timed loop, so the small cost of making the handler and copying its URL
      // is part of each GET's latency.
      DroppingHandler handler(g_setup.smallURL);
      HttpGet(handler, authentication, TimeInterval(60 * 1000000LL));
    }
  }
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}

void CurlSmallGets(benchmark::State& state) {
  // One curl process works through all 1,000 entries of the configuration, so its start-up is paid
  // once per iteration and not once per GET.
  const std::string command =
      "curl -s -f --noproxy '*' -H 'Connection: close' -K '" + g_setup.curlSmallConfig + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
  state.SetItemsProcessed(state.iterations() * kSmallGets);
}

// The library appends the iteration count and the clock to the name, giving
// "GET_1GiB/curl/iterations:3/real_time". The comparisons in main look rows up by that full name,
// so changing the name, the iterations or the clock here means changing the strings there too.
BENCHMARK(CurlLargeGet)->Name("GET_1GiB/curl")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RequestClientLargeGet)->Name("GET_1GiB/GetHttp")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StreamingLargeGet)->Name("GET_1GiB/HttpGet")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(CurlSmallGets)->Name("GET_small_x1000/curl")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(RequestClientSmallGets)->Name("GET_small_x1000/GetHttp")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(StreamingSmallGets)->Name("GET_small_x1000/HttpGet")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  const std::string folder = scratch.Path();
  const std::string www = folder + "/www";
  ::mkdir(www.c_str(), 0700);
  // A sparse file: nginx sends it from the page cache, so the disk does not
  // take part in the figures.
  {
    const int large = ::open((www + "/large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Extends the empty file to its full length without writing any data; the unwritten range
    // reads as zeros.
    if (large < 0 || ::ftruncate(large, kLargeBytes) != 0) return 1;
    ::close(large);
    // The temporary stream is destroyed at the end of this statement, so the 512 bytes are flushed
    // and the file is closed before nginx can be asked for it.
    std::ofstream(www + "/small.txt") << std::string(512, 's');
  }
  std::uint16_t port = 0;
  // The port is filled in by this call, so the URLs can only be put together after it.
  const pid_t nginx = bench::StartNginxOnFreePort(folder, port);
  if (nginx < 0) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  g_setup.largeURL = base + "/large.bin";
  g_setup.smallURL = base + "/small.txt";
  g_setup.curlSmallConfig = folder + "/curl-small.cfg";
  {
    // The enclosing block closes the stream, and so flushes it, before curl reads the file.
    std::ofstream curlConfig(g_setup.curlSmallConfig);
    // Every URL needs an output line of its own; without one curl would write that body to
    // standard output, among the benchmark's figures.
    for (int i = 0; i < kSmallGets; ++i) curlConfig << "url = \"" << g_setup.smallURL << "\"\noutput = \"/dev/null\"\n";
  }

  // The result is kept rather than returned at once so that nginx can be stopped and waited for
  // first. The scratch folder, a local of main, is destroyed only after that, when the server no
  // longer uses it.
  const int result = bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                                          {{"GET_1GiB/GetHttp/iterations:3/real_time", "GET_1GiB/curl/iterations:3/real_time"},
                                           {"GET_1GiB/HttpGet/iterations:3/real_time", "GET_1GiB/curl/iterations:3/real_time"},
                                           {"GET_small_x1000/GetHttp/iterations:3/real_time",
                                            "GET_small_x1000/curl/iterations:3/real_time"},
                                           {"GET_small_x1000/HttpGet/iterations:3/real_time",
                                            "GET_small_x1000/curl/iterations:3/real_time"}});
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  return result;
}
