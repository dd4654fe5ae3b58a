// A 100 MiB archive of 200 files (512 KiB each, text lines with numbers and
// paths and some binary runs, as the agent's file sets hold) written by the
// archive writer beside `tar -czf` of the same folder, and unpacked by the
// archive reader beside `tar -xzf`, in one run. Both compress with zlib at
// its default level and read the files from the page cache; the extracting
// runs start from an empty target each time (emptied outside the timing).
// Printed last: ours / tar for the real time.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "Archive.h"
#include "BenchSupport.h"
#include "FileHandle.h"
#include "FileLocation.h"
#include "FileType.h"

namespace {

constexpr int kFiles = 200;
constexpr std::size_t kFileBytes = 512 * 1024;

std::string g_folder;

std::string FileName(int i) { return "files/f" + std::to_string(i) + ".log"; }

void Clear(const std::string& target) { std::system(("rm -rf '" + target + "' && mkdir '" + target + "'").c_str()); }

void WriteArchive() {
  FileWritingPath path(MakeFileLocation((g_folder + "/ours.dat").c_str()), FileWritingPath::OpenNewFileOrAsNewFile(),
                       FileType(0));
  ArchiveWriter writer(path);
  const Instant modified = Instant::Now();
  // The folder first, so the reader keeps the members' paths as tar does.
  writer.AddFile(MakeFileLocation((g_folder + "/files").c_str()), "files/", modified);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = FileName(i);
    writer.AddFile(MakeFileLocation((g_folder + "/" + name).c_str()), name.c_str(), modified);
  }
  writer.End();
}

void Writer(benchmark::State& state) {
  for (auto _ : state) WriteArchive();
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void TarCreate(benchmark::State& state) {
  const std::string command = "tar -czf '" + g_folder + "/peer.tgz' -C '" + g_folder + "' files";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void Reader(benchmark::State& state) {
  const std::string target = g_folder + "/ours-out";
  WriteArchive();
  for (auto _ : state) {
    state.PauseTiming();
    Clear(target);
    state.ResumeTiming();
    ArchiveReader(MakeFileLocation((g_folder + "/ours.dat").c_str()), MakeFileLocation(target.c_str()));
  }
  struct stat info;
  if (::stat((target + "/" + FileName(kFiles - 1)).c_str(), &info) != 0 ||
      info.st_size != static_cast<off_t>(kFileBytes))
    state.SkipWithError("the archive did not unpack whole");
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

void TarExtract(benchmark::State& state) {
  const std::string target = g_folder + "/peer-out";
  if (std::system(("tar -czf '" + g_folder + "/peer.tgz' -C '" + g_folder + "' files").c_str()) != 0)
    state.SkipWithError("tar failed");
  const std::string command = "tar -xzf '" + g_folder + "/peer.tgz' -C '" + target + "'";
  for (auto _ : state) {
    state.PauseTiming();
    Clear(target);
    state.ResumeTiming();
    if (std::system(command.c_str()) != 0) state.SkipWithError("tar failed");
  }
  state.SetBytesProcessed(state.iterations() * kFiles * static_cast<std::int64_t>(kFileBytes));
}

BENCHMARK(TarCreate)->Name("Archive_100MiB_200files/tar_czf")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Writer)->Name("Archive_100MiB_200files/ArchiveWriter")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(TarExtract)->Name("Unpack_100MiB_200files/tar_xzf")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Reader)->Name("Unpack_100MiB_200files/ArchiveReader")->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

bool MakeFiles() {
  if (std::system(("mkdir -p '" + g_folder + "/files'").c_str()) != 0) return false;
  std::mt19937 random(26);
  std::string content;
  for (int i = 0; i < kFiles; ++i) {
    content.clear();
    while (content.size() < kFileBytes) {
      for (int line = 0; line < 50; ++line) {
        content += "file \"/opt/app/lib/module" + std::to_string(random() % 5000) + ".so\" size " +
                   std::to_string(random()) + " sha1 ";
        for (int j = 0; j < 20; ++j) content += "0123456789abcdef"[random() % 16];
        content += "\n";
      }
      for (int j = 0; j < 256; ++j) content += static_cast<char>(random());
    }
    content.resize(kFileBytes);
    std::ofstream out(g_folder + "/" + FileName(i), std::ios::binary);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  g_folder = scratch.Path();
  if (!MakeFiles()) {
    std::fprintf(stderr, "making the files failed\n");
    return 1;
  }
  return bench::RunAndCompare(
      argc, argv, bench::Figure::RealTime,
      {{"Archive_100MiB_200files/ArchiveWriter/iterations:3/real_time",
        "Archive_100MiB_200files/tar_czf/iterations:3/real_time"},
       {"Unpack_100MiB_200files/ArchiveReader/iterations:3/real_time",
        "Unpack_100MiB_200files/tar_xzf/iterations:3/real_time"}});
}
