// KLDClient on the demonstration site with 1,000 and 10,000 messages, one
// content file each, measured from the outside by agent_scale.py: the
// signed list from the tests' relay, the content files from nginx (started
// here), the agent with its own pacing and report interval. Each iteration is
// a new agent on new storage: its time is the first evaluation pass (from
// the synchronisation to the last file's first evaluation); the counters
// give the gather (from the list request to the synchronisation) and its
// peer, one curl -K fetching the same list and files followed by sha1sum.
// Printed last: the first pass at 10,000 over the one at 1,000 (linear
// growth gives 10), and the gather over curl at each size.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BenchSupport.h"

namespace {

std::string g_scratch;
std::string g_url;
int g_runs = 0;

// The number after "name": in a line of JSON; -1 when absent.
double Field(const std::string& json, const std::string& name) {
  const std::size_t at = json.find("\"" + name + "\": ");
  return at == std::string::npos ? -1 : std::strtod(json.c_str() + at + name.size() + 4, nullptr);
}

void BM_AgentScale(benchmark::State& state) {
  for (auto _ : state) {
    const std::string run = "run" + std::to_string(++g_runs);
    const std::string work = g_scratch + "/" + run;
    ::mkdir(work.c_str(), 0700);
    const std::string command = "python3 '" AGENT_SCALE_PY "' " + std::to_string(state.range(0)) +
                                " '" KLDCLIENT_PATH "' '" KLD_ENGINE_PATH "' '" + g_scratch + "/www/" + run + "' '" +
                                g_url + "/" + run + "' '" + work + "' 2> '" + work + "/driver.err'";
    std::string json;
    if (FILE* out = ::popen(command.c_str(), "r")) {
      char line[4096];
      while (std::fgets(line, sizeof line, out)) json = line;
      ::pclose(out);
    }
    const double pass = Field(json, "pass_s");
    if (pass < 0) {
      state.SkipWithError(("the run failed; see " + work + "/driver.err").c_str());
      return;
    }
    state.SetIterationTime(pass);
    state.counters["gather_s"] = Field(json, "gather_s");
    state.counters["curl_s"] = Field(json, "curl_s");
    state.counters["reports"] = Field(json, "reports");
    state.counters["reported_ok"] = json.find("\"reported\": true") != std::string::npos ? 1 : 0;
  }
}
BENCHMARK(BM_AgentScale)->Arg(1000)->Arg(10000)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  g_scratch = scratch.Path();
  ::mkdir((g_scratch + "/www").c_str(), 0700);
  std::uint16_t port = 0;
  const pid_t nginx = bench::StartNginxOnFreePort(g_scratch, port);
  if (nginx < 0) return 1;
  g_url = "http://127.0.0.1:" + std::to_string(port);
  const std::string small = "BM_AgentScale/1000/iterations:1/manual_time";
  const std::string large = "BM_AgentScale/10000/iterations:1/manual_time";
  const int result = bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                                          {{large, small},
                                           {small, small, "gather_s", "curl_s"},
                                           {large, large, "gather_s", "curl_s"}});
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  return result;
}
