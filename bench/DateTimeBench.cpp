// Date-time texts read per second: TextToTime beside the C library's
// strptime with the same form ("%a, %d %b %Y %H:%M:%S %z") and timegm, the
// reader a user would pick instead, on the same 1024 texts in the same run.
// Each row shows texts per second; our row and the last line give ours / peer.

#include "DateTimeText.h"
#include "TimeText.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> all;
    std::mt19937_64 random(1073217909);
    for (int i = 0; i < 1024; ++i) {
      const Instant instant(static_cast<std::int64_t>(random() % 4102444800ULL) * 1000000);
      const TimeZone zone(static_cast<std::int32_t>(random() % 1439) * 60 - 719 * 60);
      all.push_back(TimeToText(instant, zone).String());
    }
    return all;
  }();
  return texts;
}

void CountTexts(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(Texts().size()));
}

void OurTextToTime(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      const TimeObject time = TextToTime(text);
      benchmark::DoNotOptimize(Instant(time));
    }
  }
  CountTexts(state);
}

void LibcStrptime(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      std::tm fields{};
      if (!strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S %z", &fields)) {
        state.SkipWithError("strptime refused a text");
        return;
      }
      const long offset = fields.tm_gmtoff;
      benchmark::DoNotOptimize(timegm(&fields) - offset);
    }
  }
  CountTexts(state);
}

BENCHMARK(LibcStrptime)->Name("DateTime/libc_strptime");
BENCHMARK(OurTextToTime)->Name("DateTime/TextToTime");

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::ItemsPerSecond,
                              {{"DateTime/TextToTime", "DateTime/libc_strptime"}});
}
