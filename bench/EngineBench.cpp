// The engine on 10,000 guard-shaped messages, each driven as the agent's
// guard receiver drives it: reset, "(" clause ")", end, coerce to boolean,
// every value with a fingerprint. The clause is exists file of a path of a
// scratch folder (half of the paths exist); the peer is one stat() of the
// same path. A second pair measures reuse: the same messages asked
// Inspector_Expression_Seems_Unchanged with the fingerprints of a first
// pass, beside evaluating them afresh. Each row also reports the longest gap
// between two interrupter calls, in microseconds ("max_gap_us").

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "EngineLibrary.h"
#include "TestInspectorContext.h"

namespace {

constexpr int kMessages = 10000;

// A recording interrupter that keeps the longest time between two calls.
class GapContext : public enginetest::TestInspectorContext {
public:
  bool TooSoon() const override {
    const auto now = std::chrono::steady_clock::now();
    if (m_calls++ > 0) {
      const double gap = std::chrono::duration<double, std::micro>(now - m_last).count();
      if (gap > m_maxGap) m_maxGap = gap;
    }
    m_last = now;
    return true;
  }
  void Restart() { m_calls = 0; }

  mutable double m_maxGap = 0;
  mutable std::uint64_t m_calls = 0;
  mutable std::chrono::steady_clock::time_point m_last;
};

struct Fixture {
  Fixture() {
    for (int i = 0; i < kMessages; ++i) {
      const std::string path = folder.Path() + "/file" + std::to_string(i);
      if (i % 2 == 0) std::fclose(std::fopen(path.c_str(), "w"));
      paths.push_back(path);
      clauses.push_back("exists file \"" + path + "\"");
    }
  }
  bench::ScratchFolder folder;
  std::vector<std::string> paths;
  std::vector<std::string> clauses;
};

Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

enginetest::EngineLibrary& Engine() { return enginetest::EngineLibrary::Main(); }

// The guard receiver's steps up to the values: one clause, closed and
// coerced.
void CloseGuard(InspectorExpression* expression, const std::string& clause) {
  enginetest::EngineLibrary& engine = Engine();
  engine.Reset(expression);
  engine.AddText(expression, "(", 1);
  engine.AddText(expression, clause.data(), clause.size());
  engine.AddText(expression, ")", 1);
  engine.EndText(expression);
  engine.Coerce(expression, "boolean", "boolean");
}

// One message in the guard receiver's sequence; returns the fingerprint.
InspectionFingerprint Guard(InspectorExpression* expression, const std::string& clause, bool& relevant) {
  enginetest::EngineLibrary& engine = Engine();
  CloseGuard(expression, clause);
  InspectionFingerprint fingerprint = InspectionFingerprint::Zero();
  relevant = true;
  for (const InspectorValue* value = engine.FirstValueWithFingerprint(expression, &fingerprint); value;
       value = engine.NextValueWithFingerprint(expression, &fingerprint))
    relevant = relevant && value->m_bytes[0] != 0;
  return fingerprint;
}

void BM_GuardExistsFile(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  GapContext context;
  InspectorExpression* expression = Engine().Create(&context);
  for (auto _ : state) {
    for (const std::string& clause : fixture.clauses) {
      bool relevant;
      benchmark::DoNotOptimize(Guard(expression, clause, relevant));
      context.Restart();
    }
  }
  Engine().Delete(expression);
  state.counters["max_gap_us"] = context.m_maxGap;
}

void BM_StatPeer(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    for (const std::string& path : fixture.paths) {
      struct stat status;
      benchmark::DoNotOptimize(::stat(path.c_str(), &status));
    }
  }
}

void BM_GuardReuse(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  GapContext context;
  InspectorExpression* expression = Engine().Create(&context);
  std::vector<InspectionFingerprint> fingerprints;
  for (const std::string& clause : fixture.clauses) {
    bool relevant;
    fingerprints.push_back(Guard(expression, clause, relevant));
  }
  enginetest::EngineLibrary& engine = Engine();
  std::int64_t reused = 0;
  for (auto _ : state) {
    for (int i = 0; i < kMessages; ++i) {
      CloseGuard(expression, fixture.clauses[i]);
      reused += engine.SeemsUnchanged(expression, fingerprints[i]);
      context.Restart();
    }
  }
  engine.Delete(expression);
  state.counters["reused_per_pass"] =
      static_cast<double>(reused) / static_cast<double>(state.iterations() > 0 ? state.iterations() : 1);
  state.counters["max_gap_us"] = context.m_maxGap;
}

BENCHMARK(BM_GuardExistsFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StatPeer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GuardReuse)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (!Engine().Loaded()) {
    std::fprintf(stderr, "the engine does not load: %s\n", Engine().Error().c_str());
    return 1;
  }
  // Real time of the 10,000 messages: our message over one stat() of its
  // path, and the reuse check over the fresh evaluation.
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_GuardExistsFile", "BM_StatPeer"}, {"BM_GuardReuse", "BM_GuardExistsFile"}});
}
