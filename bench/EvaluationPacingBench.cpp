// Slow-mode pacing on the real clock: the evaluation manager gives a walk
// whose every slice burns its whole budget of processor time, and sleeps
// after each slice, for 10 s. Reported: the processor share measured over
// the run ("cpu_share") beside the share the settings promise,
// work / (work + sleep) ("promised_share").

#include <time.h>

#include <cstdint>

#include "BenchSupport.h"
#include "EvaluationManager.h"

namespace {

std::int64_t CpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

std::int64_t WallMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

volatile std::uint64_t g_sink = 0;

void BurnSlice(std::int64_t budgetMicroseconds, std::uint32_t& slept) {
  slept = 0;
  const std::int64_t end = CpuMicroseconds() + budgetMicroseconds;
  while (CpuMicroseconds() < end) {
    for (int i = 0; i < 1000; ++i) g_sink = g_sink + static_cast<std::uint64_t>(i);
  }
}

void BM_SlowModeCpuShare(benchmark::State& state) {
  static KlondaContext context;
  EvaluationManager::s_context = &context;
  EvaluationManager::s_walk = EvaluationWalk();
  EvaluationManager::s_walk.AtFirstSite = [] { return false; };
  EvaluationManager::s_walk.DoSlice = BurnSlice;
  EvaluationManager::ResetForTest();
  EvaluationManager& manager = EvaluationManager::The();
  manager.GoSlow();
  const EvaluationPacingSettings& settings = EvaluationManager::s_settings;
  double share = 0;
  for (auto _ : state) {
    const std::int64_t cpuStart = CpuMicroseconds();
    const std::int64_t wallStart = WallMicroseconds();
    while (WallMicroseconds() - wallStart < 10000000) {
      if (manager.PendingWork()) manager.Evaluate();
    }
    share = static_cast<double>(CpuMicroseconds() - cpuStart) / static_cast<double>(WallMicroseconds() - wallStart);
  }
  state.counters["cpu_share"] = share;
  state.counters["promised_share"] =
      static_cast<double>(settings.workIdle) / static_cast<double>(settings.workIdle + settings.sleepIdle);
  EvaluationManager::s_walk = EvaluationWalk();
  EvaluationManager::s_context = nullptr;
}
BENCHMARK(BM_SlowModeCpuShare)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_SlowModeCpuShare/iterations:1", "BM_SlowModeCpuShare/iterations:1", "cpu_share",
                                "promised_share"}});
}
