// The property answers of a report: an activated analysis of 1,000
// properties, 10% of them due, evaluated into a report (the other 900 copied
// from the results last reported), beside one read of that final results
// file; and a rebuild of the lists with nothing changed, beside a bare walk
// over the advice list (the analysis, its activation and 2,000 other
// messages, half of them relevant). Real time; the summary gives ours / the peer.
#include <fstream>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "BenchSupport.h"
#include "FileUtilities.h"
#include "MessageFile.h"
#include "NotationFile.h"
#include "PropertyManager.h"
#include "RawInspectorEvaluator.h"
#include "ReadFile.h"
#include "ReportFile.h"
#include "Site.h"
#include "StoragePath.h"
#include "URL.h"

namespace {

// Builds a content file of one analysis, its activation and many filler messages, registers each
// message with the advice list, and produces a first report whose results are kept. The benchmarks
// then work on the process-wide PropertyManager and AdviceList, so each calls TheContent first to
// make sure that state exists. The engine is loaded in main before any of this, because building
// the content already evaluates properties. EvaluateProperties relies on a preceding
// PrepareToEvaluateProperties, both in the setup and in the timed code.
constexpr int kProperties = 1000;
// Other messages of the action site, which the rebuild's walk passes over.
constexpr unsigned long kOtherMessages = 2000;
// One hour as 3,600,000,000 microseconds; the LL suffix keeps the product from overflowing a
// 32-bit int.
constexpr std::int64_t kHour = 3600LL * 1000000;
const char* const kURL = "http://bench/actions";

// Builds a digest with one part per property, numbered from 1. Part 7 has id 7 and yields the pair
// "value" and "of 7". The one-hour evaluation period matters to the benchmark, which runs half an
// hour after the first report.
std::string AnalysisText() {
  std::string text = "Subject: analysis\r\nContent-Type: application/x-klonda-analysis-template\r\n\r\n"
                     "Content-Type: multipart/digest; boundary=\"P\"\r\n\r\n";
  for (int i = 1; i <= kProperties; ++i) {
    text += "--P\r\nContent-Type: application/x-klonda-tovicant-property\r\nX-Property-Id: " + std::to_string(i) +
            "\r\nX-Relevance-Evaluation-Period: 01:00:00\r\n\r\n(\"value\"; \"of " + std::to_string(i) + "\")\r\n";
  }
  return text + "--P--\r\n";
}

// The context value 10 is the id the analysis receives in the Content constructor, and the site
// context repeats kURL. Changing either there means changing it here too.
std::string ActivationText() {
  return "Subject: activation\r\nContent-Type: multipart/related; type=\"application/x-klonda-tovicant-analysis\"; "
         "boundary=\"R\"\r\nRemedon-Context: 10\r\nSite-Context: " + std::string(kURL) +
         "\r\n\r\n--R\r\n\r\nx\r\n--R--\r\n";
}

struct Content {
  Content() {
    StoragePath::SetStorageLocation(FileLocation(folder.Path().c_str()));
    StoragePath::GetDataLocation();
    site = new Site(Stringy("actions"), URL(ConstData(kURL)));
    FileUtilities::ForceDirectoryExistence(FileLocation((folder.Path() + "/actions").c_str()));
    site->SetFolder(FileLocation((folder.Path() + "/actions").c_str()));
    site->SetMasterActionType();
    site->SetActionSite(true);
    const std::string path = folder.Path() + "/actions/content";
    const std::string analysis = AnalysisText(), activation = ActivationText();
    std::string others;
    std::vector<Range<unsigned long>> otherRanges;
    for (unsigned long i = 0; i < kOtherMessages; ++i) {
      // Offsets are computed before the file exists, from the sizes of the texts that precede this
      // message. They hold only while the file is written in the order analysis, activation,
      // others.
      const unsigned long start = analysis.size() + activation.size() + others.size();
      others += "Subject: message " + std::to_string(i) + "\r\n\r\nbody\r\n";
      otherRanges.push_back({start, analysis.size() + activation.size() + others.size()});
    }
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before MessageFile is given its path.
    std::ofstream(path, std::ios::binary) << analysis << activation << others;
    file = new MessageFile(*site, FileLocation(path.c_str()));
    file->SetFileMissing(false);
    file->FileInSync();
    // The ranges are half open: the activation begins at the offset where the analysis ends.
    const Range<unsigned long> ranges[2] = {{0, analysis.size()}, {analysis.size(), analysis.size() + activation.size()}};
    const MessageFlags flags[2] = {0x38, 0x3C};
    AdviceList& list = AdviceList::TheAdviceList();
    for (unsigned long i = 0; i < 2; ++i) {
      PersistentMessageLocationData data;
      data.flags = flags[i];
      data.rangeStart = static_cast<std::uint32_t>(ranges[i].first);
      data.rangeEnd = static_cast<std::uint32_t>(ranges[i].last);
      // The analysis gets slot 0 and id 10, the activation slot 1 and id 11. The notation file and
      // the advice list must receive the same slot, range, flags and id.
      file->GetNotationFile().Write(Notation(static_cast<std::uint32_t>(10 + i), data), i);
      list.RestoreAdvice(*file, i, ranges[i], 0, flags[i], InspectionFingerprint(), 10 + i, false);
    }
    for (unsigned long i = 0; i < kOtherMessages; ++i) {
      PersistentMessageLocationData data;
      data.flags = i % 2 ? 0x38 : 0x30;
      data.rangeStart = static_cast<std::uint32_t>(otherRanges[i].first);
      data.rangeEnd = static_cast<std::uint32_t>(otherRanges[i].last);
      // Slots continue after the first two messages and ids start at 100, so filler message 5 has
      // slot 7 and id 105 and clashes with neither the analysis nor the activation.
      file->GetNotationFile().Write(Notation(static_cast<std::uint32_t>(100 + i), data), 2 + i);
      list.RestoreAdvice(*file, 2 + i, otherRanges[i], 0, data.flags, InspectionFingerprint(), 100 + i, false);
    }
    PropertyManager::ResetForTests(Instant(kHour));
    // The first report: everything evaluated and kept as reported.
    PropertyManager& manager = PropertyManager::The();
    manager.PrepareToEvaluateProperties(Instant(kHour), true);
    {
      // The inner scope destroys the report before UpdateReported runs.
      ReportFile report(FileLocation(), false, Instant(kHour), true);
      manager.EvaluateProperties(false, false, report);
    }
    manager.UpdateReported();
    // Kept for the peer benchmark. Taking front() requires the activation to have produced at
    // least one activated analysis.
    finalResults = manager.ActivatedAnalyses().front().list.GetFinalResultsFileLocation();
  }
  bench::ScratchFolder folder;
  Site* site = nullptr;
  MessageFile* file = nullptr;
  FileLocation finalResults;
};

Content& TheContent() {
  static Content content;
  return content;
}

void BM_EvaluateProperties(benchmark::State& state) {
  TheContent();
  PropertyManager& manager = PropertyManager::The();
  AnalysisPropertyList& list = manager.ActivatedAnalyses().front().list;
  // Half an hour after the first report is less than the one-hour period, so time alone makes no
  // property due.
  manager.PrepareToEvaluateProperties(Instant(kHour + kHour / 2), true);
  for (auto _ : state) {
    int n = 0;
    for (AnalysisProperty& property : list.properties) {
      // Marks positions 0, 10, 20 up to 990, which is 100 of 1,000. It is repeated in each
      // iteration so that every evaluation starts with the same properties due, and its small cost
      // is part of the timing.
      if (n++ % 10 == 0) property.lastReportTime = Instant(0);  // due
    }
    ReportFile report(FileLocation(), false, Instant(kHour + kHour / 2), true);
    manager.EvaluateProperties(false, false, report);
  }
  state.SetItemsProcessed(state.iterations() * kProperties);
}

void BM_ReadFinalResultsPeer(benchmark::State& state) {
  const Content& content = TheContent();
  for (auto _ : state) ReadFile(content.finalResults, LineReceiver::ignore(), 0);
}

void BM_RebuildUnchanged(benchmark::State& state) {
  TheContent();
  PropertyManager& manager = PropertyManager::The();
  // This untimed call settles the lists for the chosen time; the timed calls repeat it with
  // identical arguments.
  manager.PrepareToEvaluateProperties(Instant(kHour + kHour / 2), true);
  for (auto _ : state) benchmark::DoNotOptimize(manager.PrepareToEvaluateProperties(Instant(kHour + kHour / 2), true));
}

void BM_AdviceListWalkPeer(benchmark::State& state) {
  TheContent();
  AdviceList& list = AdviceList::TheAdviceList();
  for (auto _ : state) {
    std::uint32_t flags = 0;
    // Folding the flags of each entry into one value that is then consumed keeps the compiler from
    // dropping the walk.
    for (std::uint32_t i = 0; i < list.Count(); ++i) flags ^= list[i].GetFlags();
    benchmark::DoNotOptimize(flags);
  }
}

BENCHMARK(BM_EvaluateProperties)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadFinalResultsPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RebuildUnchanged)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AdviceListWalkPeer)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  static const bool bound = RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  if (!bound) {
    std::fprintf(stderr, "the stand-in engine does not load\n");
    return 1;
  }
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_EvaluateProperties", "BM_ReadFinalResultsPeer"},
                               {"BM_RebuildUnchanged", "BM_AdviceListWalkPeer"}});
}
