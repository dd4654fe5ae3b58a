// The gather of a site of 1,000 and of 10,000 messages, one content file
// each (the demonstration site's messages), served by nginx on loopback:
// the by-file synchronisation of an empty site, every file fetched, checked
// and merged into the advice list as the agent merges it, beside one curl
// process fetching the same URLs (curl -K) followed by sha1sum of them. Real
// time, one gather per iteration; with repetitions the ratios are medians.
// Printed last: ours / curl at each size, and ours at 10,000 over ours at
// 1,000 (linear growth gives 10).
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "AdviceList.h"
#include "AuthenticationHandler.h"
#include "BenchSupport.h"
#include "Gather.h"
#include "MergeReceivers.h"
#include "STDFileList.h"
#include "Site.h"
#include "SiteAdviceListAdapter.h"
#include "StoragePath.h"

namespace {

std::string g_scratch;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", command.c_str());
}

std::string Folder(benchmark::State& state, const char* what) {
  return g_scratch + "/" + what + std::to_string(state.range(0));
}

void BM_GatherByFile(benchmark::State& state) {
  const std::string folder = Folder(state, "site");
  AuthenticationHandler auth;
  const char* failure = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    Run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    auto site = std::make_unique<Site>(Stringy(("bench" + std::to_string(state.range(0))).c_str()),
                                       URL(ConstData("http://bench/site")));
    site->SetFolder(FileLocation(folder.c_str()));
    STDFileList list;
    ReadSTDFileList(FileLocation((Folder(state, "list")).c_str()), 0, list);
    list.SetHashAlgorithm(HashAlgorithmReceiver::cSHA1);
    state.ResumeTiming();
    {
      Gather gather(*site);
      const TransportStatus status = gather.SyncSiteByFile(list, nullptr, "Klonda KLDClient", nullptr, auth);
      if (!status.GetSuccess()) {
        std::fprintf(stderr, "gather: %s\n", status.GetText().Text());
        failure = "the gather failed";
      }
    }
    state.PauseTiming();
    if (AdviceList::TheAdviceList().Count() != static_cast<std::uint32_t>(state.range(0)))
      failure = failure ? failure : "not every message was merged";
    site.reset();
    state.ResumeTiming();
  }
  if (failure) state.SkipWithError(failure);
}

void BM_CurlAndSha1sum(benchmark::State& state) {
  const std::string folder = Folder(state, "curl");
  for (auto _ : state) {
    state.PauseTiming();
    Run("rm -rf '" + folder + "' && mkdir -p '" + folder + "'");
    state.ResumeTiming();
    Run("cd '" + folder + "' && curl -s -f --noproxy '*' -K '" + Folder(state, "curl.cfg") +
        "' && sha1sum m*.rmf > /dev/null");
  }
}

}  // namespace

BENCHMARK(BM_GatherByFile)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_CurlAndSha1sum)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  g_scratch = scratch.Path();
  // The deleted-message store of a gather lies under the storage root.
  StoragePath::SetStorageLocation(FileLocation(g_scratch.c_str()));
  StoragePath::GetDataLocation();
  SiteAdviceListAdapter::Install();
  AdviceList::TheAdviceList();
  Gather::hooks.merge = &MergeGatheredFile;
  ::mkdir((g_scratch + "/www").c_str(), 0700);
  std::uint16_t port = 0;
  const pid_t nginx = bench::StartNginxOnFreePort(g_scratch, port);
  if (nginx < 0) return 1;
  const std::string base = "http://127.0.0.1:" + std::to_string(port);
  // The trees, their lists and curl's configurations.
  Run("/usr/bin/python3 - <<'EOF'\nimport sys, os, email.utils\nsys.path.insert(0, '" KLD_SITES_SUPPORT_DIR
      "')\nfrom sitegen import *\nd = email.utils.formatdate(1700000000, usegmt=True)\n"
      "for n in (1000, 10000):\n"
      "    root = '" + g_scratch + "/www/s%d' % n\n    os.makedirs(root)\n    parts = []\n"
      "    cfg = open('" + g_scratch + "/curl.cfg%d' % n, 'w')\n"
      "    for i in range(n):\n"
      "        name = 'm%d.rmf' % (1000 + i)\n"
      "        b = ('Subject: Demo message %d\\r\\nX-Remedon-Id: %d\\r\\nX-Relevant-When: %s\\r\\n\\r\\n'\n"
      "             'A message of the demonstration site.\\r\\n' % (i, 1000 + i, 'true' if i % 2 == 0 else 'false')).encode()\n"
      "        open(os.path.join(root, name), 'wb').write(b)\n"
      "        url = '" + base + "/s%d/%s' % (n, name)\n"
      "        parts.append(entry(url, name, d, len(b), sha1(b)))\n"
      "        cfg.write('url = \"%s\"\\noutput = \"%s\"\\n' % (url, name))\n"
      "    open('" + g_scratch + "/list%d' % n, 'wb').write(file_list(parts, [('Version', '1')]))\nEOF");
  const int result = bench::RunAndCompare(
      argc, argv, bench::Figure::RealTime,
      {{"BM_GatherByFile/1000/iterations:1/real_time", "BM_CurlAndSha1sum/1000/iterations:1/real_time"},
       {"BM_GatherByFile/10000/iterations:1/real_time", "BM_CurlAndSha1sum/10000/iterations:1/real_time"},
       {"BM_GatherByFile/10000/iterations:1/real_time", "BM_GatherByFile/1000/iterations:1/real_time"}});
  ::kill(nginx, SIGTERM);
  ::waitpid(nginx, nullptr, 0);
  return result;
}
