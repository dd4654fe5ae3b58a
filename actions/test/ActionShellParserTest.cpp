/*
 * Feeds scripts to the action parser and compares what comes out: command types, arguments, line
 * numbers, branch decisions and syntax errors. GetCommand takes one line off the text,
 * ProcessBlockControl then decides whether that line is to be carried out, and SkipCreateFile
 * consumes the body of a "createfile until" that is. Trace joins these calls into one loop and
 * turns the result into a short string for the table tests. The remaining tests cover the keyword
 * table, line counting, error texts and the word splitting of ArgParser, which is also compared
 * with Python's shlex.
 */
#include "ActionShellParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ActionSyntaxError.h"
#include "ArgParser.h"
#include "TestSupport.h"

namespace {

// Conditions beginning with "t" hold; every condition asked is recorded.
class RuleParser : public ActionShellParser {
public:
  // The first letter decides the result, so no relevance is evaluated. The record lets a test tell
  // a condition that was false from one that was never asked.
  bool EvaluateCondition(const Stringy& condition) override {
    asked += asked.empty() ? "" : " ";
    asked += condition.Text();
    return condition[0] == 't';
  }
  std::string asked;
};

// Runs a script the way the active action does and writes one token per
// line that is carried out: type[arguments]@line, "+n" for the body lines a
// "createfile until" consumed, "D" for a download-type line; a skipped
// download-type line is "-D". A syntax error ends the trace as
// "ERR text@line".
std::string Trace(const std::string& script, std::string* asked = nullptr) {
  RuleParser parser;
  Stringy text(script.data(), script.size());
  std::string out;
  auto add = [&out](const std::string& token) { out += (out.empty() ? "" : " ") + token; };
  try {
    while (parser.GetCommand(text)) {
      // Both are set afresh for each command, so a count or flag from an earlier line cannot leak
      // into this token.
      unsigned short lines = 0;
      bool download = false;
      // True means the line needs no further work: it was a block keyword or lies in a branch that
      // does not run. In such a branch the call also consumes a createfile body and reports its
      // length in lines.
      bool dealt = parser.ProcessBlockControl(text, lines, download);
      if (dealt) {
        if (download) add("-D");
        if (lines) add("-+" + std::to_string(lines));
        continue;
      }
      std::string token = std::to_string(parser.GetCommandType()) + "[" + parser.GetArguments().Text() + "]@" +
                          std::to_string(parser.GetLineNumber());
      if (parser.GetCommandType() == ActionShellParser::cCreateFileUntil) {
        parser.SkipCreateFile(text, lines);
        token += "+" + std::to_string(lines);
      }
      if (download) token += "D";
      add(token);
    }
  } catch (const ActionSyntaxError& e) {
    // The text is that of the exception being handled, so it has to be fetched inside the handler.
    // Tokens written before the error stay in the trace.
    add("ERR " + std::string(GetActionSyntaxErrorString().Text()) + "@" + std::to_string(e.GetLine()));
  }
  if (asked) *asked = parser.asked;
  return out;
}

TEST(ActionShellParserTest, EveryKeywordInAnyCaseGivesItsRowAndName) {
  ASSERT_EQ(ActionShellParser::NumCommands, 72u);
  // Types run from 1 to 72, so 73 slots let a type be used as the index. Each must turn up exactly
  // once, which catches both a duplicate and a gap.
  std::vector<int> seen(73, 0);
  for (const auto& row : ActionShellParser::commandTable) {
    ASSERT_LT(row.type, 73u);
    ++seen[row.type];
    std::string upper(row.keyword);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    ActionShellParser parser;
    Stringy text((upper + " x\r\n").c_str());
    ASSERT_TRUE(parser.GetCommand(text)) << row.keyword;
    EXPECT_EQ(parser.GetCommandType(), row.type) << row.keyword;
    EXPECT_STREQ(parser.GetCommandName(), row.keyword);
    EXPECT_STREQ(parser.GetArguments().Text(), "x") << row.keyword;
    // The line end is consumed along with the line, leaving nothing for another call.
    EXPECT_EQ(text.GetLength(), 0u);
  }
  for (int type = 1; type <= 72; ++type) EXPECT_EQ(seen[type], 1) << type;
  ActionShellParser none;
  // A parser that has read no command yet still has a name to give.
  EXPECT_STREQ(none.GetCommandName(), "unknown");
}

struct TraceCase {
  const char* name;
  std::string script;
  const char* trace;
  const char* asked;
};

TEST(ActionShellParserTest, ScriptsGiveTheirCommandsLinesAndErrors) {
  const TraceCase cases[] = {
      {"keyword glued to its argument", "deletex", "1[x]@1", ""},
      {"three keyword words in capitals", "DOWNLOAD NOW AS a b", "53[a b]@1", ""},
      {"only one blank goes", "download  w", "17[ w]@1D", ""},
      {"blank lines and indentation", "copy a\r\n\r\n   move b\r\n", "2[a]@1 3[b]@2", ""},
      {"LF CR and lone CR end lines", "copy a\n\rmove b\rrun c", "2[a]@1 3[b]@2 13[c]@3", ""},
      {"empty script", "", "", ""},
      {"blanks only", " \r\n \t", "ERR Unknown action command.@1", ""},
      {"unknown word on line 2", "copy a\nfrobnicate\ncopy b", "2[a]@1 ERR Unknown action command.@2", ""},
      {"createfile body ends at the line holding the delimiter",
       "createfile until END\r\na\r\nxENDy\r\ncopy b", "59[END]@1+2 2[b]@4", ""},
      {"delimiter inside SENDER", "createfile until END\nline\nSENDER\ncopy x", "59[END]@1+2 2[x]@4", ""},
      {"body skipped in a false branch", "if f\ncreatefile until END\nline\nSENDER\nendif\ncopy x",
       "-+2 2[x]@6", "f"},
      {"body lines keep their blank lines", "createfile until END\n\n\nEND\ncopy x", "59[END]@1+3 2[x]@5", ""},
      {"missing delimiter word", "createfile until\nx", "ERR Missing 'createfile until' end delimiter.@1", ""},
      {"delimiter never comes", "createfile until END\nx\ny",
       "ERR Missing 'createfile until' end delimiter.@1", ""},
      {"no condition under a branch that does not run", "if f\nif t1\ncopy a\nelse\ncopy b\nendif\nelseif t2\ncopy c\nendif",
       "2[c]@8", "f t2"},
      {"the taken branch stops later ones", "if t1\ncopy a\nelseif t2\ncopy b\nelse\ncopy c\nendif",
       "2[a]@2", "t1"},
      {"else runs when nothing was taken", "if f\ncopy a\nelse\ncopy c\nendif\ncopy d", "2[c]@4 2[d]@6", "f"},
      {"elseif after else", "if f\ncopy a\nelseif t\ncopy b\nelse\ncopy c\nelseif t\nendif",
       "2[b]@4 ERR Elseif encountered after Else.@7", "f t"},
      {"else after else", "if t\nelse\nelse", "ERR Else encountered after Else.@3", "t"},
      {"elseif without if", "elseif t", "ERR ElseIf encountered without If.@1", ""},
      {"else without if", "copy a\nelse", "2[a]@1 ERR Else encountered without If.@2", ""},
      {"endif without if", "endif", "ERR Endif encountered without If.@1", ""},
      {"a block left open is no error", "if t\ncopy a", "2[a]@2", "t"},
      {"download option words", "download a\ndownload now b\ndownload save now c\ndownload open x now",
       "17[a]@1D 17[now b]@2 17[save now c]@3 17[open x now]@4D", ""},
      {"skipped download lines still count", "if f\ndownload as n u\nprefetch p\nendif", "-D -D", "f"},
  };
  for (const TraceCase& c : cases) {
    std::string asked;
    EXPECT_EQ(Trace(c.script, &asked), c.trace) << c.name;
    // The trace alone cannot show a needless evaluation. With "if f" around "if t1", the record
    // must read "f t2", although t1 would have held.
    EXPECT_EQ(asked, c.asked) << c.name;
  }
}

TEST(ActionShellParserTest, MinimumVersionIsTheHighestMet) {
  ActionShellParser parser;
  Stringy text("copy a\nnotify client\nif t\n");
  // The body is empty because GetCommand itself shortens the text and updates the version. Blocks
  // are not processed here, so "if t" is merely read.
  while (parser.GetCommand(text)) {
  }
  EXPECT_STREQ(parser.GetMinimumVersion().AsString().Text(), "6.0.14.0");
}

TEST(ActionShellParserTest, LineCountAndCommandListIncludeCreateFileBodies) {
  Stringy script("copy a\r\n\r\n  createfile until END\r\nx y\r\n\r\nEND\r\nmove  b\r\n");
  // Six lines count: copy, createfile, "x y", the blank body line, END and move. The blank line
  // after "copy a" does not. The script is left intact for the call that builds the list.
  EXPECT_EQ(ActionShellParser::GetNumberOfActionLines(script), 6u);
  std::vector<Stringy> list;
  ActionShellParser::BuildCommandLineList(script, list);
  std::vector<std::string> got;
  for (const Stringy& s : list) got.emplace_back(s.Text());
  // Indentation is dropped, but the two blanks within "move  b" stay.
  EXPECT_EQ(got, (std::vector<std::string>{"copy a", "createfile until END", "x y", "", "END", "move  b"}));
  EXPECT_EQ(ActionShellParser::GetNumberOfActionLines(Stringy("")), 0u);
  // Counting has to recognize the commands to find createfile bodies, so an unknown word throws
  // here as well.
  EXPECT_THROW(ActionShellParser::GetNumberOfActionLines(Stringy("copy a\nbogus")), UnknownCommand);
  list.clear();
  EXPECT_THROW(ActionShellParser::BuildCommandLineList(Stringy("createfile until Z\na"), list),
               MissingCreateFileDelimiter);
}

TEST(ActionShellParserTest, ErrorsWithoutTheirOwnTextAreNonSpecific) {
  // Throws and catches within one call, because the error text depends on the exception in flight.
  // An empty result would mean that nothing was thrown.
  auto text = [](auto thrower) {
    try {
      thrower();
    } catch (...) {
      return std::string(GetActionSyntaxErrorString().Text());
    }
    return std::string();
  };
  EXPECT_EQ(text([] { throw MissingCreateFileEndDelimiter(3); }), "Non-specific syntax error.");
  EXPECT_EQ(text([] { throw MissingEndif(3); }), "Missing Endif.");
  EXPECT_EQ(text([] { throw SubstitutionError(3); }), "Relevance substitution error.");
  EXPECT_EQ(text([] { throw PrefetchCommandSyntaxError(3); }), "Prefetch command syntax error.");
  EXPECT_EQ(text([] { throw DownloadNameError(3); }), "Download name is invalid.");
  // An exception from outside the syntax error family still gets a text instead of escaping.
  EXPECT_EQ(text([] { throw std::runtime_error("x"); }), "Unknown ActionSyntaxError.");
}

// The text is taken by value because the parser wants a writable buffer. Each word is copied into
// the list before the next one is asked for, and a null pointer ends the loop.
std::vector<std::string> Split(std::string text, bool keepQuotes) {
  std::vector<std::string> words;
  ArgParser parser;
  for (char* w = parser.GetFirstArg(&text[0], keepQuotes); w; w = parser.GetNextArg(keepQuotes)) words.emplace_back(w);
  return words;
}

// Quotes hold blanks together and are removed unless keepQuotes is set. Backspace separates words
// like a blank does, but the null character is not white space, since it ends the text.
TEST(ActionShellParserTest, ArgParserNamedCases) {
  EXPECT_EQ(Split("one \"two three\" four", false), (std::vector<std::string>{"one", "two three", "four"}));
  EXPECT_EQ(Split("one \"two three\" four", true), (std::vector<std::string>{"one", "\"two three\"", "four"}));
  EXPECT_EQ(Split("a \"", false), (std::vector<std::string>{"a"}));  // a lone final quote is no word
  EXPECT_EQ(Split("\"", false), (std::vector<std::string>{}));
  EXPECT_EQ(Split("a\bb", false), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Split(" \t\r\n ", false), (std::vector<std::string>{}));
  EXPECT_TRUE(ArgParser::IsWhiteSpace('\b'));
  EXPECT_FALSE(ArgParser::IsWhiteSpace('\0'));
}

// Texts of letters, blanks, tabs, line ends and balanced double quotes split
// as python's shlex splits them.
TEST(ActionShellParserTest, ArgParserMatchesShlex) {
  // The fixed seed gives the same 400 texts on each run, so a failure can be repeated.
  std::mt19937 random(27);
  // The quote is listed twice and so is drawn twice as often as the other characters. The array
  // size less one leaves out the terminating null.
  const char alphabet[] = "ab x\t\n\"\"=";
  std::vector<std::string> texts;
  for (int i = 0; i < 400; ++i) {
    std::string t;
    int length = static_cast<int>(random() % 24);
    for (int k = 0; k < length; ++k) t += alphabet[random() % (sizeof alphabet - 1)];
    // An odd number of quotes gets one more, because shlex raises an error on an unclosed quote.
    if (std::count(t.begin(), t.end(), '"') % 2) t += '"';
    texts.push_back(t);
  }
  std::string input;
  for (const std::string& t : texts) {
    // Line ends and tabs are written as two-character escapes, so each text fits on one input
    // line. The alphabet has no backslash, so the escapes cannot be mistaken for content.
    for (char c : t) input += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    input += '\n';
  }
  // The slice drops the empty piece after the last line end. Words are joined with \x01, which the
  // alphabet lacks, so a blank inside a quoted word is not confused with a border between words.
  std::string out = testsupport::RunPython(
      "import sys, shlex\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    t = line.replace('\\\\n', '\\n').replace('\\\\t', '\\t')\n"
      "    print('\\x01'.join(shlex.split(t)).replace('\\n', '\\\\n').replace('\\t', '\\\\t'))\n",
      input);
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\n') {
      lines.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  // Must stop the test on a mismatch, since the loop below indexes both lists with the same
  // number.
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    std::string joined;
    std::vector<std::string> words = Split(texts[i], false);
    for (std::size_t k = 0; k < words.size(); ++k) {
      if (k) joined += '\x01';
      // Uses the same escapes as the Python output, so the two strings can be compared directly.
      for (char c : words[k]) joined += c == '\n' ? std::string("\\n") : c == '\t' ? std::string("\\t") : std::string(1, c);
    }
    EXPECT_EQ(joined, lines[i]) << "text: " << texts[i];
  }
}

}  // namespace
