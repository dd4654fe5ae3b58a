// Intervals written and read per second, beside the C library doing the same
// work on the same texts in the same run: IntervalToText beside snprintf of
// the same fields, TextToInterval beside sscanf of the same forms. Each row
// shows items (intervals) per second; the last lines give ours / peer.

#include "IntervalText.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>

#include <cinttypes>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kCount = 4096;

// Mixed intervals: whole seconds, with milliseconds, with microseconds, under
// and over one day.
const std::vector<std::int64_t>& Intervals() {
  static const std::vector<std::int64_t> values = [] {
    std::vector<std::int64_t> v;
    std::mt19937_64 random(4711);
    std::uniform_int_distribution<std::int64_t> any(0, 400LL * 86400 * 1000000);
    for (std::size_t i = 0; i < kCount; ++i) {
      std::int64_t x = any(random);
      if (i % 3 == 0) x -= x % 1000000;
      if (i % 3 == 1) x -= x % 1000;
      if (i % 4 == 0) x %= 86400LL * 1000000;
      v.push_back(x);
    }
    return v;
  }();
  return values;
}

const std::vector<std::string>& Texts() {
  static const std::vector<std::string> texts = [] {
    std::vector<std::string> t;
    for (std::int64_t x : Intervals()) t.push_back(IntervalToText(TimeInterval(x)).String());
    return t;
  }();
  return texts;
}

void CountItems(benchmark::State& state) {
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kCount));
}

void OursWrite(benchmark::State& state) {
  const std::vector<std::int64_t>& values = Intervals();
  for (auto _ : state) {
    for (std::int64_t x : values) {
      ConstDataOfCapacity<33> text = IntervalToText(TimeInterval(x));
      benchmark::DoNotOptimize(text);
    }
  }
  CountItems(state);
}

// The same fields and separators through snprintf.
void PeerWrite(benchmark::State& state) {
  const std::vector<std::int64_t>& values = Intervals();
  char text[64];
  for (auto _ : state) {
    for (std::int64_t x : values) {
      std::int64_t days = x / 86400000000LL;
      std::int64_t rest = x % 86400000000LL;
      std::int64_t us = rest % 1000000;
      std::int64_t s = rest / 1000000;
      int n = 0;
      if (days > 0) n = std::snprintf(text, sizeof text, "%" PRId64 " %s, ", days, days == 1 ? "day" : "days");
      std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%02" PRId64 ":%02" PRId64 ":%02" PRId64 ".%06" PRId64,
                    s / 3600, s / 60 % 60, s % 60, us);
      benchmark::DoNotOptimize(text);
    }
  }
  CountItems(state);
}

void OursRead(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  for (auto _ : state) {
    for (const std::string& text : texts) benchmark::DoNotOptimize(TextToInterval(ConstData(text)));
  }
  CountItems(state);
}

// The three forms through sscanf, in floating point as ours.
void PeerRead(benchmark::State& state) {
  const std::vector<std::string>& texts = Texts();
  for (auto _ : state) {
    for (const std::string& text : texts) {
      double d = 0, h = 0, m = 0, s = 0;
      char word[8];
      double seconds = 0;
      if (std::sscanf(text.c_str(), "%lf %7[a-z], %lf:%lf:%lf", &d, word, &h, &m, &s) == 5) {
        seconds = d * 86400 + (h * 60 + m) * 60 + s;
      } else if (std::sscanf(text.c_str(), "%lf:%lf:%lf", &h, &m, &s) == 3) {
        seconds = (h * 60 + m) * 60 + s;
      } else {
        seconds = d * 86400;
      }
      benchmark::DoNotOptimize(static_cast<std::int64_t>(seconds * 1000000));
    }
  }
  CountItems(state);
}

BENCHMARK(PeerWrite)->Name("IntervalWrite/snprintf");
BENCHMARK(OursWrite)->Name("IntervalWrite/IntervalToText");
BENCHMARK(PeerRead)->Name("IntervalRead/sscanf");
BENCHMARK(OursRead)->Name("IntervalRead/TextToInterval");

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::ItemsPerSecond,
                              {{"IntervalWrite/IntervalToText", "IntervalWrite/snprintf"},
                               {"IntervalRead/TextToInterval", "IntervalRead/sscanf"}});
}
