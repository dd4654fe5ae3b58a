// Gathering a site of 10,000 files (1-64 KiB) by file from the tests'
// python relay on loopback, beside one curl process fetching the same URLs
// (curl -K) followed by sha1sum of them: real time, one run each.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "AuthenticationHandler.h"
#include "BenchSupport.h"
#include "Gather.h"
#include "STDFileList.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

std::string g_scratch;
std::string g_base;
constexpr int kFiles = 10000;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

void BM_GatherByFile(benchmark::State& state) {
  Site site(Stringy("bench"), URL(ConstData("http://bench/site")));
  const std::string folder = g_scratch + "/site";
  Run("mkdir -p '" + folder + "'");
  site.SetFolder(FileLocation(folder.c_str()));
  AuthenticationHandler auth;
  for (auto _ : state) {
    state.PauseTiming();
    Run("find '" + folder + "' -maxdepth 1 -type f -delete");
    STDFileList list;
    ReadSTDFileList(FileLocation((g_scratch + "/list").c_str()), 0, list);
    list.SetHashAlgorithm(HashAlgorithmReceiver::cSHA1);
    state.ResumeTiming();
    Gather gather(site);
    if (!gather.SyncSiteByFile(list, nullptr, "Klonda KLDClient", nullptr, auth).GetSuccess())
      state.SkipWithError("the gather failed");
  }
}

void BM_CurlAndSha1sum(benchmark::State& state) {
  const std::string folder = g_scratch + "/curl";
  for (auto _ : state) {
    state.PauseTiming();
    Run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    state.ResumeTiming();
    Run("cd '" + folder + "' && curl -s -K '" + g_scratch + "/curl.cfg' && sha1sum f* > /dev/null");
  }
}

}  // namespace

BENCHMARK(BM_GatherByFile)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CurlAndSha1sum)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  g_scratch = scratch.Path();
  // The deleted-message store of a gather lies under the storage root.
  StoragePath::SetStorageLocation(FileLocation(g_scratch.c_str()));
  StoragePath::GetDataLocation();
  int pid = 0;
  const int port = bench::StartTestRelay(
      KLD_RELAY_SCRIPT, g_scratch, "[{\"match\": \"/files/\", \"status\": 200, \"root\": \"" + g_scratch + "/tree\"}]",
      pid);
  if (port == 0) return 1;
  g_base = "http://127.0.0.1:" + std::to_string(port) + "/files";
  // The tree, its list and curl's configuration.
  Run("/usr/bin/python3 - <<'EOF'\nimport sys, os, random, email.utils\nsys.path.insert(0, '" KLD_SITES_SUPPORT_DIR
      "')\nfrom sitegen import *\nrng = random.Random(1)\nroot = '" + g_scratch + "/tree'\nos.makedirs(root)\nparts = []\n"
      "cfg = open('" + g_scratch + "/curl.cfg', 'w')\nd = email.utils.formatdate(1700000000, usegmt=True)\n"
      "for i in range(" + std::to_string(kFiles) + "):\n"
      "    b = os.urandom(rng.randint(1024, 65536))\n    n = 'f%05d' % i\n"
      "    open(os.path.join(root, n), 'wb').write(b)\n"
      "    parts.append(entry('" + g_base + "/' + n, n, d, len(b), sha1(b)))\n"
      "    cfg.write('url = \"" + g_base + "/%s\"\\noutput = \"%s\"\\n' % (n, n))\n"
      "open('" + g_scratch + "/list', 'wb').write(file_list(parts, [('Version', '1')]))\nEOF");
  const int result = bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                                          {{"BM_GatherByFile/iterations:1/real_time",
                                            "BM_CurlAndSha1sum/iterations:1/real_time"}});
  ::kill(pid, SIGTERM);
  ::waitpid(pid, nullptr, 0);
  return result;
}
