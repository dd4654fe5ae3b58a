// Intervals written and read per second, beside the C library doing the same
// work on the same texts in the same run: IntervalToText beside snprintf of
// the same fields, TextToInterval beside sscanf of the same forms. Each row
// shows items (intervals) per second; the last lines give ours / peer.

#include "IntervalText.h"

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

// Each peer runs just before ours, so that our row can show the ratio.
BENCHMARK(PeerWrite)->Name("IntervalWrite/snprintf");
BENCHMARK(OursWrite)->Name("IntervalWrite/IntervalToText");
BENCHMARK(PeerRead)->Name("IntervalRead/sscanf");
BENCHMARK(OursRead)->Name("IntervalRead/TextToInterval");

struct Pair {
  const char* label;
  const char* ours;
  const char* peer;
};

const Pair kPairs[] = {
    {"IntervalToText / snprintf", "IntervalWrite/IntervalToText", "IntervalWrite/snprintf"},
    {"TextToInterval / sscanf", "IntervalRead/TextToInterval", "IntervalRead/sscanf"},
};

double ItemsPerSecond(const benchmark::BenchmarkReporter::Run& run) {
  auto counter = run.counters.find("items_per_second");
  return counter == run.counters.end() ? 0 : counter->second.value;
}

// One row per run with its items per second and, on our rows, the ratio to
// the peer's row of the same run; then the ratios once more on one line.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_None) {}

  void PrintRatios() const {
    std::string summary;
    for (const Pair& pair : kPairs) {
      double ratio = Ratio(pair);
      if (ratio <= 0) continue;
      char part[96];
      std::snprintf(part, sizeof part, "%s%s %.2f", summary.empty() ? "" : "; ", pair.label, ratio);
      summary += part;
    }
    if (!summary.empty()) std::printf("ratios (ours / peer, intervals per second): %s\n", summary.c_str());
    std::fflush(stdout);
  }

protected:
  void PrintHeader(const Run&) override {
    std::printf("%-32s %14s %11s %14s  %s\n", "Benchmark", "Time", "Iterations", "intervals/s", "ours / peer");
    std::printf("%s\n", std::string(92, '-').c_str());
  }

  void PrintRunData(const Run& run) override {
    const std::string name = run.benchmark_name();
    if (run.error_occurred) {
      std::printf("%-32s ERROR: %s\n", name.c_str(), run.error_message.c_str());
      return;
    }
    double rate = ItemsPerSecond(run);
    if (run.run_type == Run::RT_Iteration) m_itemsPerSecond[run.run_name.function_name] = rate;
    std::string ratio;
    for (const Pair& pair : kPairs) {
      if (run.run_type != Run::RT_Iteration || run.run_name.function_name != pair.ours) continue;
      char text[64];
      std::snprintf(text, sizeof text, "%.2f (vs %s)", Ratio(pair), pair.peer);
      ratio = text;
    }
    std::printf("%-32s %11.0f %s %11lld %14.0f  %s\n", name.c_str(), run.GetAdjustedRealTime(),
                benchmark::GetTimeUnitString(run.time_unit), static_cast<long long>(run.iterations), rate,
                ratio.c_str());
  }

private:
  double Ratio(const Pair& pair) const {
    auto ours = m_itemsPerSecond.find(pair.ours);
    auto peer = m_itemsPerSecond.find(pair.peer);
    if (ours == m_itemsPerSecond.end() || peer == m_itemsPerSecond.end() || peer->second <= 0) return 0;
    return ours->second / peer->second;
  }

  std::map<std::string, double> m_itemsPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
