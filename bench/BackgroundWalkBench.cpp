// A fast pass of the background walk over 10,000 messages (100 content
// files of 100, each with one constant-cost clause), every file due and every
// fingerprint invalidated so that each clause is evaluated, beside reading
// the same files through the message reader alone (messages/s).
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdvicePool.h"
#include "BenchSupport.h"
#include "EasyBackgroundReceiver.h"
#include "MessageMaker.h"
#include "RawInspectorEvaluator.h"
#include "Site.h"

namespace {

constexpr int kFiles = 100;
constexpr int kMessagesPerFile = 100;

// Time for the walk, moved on by hand. It is a global, so when the library calls BM_FastPass again
// to settle the iteration count, time carries on from where it was and does not go back.
std::int64_t g_now = 1000LL * 1000000;

// The order of the members matters: folder is built first, because the constructor body writes
// into it, and destroyed last, so the files outlive site.
struct Content {
  Content() : site(Stringy("bench"), URL(ConstData("http://bench/walk"))) {
    site.SetFolder(FileLocation(folder.Path().c_str()));
    for (int f = 0; f < kFiles; ++f) {
      std::string text = "Content-Type: multipart/digest; boundary=\"D\"\r\n\r\n";
      for (int m = 0; m < kMessagesPerFile; ++m) {
        // Numbers run on across the files so that no two messages share one: file 0 holds 1 to
        // 100, file 99 holds 9901 to 10000.
        text += "--D\r\n\r\nX-Remedon-Id: " + std::to_string(f * kMessagesPerFile + m + 1) +
                "\r\nX-Relevant-When: exists file \"/etc/hosts\"\r\n\r\n" + std::string(400, 'b') + "\r\n";
      }
      text += "--D--\r\n";
      paths.push_back(folder.Path() + "/c" + std::to_string(f));
      std::ofstream(paths.back(), std::ios::binary) << text;
      site.AddMessageFile(FileLocation(paths.back().c_str()));
    }
  }
  bench::ScratchFolder folder;
  Site site;
  std::vector<std::string> paths;
};

Content& TheContent() {
  // Built on first use, which is after main has loaded the engine, and then shared, so both
  // benchmarks read the same files.
  static Content content;
  return content;
}

// Calls the pool until it reports the first site again. The first call comes before the test, as
// the pool may already stand at the first site when a pass begins. The budget is refilled for each
// call, so nothing a call leaves in it carries over.
void RunPass() {
  AdvicePool& pool = AdvicePool::TheAdvicePool();
  TimeInterval budget(3600LL * 1000000);
  TimeInterval slept;
  pool.DoBackgroundAdviceEvaluation(budget, slept);
  while (!pool.BackGroundAdviceEvaluationAtFirstSite()) {
    budget = TimeInterval(3600LL * 1000000);
    pool.DoBackgroundAdviceEvaluation(budget, slept);
  }
}

void BM_FastPass(benchmark::State& state) {
  TheContent();
  AdviceListReceiver::s_backgroundNow = [] { return TimeInterval(g_now); };
  EasyBackgroundReceiver::s_sideLineOptimization = [] { return false; };
  RunPass();  // the merge
  for (auto _ : state) {
    // The clock moves on both sides of UpdateChangeTime, so the previous pass, the change and the
    // next pass each have their own time. In the first round these are 1000000000, 1002000000 and
    // 1004000000.
    g_now += 2000000;
    EasyBackgroundReceiver::UpdateChangeTime();
    g_now += 2000000;
    AdviceList::TheAdviceList().InvalidateFingerprints();
    RunPass();
  }
  state.SetItemsProcessed(state.iterations() * kFiles * kMessagesPerFile);
}

void BM_MessageReaderPeer(benchmark::State& state) {
  const Content& content = TheContent();
  for (auto _ : state) {
    for (const std::string& path : content.paths) ReadFile(FileLocation(path.c_str()), MessageReceiver::ignore(), 0);
  }
  state.SetItemsProcessed(state.iterations() * kFiles * kMessagesPerFile);
}

BENCHMARK(BM_FastPass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageReaderPeer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"))) {
    std::fprintf(stderr, "the engine does not load\n");
    return 1;
  }
  return bench::RunAndCompare(argc, argv, bench::Figure::ItemsPerSecond, {{"BM_FastPass", "BM_MessageReaderPeer"}});
}
