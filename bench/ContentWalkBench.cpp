// Walking content files into the digest receiver beside the message
// reader's own do-nothing walk of the same files (messages/s), and a site's
// Save and Load beside raw writes and reads of the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "DigestReceiver.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "MessageFile.h"
#include "MessageMaker.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

// Shared by the content files and both site fixtures, so changing it alters every row. With
// kMessagesPerFile it gives 100 * 100 = 10,000 messages for one pass of either walk.
constexpr int kFiles = 100;
constexpr int kMessagesPerFile = 100;

// 100 content files of 100 digest parts each.
const std::vector<std::string>& ContentFiles() {
  // Declared before paths because the lambda below writes into it. Being static, it keeps the
  // files on disk for every later benchmark, and it is destroyed after paths.
  static bench::ScratchFolder folder;
  static std::vector<std::string> paths = [] {
    std::vector<std::string> made;
    for (int f = 0; f < kFiles; ++f) {
      std::string text = "Content-Type: multipart/digest; boundary=\"D\"\r\n\r\n";
      for (int m = 0; m < kMessagesPerFile; ++m) {
        // The blank line right after the delimiter ends the part's own, empty headers. A digest
        // part then defaults to message/rfc822, so the X- and Subject lines are headers of the
        // enclosed message.
        text += "--D\r\n\r\nX-Remedon-Id: " + std::to_string(m) + "\r\nSubject: message " + std::to_string(m) +
                "\r\nX-Relevant-When: exists file \"/etc/hosts\"\r\n\r\n" + std::string(400, 'b') + "\r\n";
      }
      text += "--D--\r\n";
      made.push_back(folder.Path() + "/c" + std::to_string(f));
      // The temporary stream closes at the end of the statement, so the file is complete before
      // anything reads it.
      std::ofstream(made.back(), std::ios::binary) << text;
    }
    return made;
  }();
  return paths;
}

void BM_DigestWalk(benchmark::State& state) {
  const auto& files = ContentFiles();
  // No message carries this number: the ids written are 0 to 99 in each file. One receiver serves
  // all iterations.
  ActionExistsReceiver receiver(999999);
  for (auto _ : state) {
    for (const std::string& path : files) WalkContentFile(FileLocation(path.c_str()), receiver);
  }
  state.SetItemsProcessed(state.iterations() * kFiles * kMessagesPerFile);
}

// The reader's walk that only splits each file's top message.
void BM_MessageReaderPeer(benchmark::State& state) {
  const auto& files = ContentFiles();
  for (auto _ : state) {
    for (const std::string& path : files) ReadFile(FileLocation(path.c_str()), MessageReceiver::ignore(), 0);
  }
  // Counts the same 10,000 messages although only the top level is split, so the ratio of the two
  // rates is the ratio of time per pass.
  state.SetItemsProcessed(state.iterations() * kFiles * kMessagesPerFile);
}

// A site with 100 side-lined content files.
struct SiteFixture {
  SiteFixture() {
    StoragePath::SetStorageLocation(FileLocation(root.Path().c_str()));
    StoragePath::GetDataLocation();
    site = Site::CreateSite(SiteType(), URL(ConstData("http://bench/site")), "bench", "");
    for (int f = 0; f < kFiles; ++f) {
      std::string path = std::string(site->GetFolder().FullPathName()) + "/c" + std::to_string(f);
      std::ofstream(path) << "x";
      MessageFile::AddMessageFile(*site, FileLocation(path.c_str()));
    }
  }
  bench::ScratchFolder root;
  Site* site = nullptr;
};

// Built on the first call and shared afterwards, so the storage location is set once, whichever
// site benchmark runs first.
SiteFixture& TheSite() {
  static SiteFixture fixture;
  return fixture;
}

void BM_SiteSave(benchmark::State& state) {
  SiteFixture& fixture = TheSite();
  for (auto _ : state) fixture.site->Save(0);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(FileItem(StoragePath::GetSiteDataFileLocation("bench")).Length()));
}

void BM_RawWritePeer(benchmark::State& state) {
  SiteFixture& fixture = TheSite();
  // Saves before reading, so the data file exists even when a filter selects this benchmark alone.
  fixture.site->Save(0);
  std::ifstream in(StoragePath::GetSiteDataFileLocation("bench").FullPathName(), std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string path = std::string(fixture.root.Path()) + "/raw";
  for (auto _ : state) {
    // Each pass truncates and rewrites the file, and the fsync puts the cost of reaching the disk
    // into the time.
    int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    benchmark::DoNotOptimize(::write(descriptor, bytes.data(), bytes.size()));
    ::fsync(descriptor);
    ::close(descriptor);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
}

// A custom site (its masthead values come from its master) with 100 content
// files, saved once; each load reads it back and is dropped again.
struct CustomSiteFixture {
  CustomSiteFixture() {
    // Called for its effect: it sets the storage location this site is saved under. Since that
    // fixture finishes construction first, its scratch folder is also destroyed after this one.
    TheSite();
    Site* site = Site::CreateSite(SiteType(">Custom Site:c"), URL(ConstData("http://bench/custom")), "custom", "");
    for (int f = 0; f < kFiles; ++f) {
      std::string path = std::string(site->GetFolder().FullPathName()) + "/c" + std::to_string(f);
      std::ofstream(path) << "x";
      MessageFile::AddMessageFile(*site, FileLocation(path.c_str()));
    }
    site->Save(0);
    // The saved file stays behind, and BM_SiteLoad reads it back by name.
    delete site;
  }
  // Every load gets this object's address, so it has to outlive the loop. As a member it is built
  // before the constructor body runs.
  Site master{"master", URL(ConstData("http://bench/master"))};
};

CustomSiteFixture& TheCustomSite() {
  static CustomSiteFixture fixture;
  return fixture;
}

void BM_SiteLoad(benchmark::State& state) {
  CustomSiteFixture& fixture = TheCustomSite();
  // The time includes destroying the loaded site as well as reading it.
  for (auto _ : state) delete Site::Load("custom", &fixture.master);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(FileItem(StoragePath::GetSiteDataFileLocation("custom")).Length()));
}

void BM_RawReadPeer(benchmark::State& state) {
  TheCustomSite();
  const std::string path = StoragePath::GetSiteDataFileLocation("custom").FullPathName();
  char block[65536];
  // Summed over all iterations, so unlike the other rows it isn't multiplied by the iteration
  // count at the end.
  std::int64_t bytes = 0;
  for (auto _ : state) {
    int descriptor = ::open(path.c_str(), O_RDONLY);
    // Stops at end of file, where read gives 0, and also on an error, where it gives -1.
    for (ssize_t n; (n = ::read(descriptor, block, sizeof block)) > 0;) bytes += n;
    ::close(descriptor);
  }
  state.SetBytesProcessed(bytes);
}

}  // namespace

BENCHMARK(BM_DigestWalk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MessageReaderPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteSave)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawWritePeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SiteLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RawReadPeer)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Only the digest pair is compared; the site rows just show their own bytes per second. The
  // names must match the registered ones, including any suffix that a setting such as Iterations
  // would add.
  return bench::RunAndCompare(argc, argv, bench::Figure::ItemsPerSecond,
                              {{"BM_DigestWalk", "BM_MessageReaderPeer"}});
}
