// Directory loops and the guarded tree delete, beside coreutils on the same
// folders in the same run: a FileLoop over 10,000 and 100,000 entries beside
// "ls -1A" (through popen), and the guarded delete of a 10,000-file tree
// beside "rm -rf". The ratios (ours / peer) are printed at the end.
//
// The loop reads the status of every entry it reaches, which ls -1A does not
// need to do; the ratio shows what that costs.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "FileLoop.h"
#include "FileUtilities.h"

namespace {

std::string& Scratch() {
  static std::string path;
  return path;
}

std::string DataFolder() { return Scratch() + "/__KLDData"; }

void Touch(const std::string& path) {
  int descriptor = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
  if (descriptor >= 0) ::close(descriptor);
}

// A flat folder of count empty files, made once per count.
const std::string& FlatFolder(int count) {
  static std::map<int, std::string> made;
  auto found = made.find(count);
  if (found != made.end()) return found->second;
  std::string folder = Scratch() + "/flat" + std::to_string(count);
  ::mkdir(folder.c_str(), 0755);
  for (int i = 0; i < count; ++i) Touch(folder + "/entry" + std::to_string(i * 7919 % count) + ".dat");
  return made[count] = folder;
}

// 100 folders of count / 100 files each, below the data folder.
std::string BuildTree(int count) {
  static int serial = 0;
  std::string top = DataFolder() + "/tree" + std::to_string(serial++);
  ::mkdir(top.c_str(), 0755);
  for (int folder = 0; folder < 100; ++folder) {
    std::string sub = top + "/d" + std::to_string(folder);
    ::mkdir(sub.c_str(), 0755);
    for (int i = 0; i < count / 100; ++i) Touch(sub + "/f" + std::to_string(i));
  }
  return top;
}

void BM_FileLoop(benchmark::State& state) {
  FileLocation folder(FlatFolder(static_cast<int>(state.range(0))).c_str());
  for (auto _ : state) {
    std::size_t entries = 0;
    for (FileLoop loop(folder); loop.Unfinished(); ++loop) entries += loop.Item().IsFile() ? 1 : 0;
    benchmark::DoNotOptimize(entries);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_LsPeer(benchmark::State& state) {
  std::string command = "LC_ALL=C ls -1A '" + FlatFolder(static_cast<int>(state.range(0))) + "'";
  std::vector<char> chunk(1 << 16);
  for (auto _ : state) {
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("popen failed");
      break;
    }
    std::size_t bytes = 0;
    for (std::size_t n; (n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) bytes += n;
    ::pclose(pipe);
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_GuardedDelete(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string tree = BuildTree(static_cast<int>(state.range(0)));
    state.ResumeTiming();
    FileUtilities::DeleteBelowDataDirectoryTree(FileLocation(tree.c_str()));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_RmRfPeer(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    std::string tree = BuildTree(static_cast<int>(state.range(0)));
    std::string command = "rm -rf '" + tree + "'";
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("rm -rf failed");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_FileLoop)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LsPeer)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardedDelete)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RmRfPeer)->Arg(10000)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  Scratch() = scratch.Path();
  ::mkdir(DataFolder().c_str(), 0755);
  FileUtilities::SetDataLocation(FileLocation(DataFolder().c_str()));

  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_FileLoop/10000", "BM_LsPeer/10000"},
                               {"BM_FileLoop/100000", "BM_LsPeer/100000"},
                               {"BM_GuardedDelete/10000/iterations:5", "BM_RmRfPeer/10000/iterations:5"}});
}
