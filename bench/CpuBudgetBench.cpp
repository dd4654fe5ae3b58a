// The duty cycle that ClientCpuBudget gives the main thread, measured: a
// thread that works in 0.1 ms steps and calls Balance(0) after each step, for
// a few seconds of wall time, with the budget's default pairs. Each row shows
// the share of one core the thread used (its CPU time over the wall time)
// beside the share the pair should give, work / (work + sleep): 10:480 is
// about 2.04 % at low priority, 20:1 about 95.2 % at high priority; and the
// ratio measured / expected, the median over repetitions last.

#include "BenchSupport.h"
#include "ClientCpuBudget.h"

#include <chrono>
#include <ctime>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRunSeconds = 5.0;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// About 0.1 ms of work.
void WorkStep() {
  const Clock::time_point start = Clock::now();
  while (Clock::now() - start < std::chrono::microseconds(100)) {
  }
}

void DutyCycle(benchmark::State& state, CpuPriority priority, double work, double sleep) {
  double cpu = 0;
  double wall = 0;
  for (auto _ : state) {
    ClientCpuBudget budget;
    budget.SetPriority(priority);
    budget.Reset();
    const double cpuStart = ThreadCpuSeconds();
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < kRunSeconds) {
      WorkStep();
      budget.Balance(0);
    }
    cpu += ThreadCpuSeconds() - cpuStart;
    wall += SecondsSince(start);
  }
  const double measured = 100.0 * cpu / wall;
  const double expected = 100.0 * work / (work + sleep);
  state.counters["duty_%"] = measured;
  state.counters["expected_%"] = expected;
  state.counters["measured/expected"] = measured / expected;
}

void LowPriorityDefault(benchmark::State& state) { DutyCycle(state, CpuPriority::Low, 10, 480); }
void HighPriorityDefault(benchmark::State& state) { DutyCycle(state, CpuPriority::High, 20, 1); }

BENCHMARK(LowPriorityDefault)->Name("CpuBudget/low_10:480")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);
BENCHMARK(HighPriorityDefault)->Name("CpuBudget/high_20:1")->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"CpuBudget/low_10:480/iterations:1/real_time", "CpuBudget/low_10:480/iterations:1/real_time",
                                "duty_%", "expected_%"},
                               {"CpuBudget/high_20:1/iterations:1/real_time", "CpuBudget/high_20:1/iterations:1/real_time",
                                "duty_%", "expected_%"}});
}
