// The settings store with 100, 1,000 and 10,000 client settings, beside the
// floor a user could pick instead, in the same run:
// - a lookup (GetSettingValueString) beside a std::map lookup of the same
//   keys and values;
// - one Set, which rewrites the whole file (new file, fsync, rename, folder
//   fsync), beside a plain write and rename of the same bytes, and beside a
//   write, fsync, rename and folder fsync of them.
// The ratios (ours / peer) are printed at the end.
//
// Lookups scan the table linearly with a hash pre-test, so their cost grows
// with the number of entries; the map's grows with its logarithm.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SettingsStore.h"

namespace {

const char* const kSizes[] = {"100", "1000", "10000"};
const char* const kClient = "Software\\Klonda\\CorvaneClient\\Settings\\Client\\";

std::string& Scratch() {
  static std::string path;
  return path;
}

std::string SettingName(long i) {
  char name[64];
  std::snprintf(name, sizeof name, "_KLDClient_Bench_Setting%05ld", i);
  return name;
}

std::string ClientPath(long count) { return Scratch() + "/client" + std::to_string(count) + ".ini"; }

std::string ReadAll(const std::string& path) {
  std::string bytes;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return bytes;
  char chunk[65536];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) bytes.append(chunk, n);
  std::fclose(file);
  return bytes;
}

// Points the store at a file of count settings (each with a value and an
// effective date), written once per count.
void UseStore(long count) {
  static long current = -1;
  static long serial = 1000000000;
  if (current == count) return;
  std::string path = ClientPath(count);
  struct stat status;
  if (::stat(path.c_str(), &status) != 0) {
    std::string text;
    for (long i = 0; i < count; ++i) {
      text += "\n[" + std::string(kClient) + SettingName(i) + "]\n";
      text += "value                          = " + std::to_string(i * 7) + "\n";
      text += "effective date                 = Mon,%2001%20Mar%202004%2000:00:00%20+0000\n";
    }
    text += "\n";
    FILE* file = std::fopen(path.c_str(), "wb");
    std::fwrite(text.data(), 1, text.size(), file);
    std::fclose(file);
  }
  struct timespec times[2] = {{0, UTIME_OMIT}, {++serial, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  ::setenv("KLDClientConfigPath", path.c_str(), 1);
  ReparseConfigFile();
  current = count;
}

// The lookup order: a fixed scatter over all settings.
std::vector<std::string> Names(long count) {
  std::vector<std::string> names;
  for (long i = 0; i < 1024; ++i) names.push_back(SettingName(i * 7919 % count));
  return names;
}

void BM_StoreLookup(benchmark::State& state) {
  UseStore(state.range(0));
  std::vector<std::string> names = Names(state.range(0));
  unsigned char buffer[64];
  std::size_t i = 0;
  for (auto _ : state) {
    bool exists = false;
    bool found = GetSettingValueString(names[i++ & 1023].c_str(), buffer, sizeof buffer, exists);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_MapLookup(benchmark::State& state) {
  std::map<std::string, std::string> table;
  for (long i = 0; i < state.range(0); ++i) {
    std::string section = std::string(kClient) + SettingName(i);
    table[section + ":value"] = std::to_string(i * 7);
    table[section + ":effective date"] = "Mon, 01 Mar 2004 00:00:00 +0000";
  }
  std::vector<std::string> keys;
  for (const std::string& name : Names(state.range(0))) keys.push_back(std::string(kClient) + name + ":value");
  std::size_t i = 0;
  for (auto _ : state) {
    auto found = table.find(keys[i++ & 1023]);
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StoreSet(benchmark::State& state) {
  UseStore(state.range(0));
  std::string name = SettingName(state.range(0) / 2);
  long i = 0;
  for (auto _ : state) {
    if (!SetSettingValueString(name.c_str(), std::to_string(i++ & 1 ? 12345 : 54321).c_str())) {
      state.SkipWithError("the rewrite failed");
      break;
    }
  }
}

void WriteAndRename(benchmark::State& state, bool durable) {
  UseStore(state.range(0));
  std::string bytes = ReadAll(ClientPath(state.range(0)));
  std::string target = Scratch() + "/peer" + std::to_string(state.range(0)) + ".ini";
  std::string temporary = target + ".tmp";
  for (auto _ : state) {
    int descriptor = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = descriptor >= 0 && ::write(descriptor, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (durable && ok) ok = ::fsync(descriptor) == 0;
    if (descriptor >= 0) ::close(descriptor);
    ok = ok && std::rename(temporary.c_str(), target.c_str()) == 0;
    if (durable && ok) {
      int folder = ::open(Scratch().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ok = folder >= 0 && ::fsync(folder) == 0;
      if (folder >= 0) ::close(folder);
    }
    if (!ok) {
      state.SkipWithError("the peer's write failed");
      break;
    }
  }
}

void BM_WriteRenamePeer(benchmark::State& state) { WriteAndRename(state, false); }
void BM_WriteFsyncRenamePeer(benchmark::State& state) { WriteAndRename(state, true); }

BENCHMARK(BM_StoreLookup)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_MapLookup)->Arg(100)->Arg(1000)->Arg(10000);
BENCHMARK(BM_StoreSet)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteRenamePeer)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteFsyncRenamePeer)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made()) return 1;
  Scratch() = scratch.Path();

  std::vector<bench::Comparison> comparisons;
  for (const char* size : kSizes) {
    comparisons.push_back({std::string("BM_StoreLookup/") + size, std::string("BM_MapLookup/") + size});
    comparisons.push_back({std::string("BM_StoreSet/") + size, std::string("BM_WriteRenamePeer/") + size});
    comparisons.push_back({std::string("BM_StoreSet/") + size, std::string("BM_WriteFsyncRenamePeer/") + size});
  }
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime, comparisons);
}
