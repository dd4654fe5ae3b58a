// Date-time texts read per second: TextToTime beside the C library's
// strptime with the same form ("%a, %d %b %Y %H:%M:%S %z") and timegm, the
// reader a user would pick instead, on the same 1024 texts in the same run.
// Each row shows texts per second; our row and the last line give ours / peer.

#include "DateTimeText.h"
#include "TimeText.h"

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

// The peer runs just before ours, so that our row can show the ratio.
BENCHMARK(LibcStrptime)->Name("DateTime/libc_strptime");
BENCHMARK(OurTextToTime)->Name("DateTime/TextToTime");

constexpr const char* kOurs = "DateTime/TextToTime";
constexpr const char* kPeer = "DateTime/libc_strptime";

double TextsPerSecond(const benchmark::BenchmarkReporter::Run& run) {
  auto counter = run.counters.find("items_per_second");
  return counter == run.counters.end() ? 0 : counter->second.value;
}

class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_None) {}

  void PrintRatio() const {
    const double ratio = Ratio();
    if (ratio > 0) {
      std::printf("ratio (ours / peer, texts per second on the same 1024 texts): TextToTime / strptime %.2f\n",
                  ratio);
    }
    std::fflush(stdout);
  }

protected:
  void PrintHeader(const Run&) override {
    std::printf("%-28s %14s %11s %14s  %s\n", "Benchmark", "Time", "Iterations", "texts/s", "ours / peer");
    std::printf("%s\n", std::string(86, '-').c_str());
  }

  void PrintRunData(const Run& run) override {
    const std::string name = run.benchmark_name();
    if (run.error_occurred) {
      std::printf("%-28s ERROR: %s\n", name.c_str(), run.error_message.c_str());
      return;
    }
    const double rate = TextsPerSecond(run);
    if (run.run_type == Run::RT_Iteration) m_textsPerSecond[run.run_name.function_name] = rate;
    std::string ratio;
    if (run.run_type == Run::RT_Iteration && run.run_name.function_name == kOurs) {
      char text[64];
      std::snprintf(text, sizeof text, "%.2f (vs %s)", Ratio(), kPeer);
      ratio = text;
    }
    std::printf("%-28s %11.0f %s %11lld %14.0f  %s\n", name.c_str(), run.GetAdjustedRealTime(),
                benchmark::GetTimeUnitString(run.time_unit), static_cast<long long>(run.iterations), rate,
                ratio.c_str());
  }

private:
  double Ratio() const {
    auto ours = m_textsPerSecond.find(kOurs);
    auto peer = m_textsPerSecond.find(kPeer);
    if (ours == m_textsPerSecond.end() || peer == m_textsPerSecond.end() || peer->second <= 0) return 0;
    return ours->second / peer->second;
  }

  std::map<std::string, double> m_textsPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatio();
  benchmark::Shutdown();
  return 0;
}
