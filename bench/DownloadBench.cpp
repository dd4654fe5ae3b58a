// A download job beside curl against one nginx on loopback, in the same run:
// a 1 GiB file fetched by the job thread (resumable transfer, block records
// and the whole-file SHA-1 check, written to the job folder) and by
// `curl -s -o F URL && sha1sum F`. nginx is started by this program on a free
// port with its own configuration in a scratch folder. Printed last: ours /
// curl for the real time and for the processor time (counter cpu_seconds;
// ours: this process; curl: the commands' processes), medians over
// repetitions.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include "BenchSupport.h"
#include "DownloadConfiguration.h"
#include "DownloadList.h"
#include "FileLocation.h"
#include "JobThread.h"

namespace {

constexpr long long kBytes = 1LL << 30;

std::string g_url;
std::string g_sha1;
std::string g_jobFolder;

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double CpuOf(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  return Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
}

void JobDownload(benchmark::State& state) {
  DownloadList list;
  list.Add(ConstData(g_url.c_str()), ConstData(("size:" + std::to_string(kBytes)).c_str()),
           ConstData(("sha1:" + g_sha1).c_str()), ConstData(""), true);
  DownloadConfiguration configuration;
  configuration.SetMirrorUrl(Stringy(""), 1);
  double cpu = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::system(("rm -rf '" + g_jobFolder + "' && mkdir '" + g_jobFolder + "'").c_str());
    state.ResumeTiming();
    const double before = CpuOf(RUSAGE_SELF);
    JobThread job(1, list, FileLocation(g_jobFolder.c_str()), configuration, false);
    job.Main();
    cpu += CpuOf(RUSAGE_SELF) - before;
    if (!job.GetSuccess()) state.SkipWithError("the job failed");
  }
  state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kBytes);
}

void CurlSha1sum(benchmark::State& state) {
  const std::string file = g_jobFolder + ".curl";
  const std::string command =
      "curl -s -f --noproxy '*' -o '" + file + "' '" + g_url + "' && sha1sum '" + file + "' > /dev/null";
  double cpu = 0;
  for (auto _ : state) {
    const double before = CpuOf(RUSAGE_CHILDREN);
    if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    cpu += CpuOf(RUSAGE_CHILDREN) - before;
    state.PauseTiming();
    ::unlink(file.c_str());
    state.ResumeTiming();
  }
  state.counters["cpu_seconds"] = cpu / static_cast<double>(state.iterations());
  state.SetBytesProcessed(state.iterations() * kBytes);
}

BENCHMARK(CurlSha1sum)->Name("Download_1GiB/curl_sha1sum")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(JobDownload)->Name("Download_1GiB/JobThread")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  const std::string folder = scratch.Path();
  const std::string www = folder + "/www";
  ::mkdir(www.c_str(), 0700);
  // A sparse file: nginx sends it from the page cache.
  const int file = ::open((www + "/large.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (file < 0 || ::ftruncate(file, kBytes) != 0) return 1;
  ::close(file);
  FILE* sum = ::popen(("sha1sum '" + www + "/large.bin'").c_str(), "r");
  char digest[41] = {};
  if (!sum || std::fread(digest, 1, 40, sum) != 40) return 1;
  ::pclose(sum);
  g_sha1 = digest;
  g_jobFolder = folder + "/job";
  std::uint16_t port = 0;
  const pid_t nginx = bench::StartNginxOnFreePort(folder, port);
  if (nginx < 0) return 1;
  g_url = "http://127.0.0.1:" + std::to_string(port) + "/large.bin";
  const std::string ours = "Download_1GiB/JobThread/iterations:3/real_time";
  const std::string peer = "Download_1GiB/curl_sha1sum/iterations:3/real_time";
  const int result = bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                                          {{ours, peer}, {ours, peer, "cpu_seconds", "cpu_seconds"}});
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  return result;
}
