// libFuzzer target for the two readers that content text reaches: question
// lines (Qider, through the stand-in engine) and command lines
// (ConvertToArgv).
//
// The first byte chooses: even, the rest is question text fed line by line;
// odd, the rest is a command line (cut at its first NUL). Every answer line
// must begin with an id of at most 40 bytes, a mark and ": ", or be a name of
// at most 40 bytes that had no ':'; arguments never hold more bytes than the
// line. A broken rule throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

#include "Qid.h"
#include "RawInspectorEvaluator.h"
#include "RelevanceSubstitution.h"

namespace {

class Checker : public LineReceiver {
public:
  void Receive(ConstData text) override { m_line.append(text.Chars(), text.Length()); }
  void ReceiveLineBreak(Range<std::uint32_t>) override {
    // The id runs to the first ':', so the first ':' of an answer follows the
    // id (at most 40 bytes) and its mark (at most two).
    const std::size_t colon = m_line.find(':');
    if (colon == std::string::npos) {
      if (m_line.size() > QidAsker::kIdCapacity) throw std::logic_error("a name longer than the id buffer");
    } else if (colon > QidAsker::kIdCapacity + 2 || colon + 1 >= m_line.size() || m_line[colon + 1] != ' ') {
      throw std::logic_error("an answer line without its id and mark");
    }
    m_line.clear();
  }

  std::string m_line;
};

void FeedQuestions(const char* text, std::size_t length) {
  Checker checker;
  Qider qider(checker, nullptr, 64);
  qider.Start(0);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == '\n') {
      if (i > start) qider.Receive(ConstData(text + start, static_cast<std::uint32_t>(i - start)));
      if (i < length) qider.ReceiveLineBreak({0, 1});
      start = i + 1;
    }
  }
  qider.ReceiveEnd(0);
}

void SplitCommand(const char* text, std::size_t length) {
  const std::string line(text, strnlen(text, length));
  char** argv = RelevanceSubstitution::ConvertToArgv(line.c_str());
  if (!argv) return;
  if (!argv[0]) throw std::logic_error("an empty argument vector");
  std::size_t total = 0;
  for (char** p = argv; *p; ++p) {
    total += std::strlen(*p);
    std::free(*p);
  }
  std::free(argv);
  if (total > line.size()) throw std::logic_error("arguments longer than the line");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool bound = RawInspectorEvaluator::LoadEngine(FileLocation(KLD_ENGINE_FILE), Stringy("libEngine.so"));
  if (!bound) throw std::logic_error("the engine does not load");
  if (size == 0) return 0;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const std::size_t length = size - 1;
  if (data[0] % 2 == 0) {
    // A long-running word would only make the run slow.
    if (std::string(text, length).find("busy") != std::string::npos) return 0;
    FeedQuestions(text, length);
  } else {
    SplitCommand(text, length);
  }
  return 0;
}
