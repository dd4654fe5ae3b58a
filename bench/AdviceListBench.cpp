// Removing 100 runs of 10 entries from a 100,000-entry advice list (each
// removal shifting every later entry down), beside memmove of the same
// entries' bytes: what moving entries one by one costs over a block copy.
#include <cstring>
#include <memory>
#include <vector>

#include "AdviceList.h"
#include "BenchSupport.h"
#include "MessageFile.h"
#include "Site.h"

namespace {

// 10,000 files of 10 entries make the 100,000-entry list. kRemoved has to divide kFiles evenly, as
// both loops step by kFiles / kRemoved = 100 files.
constexpr int kFiles = 10000;
constexpr int kRun = 10;
constexpr int kRemoved = 100;

struct Fixture {
  Fixture() {
    site.SetFolder(FileLocation(folder.Path().c_str()));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = folder.Path() + "/content" + std::to_string(i);
      files.push_back(std::make_unique<MessageFile>(site, FileLocation(name.c_str()), 0, Instant(0)));
    }
  }
  // Adds to whatever the list holds, so the caller empties it first. A file's entries go in one
  // after another with ids f * kRun + i: file 3 gets 30 to 39.
  void Fill() {
    AdviceList& list = AdviceList::TheAdviceList();
    for (int f = 0; f < kFiles; ++f) {
      files[f]->SetFileMissing(false);
      for (int i = 0; i < kRun; ++i)
        list.RestoreAdvice(*files[f], i, Range<unsigned long>{0, 10}, 0, messageflags::kLeaf, InspectionFingerprint(),
                           static_cast<unsigned long>(f * kRun + i), false);
    }
  }
  bench::ScratchFolder folder;
  Site site{Stringy("bench"), URL(ConstData("http://bench/"))};
  std::vector<std::unique_ptr<MessageFile>> files;
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_RemoveRuns(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    // A pass uses up its runs, so the list is rebuilt for each one, outside the timed part.
    state.PauseTiming();
    AdviceList::ReleaseAll();
    fixture.Fill();
    state.ResumeTiming();
    // Every 100th file, from the front: each removal moves the rest.
    for (int r = 0; r < kRemoved; ++r) AdviceList::TheAdviceList().Problematic(*fixture.files[r * (kFiles / kRemoved)], false);
  }
  AdviceList::ReleaseAll();
}

void BM_MemmovePeer(benchmark::State& state) {
  const std::size_t entry = sizeof(MessageLocation);
  std::vector<unsigned char> bytes(entry * kFiles * kRun, 1);
  for (auto _ : state) {
    // Starting again from the full count is enough: memmove's cost depends on the sizes, not on
    // the bytes left by the last pass.
    std::size_t count = static_cast<std::size_t>(kFiles) * kRun;
    for (int r = 0; r < kRemoved; ++r) {
      // Earlier removals have already pulled later entries down by r * kRun, hence the - 1. For r
      // = 2, file 200 began at entry 2000 and now begins at 1980 = 2 * 99 * 10.
      const std::size_t first = static_cast<std::size_t>(r) * (kFiles / kRemoved - 1) * kRun;
      std::memmove(&bytes[first * entry], &bytes[(first + kRun) * entry], (count - first - kRun) * entry);
      count -= kRun;
    }
    benchmark::DoNotOptimize(bytes.data());
  }
}

BENCHMARK(BM_RemoveRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MemmovePeer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime, {{"BM_RemoveRuns", "BM_MemmovePeer"}});
}
