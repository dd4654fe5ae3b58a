// 10,000 guard-shaped messages (exists file of a scratch path, half of them
// there) through GuardReceiver, beside the same engine calls made directly
// as the receiver makes them: what the receiver itself costs.
#include <cstdio>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "GuardReceiver.h"
#include "RawInspectorEvaluator.h"

namespace {

constexpr int kMessages = 10000;
using Engine = RawInspectorEvaluator;

// Members are initialised before the constructor body runs, so the folder is there when the loop
// builds its paths, and the files and the clauses naming them belong to one object.
struct Fixture {
  Fixture() {
    for (int i = 0; i < kMessages; ++i) {
      const std::string path = folder.Path() + "/file" + std::to_string(i);
      // Even numbers get an empty file and odd ones get none: file0 exists, file1 does not, so
      // 5,000 of the 10,000 clauses should hold.
      if (i % 2 == 0) std::fclose(std::fopen(path.c_str(), "w"));
      clauses.push_back("exists file \"" + path + "\"");
    }
  }
  bench::ScratchFolder folder;
  std::vector<std::string> clauses;
};

// Built on the first call and shared afterwards, so both benchmarks read the same clauses. Each
// calls it ahead of its timing loop, which keeps the file creation out of the figures.
Fixture& TheFixture() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_GuardReceiver(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  GuardReceiver receiver(nullptr);
  std::int64_t relevant = 0;
  for (auto _ : state) {
    for (const std::string& clause : fixture.clauses) {
      receiver.Reset();
      receiver.Start();
      receiver.Receive(ConstData(clause));
      receiver.ReceiveEnd();
      receiver.Test();
      relevant += receiver.Result();
    }
  }
  benchmark::DoNotOptimize(relevant);
}

void BM_DirectCalls(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  // One expression serves every clause and is reset before each, so creating and deleting it stay
  // outside the loop, as building the receiver does above.
  InspectorExpression* expression = Engine::Create_New_Inspector_Expression(nullptr);
  std::int64_t relevant = 0;
  for (auto _ : state) {
    for (const std::string& clause : fixture.clauses) {
      Engine::Reset_Inspector_Expression(expression);
      Engine::Add_Text_To_Inspector_Expression(expression, "(", 1);
      Engine::Add_Text_To_Inspector_Expression(expression, clause.data(), clause.size());
      Engine::Add_Text_To_Inspector_Expression(expression, ")", 1);
      Engine::End_Text_Of_Inspector_Expression(expression);
      Engine::Coerce_Inspector_Expression(expression, "boolean", "boolean");
      // The same fingerprint goes to the first-value call and every next-value call of a clause,
      // and starts from zero again for the next clause.
      InspectionFingerprint fingerprint = InspectionFingerprint::Zero();
      bool all = true;
      // The walk goes on to the last value even after a false one. Values 1, 0, 1 give false; a
      // clause that yields no value leaves the result true and counts as relevant.
      for (const InspectorValue* value = Engine::First_Value_Of_Inspector_Expression_With_Fingerprint(expression, &fingerprint);
           value; value = Engine::Next_Value_Of_Inspector_Expression_With_Fingerprint(expression, &fingerprint))
        all = all && value->m_bytes[0] != 0;
      relevant += all;
    }
  }
  Engine::Delete_Inspector_Expression(expression);
  benchmark::DoNotOptimize(relevant);
}

BENCHMARK(BM_GuardReceiver)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DirectCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The engine must be loaded before any benchmark runs, because the direct calls go straight to
  // it.
  if (!Engine::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"))) {
    std::fprintf(stderr, "the engine does not load\n");
    return 1;
  }
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime, {{"BM_GuardReceiver", "BM_DirectCalls"}});
}
