// The engine's action record by id over a 100,000-entry advice list: a
// cache hit, a miss (the whole list searched) and a group leader of 1,000
// members (the record walks them), beside a plain loop that compares every
// entry's message id: what the search's checks and the record cost over
// the bare walk.
#include <sys/stat.h>

#include <memory>
#include <vector>

#include "ActionManager.h"
#include "AdviceList.h"
#include "BenchSupport.h"
#include "InspectorContext.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "Notation.h"
#include "NotationFile.h"
#include "Site.h"

namespace {

constexpr std::uint32_t kEntries = 100000;
constexpr std::uint32_t kMembers = 1000;
constexpr std::uint32_t kLeaderId = 900000;
constexpr std::uint32_t kHitId = 1;

struct Fixture {
  Fixture() {
    site.SetFolder(FileLocation(folder.Path().c_str()));
    site.SetMasterActionType();
    site.SetActionSite(true);
    ::mkdir(site.GetNotationFolder().FullPathName(), 0777);
    const std::string name = folder.Path() + "/content";
    file = std::make_unique<MessageFile>(site, FileLocation(name.c_str()), 0, Instant(0));
    file->SetFileMissing(false);
    AdviceList& list = AdviceList::TheAdviceList();
    const std::uint32_t singles = kEntries - kMembers - 2;
    auto add = [&](std::uint32_t id, MessageFlags flags, std::uint32_t parent, Range<unsigned long> range,
                   bool withNotation, std::uint8_t type) {
      const std::uint32_t index = list.Count();
      if (withNotation) {
        PersistentMessageLocationData data;
        data.flags = flags;
        data.rangeStart = static_cast<std::uint32_t>(range.first);
        data.rangeEnd = static_cast<std::uint32_t>(range.last);
        data.parentOffset = parent;
        Notation notation(id, data);
        notation.SetType(type);
        file->GetNotationFile().Write(notation, index);
      }
      list.RestoreAdvice(*file, index, range, parent, flags, InspectionFingerprint(), id, false);
    };
    using namespace messageflags;
    // Singles first (the hit at index 0), then a container, its leader and
    // the leader's members at the end.
    for (std::uint32_t i = 0; i < singles; ++i)
      add(i == 0 ? kHitId : 1000 + i, kLeaf | kRelevant, 0, {i * 10, i * 10 + 10}, i == 0, notationtype::kSingleAction);
    const unsigned long base = singles * 10;
    add(2, kComplete, 0, {base, base + 100000}, false, 0);
    add(kLeaderId, kMultiActionGroup | kRelevant, 1, {base, base + 50000}, true, 0);
    for (std::uint32_t m = 0; m < kMembers; ++m)
      add(kLeaderId + 1 + m, kLeaf | kMultiActionGroup, m + 1, {base + 10 + m * 10, base + 20 + m * 10}, true,
          notationtype::kSingleAction);
  }
  bench::ScratchFolder folder;
  Site site{Stringy("bench"), URL(ConstData("http://bench/actions"))};
  std::unique_ptr<MessageFile> file;
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void ById(benchmark::State& state, std::uint32_t id, bool expected) {
  TheFixture();
  InspectorActionData data;
  ActionManager::ResetActionDataSearch();
  for (auto _ : state) {
    if (ActionManager::GetActionDataById(id, &data, nullptr) != expected) state.SkipWithError("wrong answer");
    benchmark::DoNotOptimize(data);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_ByIdCacheHit(benchmark::State& state) { ById(state, kHitId, true); }
void BM_ByIdMiss(benchmark::State& state) { ById(state, 7, false); }
void BM_ByIdGroupLeader(benchmark::State& state) { ById(state, kLeaderId, true); }

// The peer: one pass over the same entries comparing message ids.
void BM_PlainLoop(benchmark::State& state) {
  TheFixture();
  AdviceList& list = AdviceList::TheAdviceList();
  for (auto _ : state) {
    unsigned long found = list.Count();
    for (unsigned long i = 0; i < list.Count(); ++i)
      if (list.At(i).GetMessageId() == 7) found = i;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_ByIdCacheHit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByIdMiss)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ByIdGroupLeader)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainLoop)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_ByIdCacheHit", "BM_PlainLoop"},
                               {"BM_ByIdMiss", "BM_PlainLoop"},
                               {"BM_ByIdGroupLeader", "BM_PlainLoop"}});
}
