// libFuzzer target for the question-file reader, with evaluation off and an
// engine that accepts everything.
//
// The input is read whole, byte by byte and in pieces of a length the first
// byte chooses; all three give the same output. That output read again comes
// back unchanged but for white space after a field's colon (a field whose
// text starts on a continuation line is written with one space there, which
// the next reading drops), and from then on it is stable. A broken rule
// aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "DataReceiver.h"
#include "LineMaker.h"
#include "Questioner.h"
#include "RawInspectorEvaluator.h"

namespace {

InspectorExpression* FakeCreate(InspectorContext*) {
  static int handle;
  return reinterpret_cast<InspectorExpression*>(&handle);
}
void FakeDelete(InspectorExpression*) {}
void FakeAdd(InspectorExpression*, const char*, unsigned long) {}
void FakeReset(InspectorExpression*) {}
void FakeClear(InspectorContext*) {}

struct Fakes {
  Fakes() {
    using E = RawInspectorEvaluator;
    E::Create_New_Inspector_Expression = FakeCreate;
    E::Delete_Inspector_Expression = FakeDelete;
    E::Add_Text_To_Inspector_Expression = FakeAdd;
    E::Reset_Inspector_Expression = FakeReset;
    E::Clear_Inspector_Caches = FakeClear;
  }
};

class Collector : public LineReceiver {
public:
  void Receive(ConstData text) override { m_text.append(text.Chars(), text.Length()); }
  void ReceiveLineBreak(Range<std::uint32_t>) override { m_text += '\n'; }
  std::string m_text;
};

std::string Read(const std::string& input, std::size_t piece) {
  Collector out;
  Questioner questioner(out, nullptr, true, false, false);
  QuestionReceiver receiver(questioner);
  LineMaker lines(receiver);
  lines.Start();
  for (std::size_t at = 0; at < input.size(); at += piece)
    lines.Receive(ConstData(input.data() + at, std::min(piece, input.size() - at)));
  lines.ReceiveEnd();
  return out.m_text;
}

std::string WithoutBlanks(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t'; }), text.end());
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Fakes fakes;
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string whole = Read(input, input.size() + 1);
  if (Read(input, 1) != whole) std::abort();
  if (size > 0 && Read(input, data[0] % 61 + 1) != whole) std::abort();
  const std::string again = Read(whole, whole.size() + 1);
  if (WithoutBlanks(again) != WithoutBlanks(whole)) std::abort();
  if (Read(again, again.size() + 1) != again) std::abort();
  return 0;
}
