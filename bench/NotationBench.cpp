// 10,000 notation changes, each written and flushed to its notation file,
// beside pwrite of the same 80-byte records at the same offsets.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "Site.h"

namespace {

// Times setting one notification flag on every location of a shared fixture against raw writes of
// fixed-size records. The fixture is built on first use, with a notation stored for each location
// before any timing. Both loops count kMessages items per iteration, and main pairs the results by
// benchmark name.
constexpr int kMessages = 10000;

struct Fixture {
  Fixture() {
    site.SetFolder(FileLocation(folder.Path().c_str()));
    ::mkdir(site.GetNotationFolder().FullPathName(), 0777);
    file = std::make_unique<MessageFile>(site, FileLocation((folder.Path() + "/content").c_str()));
    for (unsigned long i = 0; i < kMessages; ++i) {
      // Message i covers bytes 10 * i up to 10 * i + 10 and has id i + 1, so message 3 spans 30 to
      // 40 with id 4.
      locations.push_back(std::make_unique<MessageLocation>(*file, i, Range<unsigned long>{10 * i, 10 * i + 10}, 0,
                                                            InspectionFingerprint(), i + 1));
      file->GetNotationFile().Write(Notation(static_cast<std::uint32_t>(i + 1), locations.back()->PersistentData()), i);
    }
  }
  bench::ScratchFolder folder;
  Site site{Stringy("bench"), URL(ConstData("http://bench/"))};
  std::unique_ptr<MessageFile> file;
  std::vector<std::unique_ptr<MessageLocation>> locations;
};

Fixture& TheFixture() {
  // Allocated once and never deleted, so both benchmarks share it and no destructor runs at exit.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_NotationWriteAndFlush(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  bool value = false;
  for (auto _ : state) {
    // Flipping the value on each pass means a pass sets the opposite of what the one before it
    // set; the first pass sets true.
    value = !value;
    for (const std::unique_ptr<MessageLocation>& location : fixture.locations) {
      NotationReference notation(*location);
      notation.Set().SetUserNotify(value);
      location->GetNotation()->Flush();
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}

void BM_PwritePeer(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  const std::string path = fixture.folder.Path() + "/peer.dat";
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  NotationBuffer record;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      // The first word changes per record, and record 3 lands at offset 240.
      record.SetWord(0, static_cast<std::uint32_t>(i));
      benchmark::DoNotOptimize(::pwrite(descriptor, record.bytes, NotationBuffer::kSize, off_t{80} * i));
    }
  }
  ::close(descriptor);
  state.SetItemsProcessed(state.iterations() * kMessages);
}

BENCHMARK(BM_NotationWriteAndFlush)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PwritePeer)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::ItemsPerSecond,
                              {{"BM_NotationWriteAndFlush", "BM_PwritePeer"}});
}
