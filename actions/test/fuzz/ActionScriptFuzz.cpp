// libFuzzer target for action scripts: the parser with block control (a
// condition holds when it begins with "t"), the body skip of "createfile
// until", and the argument splitter on every argument text. A syntax error
// is an answer; anything else thrown, or a line count that disagrees with
// the command list, is a fault (std::logic_error).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "ActionShellParser.h"
#include "ActionSyntaxError.h"
#include "ArgParser.h"

namespace actionscriptfuzz {

class RuleParser : public ActionShellParser {
public:
  bool EvaluateCondition(const Stringy& condition) override { return condition[0] == 't'; }
};

inline void SplitAll(const Stringy& arguments, bool keepQuotes) {
  Stringy copy(arguments);
  char* begin = const_cast<char*>(copy.Text());
  char* end = begin + copy.GetLength();
  ArgParser words;
  for (char* w = words.GetFirstArg(begin, keepQuotes); w; w = words.GetNextArg(keepQuotes))
    if (w < begin || w + std::strlen(w) > end) throw std::logic_error("word outside its text");
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  Stringy script(reinterpret_cast<const char*>(data), static_cast<unsigned long>(size));
  RuleParser parser;
  Stringy text(script);
  try {
    while (parser.GetCommand(text)) {
      SplitAll(parser.GetArguments(), false);
      SplitAll(parser.GetArguments(), true);
      unsigned short lines = 0;
      bool download = false;
      if (!parser.ProcessBlockControl(text, lines, download) &&
          parser.GetCommandType() == ActionShellParser::cCreateFileUntil)
        parser.SkipCreateFile(text, lines);
      if (std::strcmp(parser.GetCommandName(), "unknown") == 0) throw std::logic_error("command without a name");
    }
  } catch (const ActionSyntaxError&) {
    GetActionSyntaxErrorString();
  }
  bool counted = false;
  unsigned long count = 0;
  try {
    count = ActionShellParser::GetNumberOfActionLines(script);
    counted = true;
  } catch (const ActionSyntaxError&) {
  }
  std::vector<Stringy> list;
  bool listed = false;
  try {
    ActionShellParser::BuildCommandLineList(script, list);
    listed = true;
  } catch (const ActionSyntaxError&) {
  }
  if (counted != listed || (counted && count != list.size())) throw std::logic_error("line count and list differ");
}

}  // namespace actionscriptfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  actionscriptfuzz::Run(data, size);
  return 0;
}
