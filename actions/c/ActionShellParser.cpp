/*
 * Splits action text into commands and keeps track of nested if blocks. GetCommand takes the next
 * line, matches it against the keyword table, stores its type, keyword and arguments, and moves
 * the text past it. ProcessBlockControl is meant to follow, since it works on the stored type and
 * tells whether the command is already dealt with. The ConstData overloads advance a view over the
 * text, and the Stringy overloads wrap them and copy the remainder back. GetNumberOfActionLines
 * and BuildCommandLineList walk a whole text with a parser of their own and do not evaluate
 * blocks.
 */
#include "ActionShellParser.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "ActionSyntaxError.h"

namespace {

// All zeros stands for no version requirement, which is how IsZero is used in GetCommand.
const WinVersion cAny(0, 0, 0, 0);
const WinVersion cSix(6, 0, 0, 0);
const WinVersion cSixFourteen(6, 0, 14, 0);

bool IsLineSpace(u8 c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

ConstData SkipLineSpace(ConstData text) {
  while (!text.Empty() && IsLineSpace(text[0])) text = text.From(1);
  return text;
}

bool IsZero(const WinVersion& v) {
  return v.m_components[0] == 0 && v.m_components[1] == 0 && v.m_components[2] == 0 && v.m_components[3] == 0;
}

// text = the bytes of rest, which may lie inside text's own buffer.
void AssignRest(Stringy& text, ConstData rest) {
  // The copy must be complete before text changes, since assigning directly could overwrite or
  // free the bytes being read.
  Stringy copy(rest);
  text = copy;
}

}  // namespace

// Row order matters because MatchKeyword takes the first keyword that is a prefix of the text, so
// a longer keyword must stand before a shorter one that begins it. If "run" came before
// "runhidden", the line "runhidden x" would become a run with arguments "hidden x". The same holds
// for "download now as", "download as" and "download". Keywords must start in lower case, because
// the first letter is compared after lowering the text's letter.
const ActionShellParser::CommandRow ActionShellParser::commandTable[NumCommands] = {
    {"delete", 1, 1, 0, cAny},
    {"copy", 2, 1, 0, cAny},
    {"move", 3, 1, 0, cAny},
    {"regset64", 66, 1, 0, cSix},
    {"regdelete64", 67, 1, 0, cSix},
    {"script64", 68, 1, 0, cSix},
    {"regset", 4, 1, 0, cAny},
    {"regdelete", 5, 1, 0, cAny},
    {"remedon delete", 6, 1, 0, cAny},
    {"pause while", 8, 1, 0, cAny},
    {"enable gathering", 7, 1, 0, cAny},
    {"remedon close", 9, 1, 0, cAny},
    {"remedon restore", 10, 1, 0, cAny},
    {"browse to", 11, 1, 0, cAny},
    {"dos", 12, 1, 0, cAny},
    {"runhidden", 63, 1, 0, cSix},
    {"waithidden", 64, 1, 0, cSix},
    {"rundetached", 46, 1, 0, cAny},
    {"waitdetached", 47, 1, 0, cAny},
    {"run", 13, 1, 0, cAny},
    {"wait", 14, 1, 0, cAny},
    {"script", 15, 1, 0, cAny},
    {"open", 16, 1, 0, cAny},
    {"download now as", 53, 1, 0, cSix},
    {"download as", 52, 1, 0, cSix},
    {"download", 17, 1, 0, cAny},
    {"appendfile", 18, 1, 0, cAny},
    {"unsubscribe", 19, 1, 1, cAny},
    {"module delete", 20, 1, 0, cAny},
    {"module add", 21, 1, 0, cAny},
    {"module commit", 22, 1, 0, cAny},
    {"//", 29, 1, 1, cAny},
    {"site force evaluation", 23, 1, 0, cAny},
    {"site gather schedule publisher", 24, 1, 0, cAny},
    {"site gather schedule manual", 25, 1, 0, cAny},
    {"site gather schedule disable", 26, 1, 0, cAny},
    {"site gather schedule seconds", 27, 1, 0, cAny},
    {"continue if", 28, 1, 1, cAny},
    {"set clock", 30, 1, 1, cAny},
    {"restart", 31, 1, 0, cAny},
    {"shutdown", 32, 1, 0, cAny},
    {"action lock until", 35, 1, 1, cAny},
    {"action lock indefinite", 33, 1, 1, cAny},
    {"action unlock", 34, 1, 1, cAny},
    {"action requires restart", 36, 1, 1, cAny},
    {"action may require restart", 37, 1, 1, cAny},
    {"action requires login", 38, 1, 1, cAny},
    {"action parameter query", 39, 1, 1, cAny},
    {"setting delete", 41, 1, 1, cAny},
    {"setting", 40, 1, 1, cAny},
    {"administrator add", 42, 1, 1, cAny},
    {"administrator delete", 43, 1, 1, cAny},
    {"administrative rights enable", 44, 1, 1, cAny},
    {"administrative rights disable", 45, 1, 1, cAny},
    {"subscribe", 72, 1, 1, cAny},
    {"relay select", 48, 1, 1, cAny},
    {"archive now", 49, 1, 0, cAny},
    {"extract", 50, 1, 0, cAny},
    {"utility", 51, 1, 1, cSix},
    {"if", 54, 1, 1, cSix},
    {"elseif", 55, 1, 1, cSix},
    {"else", 56, 1, 1, cSix},
    {"endif", 57, 1, 1, cSix},
    {"parameter", 58, 1, 1, cSix},
    {"createfile until", 59, 1, 0, cSix},
    {"prefetch", 60, 1, 0, cSix},
    {"custom site subscribe", 61, 1, 1, cSix},
    {"custom site unsubscribe", 62, 1, 1, cSix},
    {"action uses wow64 redirection", 65, 1, 1, cSix},
    {"action launch preference low-priority", 69, 1, 0, cSix},
    {"action launch preference normal-priority", 70, 1, 0, cSix},
    {"notify client", 71, 1, 1, cSixFourteen},
};

// Searches by type because the type numbers do not follow row order. Callers must handle null for
// a type without a row.
const ActionShellParser::CommandRow* ActionShellParser::FindRow(CommandType type) {
  for (const CommandRow& row : commandTable)
    if (row.type == type) return &row;
  return nullptr;
}

// Matches at the very start of text, ignoring case, so leading blanks must already be gone. What
// follows the keyword is not examined, which lets "//note" match "//" without a space.
const ActionShellParser::CommandRow* ActionShellParser::MatchKeyword(const char* text, std::size_t length,
                                                                     bool usableOnly) {
  // The scan stays linear over the rows; the lengths are counted once and
  // the first letter is tested before the whole keyword.
  static const struct Lengths {
    Lengths() {
      for (unsigned i = 0; i < NumCommands; ++i) n[i] = std::strlen(commandTable[i].keyword);
    }
    std::size_t n[NumCommands];
  } lengths;
  if (length == 0) return nullptr;
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes above 127 can be in a plain char.
  char first = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  for (unsigned i = 0; i < NumCommands; ++i) {
    const CommandRow& row = commandTable[i];
    if ((usableOnly && !row.usable) || row.keyword[0] != first) continue;
    std::size_t n = lengths.n[i];
    // The length test comes first because the view need not end in a terminator, so the comparison
    // must not run past it.
    if (n <= length && strncasecmp(text, row.keyword, n) == 0) return &row;
  }
  return nullptr;
}

const char* ActionShellParser::GetCommandName() const {
  const CommandRow* row = FindRow(m_commandType);
  return row ? row->keyword : "unknown";
}

// When the text is empty this returns false and leaves it unchanged. On UnknownCommand the bad
// line is removed before the exception goes on, so a caller that catches it can continue with the
// next line.
bool ActionShellParser::GetCommand(Stringy& text) {
  ConstData view(text.Text(), text.GetLength());
  try {
    bool found = GetCommand(view);
    if (found) AssignRest(text, view);
    return found;
  } catch (const UnknownCommand&) {
    AssignRest(text, view);
    throw;
  }
}

bool ActionShellParser::GetCommand(ConstData& text) {
  m_commandType = cNoCommand;
  if (text.Empty()) return false;
  // Counts command lines, not physical ones: blank lines skipped between commands do not raise the
  // number.
  ++m_lineNumber;
  text = SkipLineSpace(text);

  std::size_t end = 0;
  while (end < text.Length() && text[end] != '\r' && text[end] != '\n') ++end;
  const CommandRow* row = MatchKeyword(text.Chars(), text.Length(), true);
  if (!row) {
    // Moves past the unknown line before throwing; otherwise the next call would meet the same
    // line again.
    text = text.From(end < text.Length() ? end + 1 : end);
    throw UnknownCommand(m_lineNumber);
  }

  std::size_t start = std::strlen(row->keyword);
  // Drops a single space after the keyword and keeps any others, so "delete  a.txt" leaves "
  // a.txt" as the arguments.
  if (start < end && text[start] == ' ') ++start;
  m_arguments = Stringy(text.Sub(start, end));
  m_commandType = row->type;
  m_keyword = row->keyword;
  if (IsZero(m_minimumVersion) || m_minimumVersion < row->minimumVersion) m_minimumVersion = row->minimumVersion;

  bool endedByCr = end < text.Length() && text[end] == '\r';
  ConstData rest = text.From(end < text.Length() ? end + 1 : end);
  // After this command the text is file content, so just the command's own line end is taken, with
  // "\r\n" as one. Blank lines and indentation that follow must survive.
  if (m_commandType == cCreateFileUntil) {
    if (endedByCr && !rest.Empty() && rest[0] == '\n') rest = rest.From(1);
  } else {
    // Trailing blank lines have to go now: left in place, they would make the text non-empty, and
    // the next call would throw UnknownCommand instead of returning false.
    rest = SkipLineSpace(rest);
  }
  text = rest;
  return true;
}

// Returns the line unchanged, without its ending. Both "\r\n" and "\n\r" count as one ending,
// while "\n\n" ends two lines, the second of them empty. A NUL also ends a line but is not stepped
// over, so at a NUL this returns true with an empty line and does not advance.
bool ActionShellParser::GetLine(ConstData& text, ConstData& line) {
  if (text.Empty()) return false;
  ++m_lineNumber;
  std::size_t i = 0;
  while (i < text.Length() && text[i] != '\0' && text[i] != '\r' && text[i] != '\n') ++i;
  line = text.Sub(0, i);
  std::size_t next = i;
  if (i < text.Length() && text[i] != '\0') {
    u8 first = text[i];
    next = i + 1;
    u8 pair = first == '\r' ? '\n' : '\r';
    if (next < text.Length() && text[next] == pair) ++next;
  }
  text = text.From(next);
  return true;
}

// The plain parser takes each condition as true; ActionShellCommand supplies the version that
// evaluates it.
bool ActionShellParser::EvaluateCondition(const Stringy&) { return true; }

// Looking at the top entry is enough, because a block is pushed as executing only if its own
// parent was running.
bool ActionShellParser::ParentRunning() const {
  return m_blocks.Length() == 0 || m_blocks[m_blocks.Length() - 1].executing;
}

void ActionShellParser::Push(bool executing, bool taken, bool elseSeen) {
  m_blocks.Allocate(BlockState{executing, taken, elseSeen});
}

// Needs a non-empty stack, which the callers check first. The entry is copied before its slot is
// released.
ActionShellParser::BlockState ActionShellParser::Pop() {
  BlockState top = m_blocks[m_blocks.Length() - 1];
  m_blocks.Release(1);
  return top;
}

bool ActionShellParser::ProcessBlockControl(Stringy& text, unsigned short& lines, bool& isDownload) {
  ConstData view(text.Text(), text.GetLength());
  bool dealt = ProcessBlockControl(view, lines, isDownload);
  if (view.m_start != reinterpret_cast<const u8*>(text.Text())) AssignRest(text, view);
  return dealt;
}

// Returns true when the caller has nothing left to run: the command was a block keyword or lies in
// a branch not taken. isDownload is set before that second test, so it can be true for a skipped
// command as well.
bool ActionShellParser::ProcessBlockControl(ConstData& text, unsigned short& lines, bool& isDownload) {
  isDownload = false;
  lines = 0;
  switch (m_commandType) {
    case cIf: {
      // The order of the operands keeps a condition inside a skipped block from being evaluated,
      // and so from throwing.
      bool run = ParentRunning() && EvaluateCondition(m_arguments);
      Push(run, run, false);
      return true;
    }
    case cElseif: {
      if (m_blocks.Length() == 0) throw ElseifWithoutIf(m_lineNumber);
      // These checks come before Pop, so the stack is unchanged when they throw.
      if (m_blocks[m_blocks.Length() - 1].elseSeen) throw ElseifAfterElse(m_lineNumber);
      BlockState top = Pop();
      // Once a branch has run, later conditions are not evaluated. With if false, elseif true,
      // elseif x, the second branch runs and x is never looked at.
      if (top.branchTaken) {
        Push(false, true, false);
      } else {
        // The block itself is already popped, so ParentRunning here speaks of the enclosing block.
        bool run = ParentRunning() && EvaluateCondition(m_arguments);
        Push(run, run, false);
      }
      return true;
    }
    case cElse: {
      if (m_blocks.Length() == 0) throw ElseWithoutIf(m_lineNumber);
      if (m_blocks[m_blocks.Length() - 1].elseSeen) throw ElseAfterElse(m_lineNumber);
      BlockState top = Pop();
      if (top.branchTaken)
        Push(false, true, true);
      else
        Push(ParentRunning(), true, true);
      return true;
    }
    case cEndif:
      if (m_blocks.Length() == 0) throw EndifWithoutIf(m_lineNumber);
      Pop();
      return true;
    case cDownload: {
      isDownload = true;
      // The argument parser takes a writable pointer, so it works on a copy and m_arguments stays
      // intact.
      Stringy copy(m_arguments);
      ArgParser words;
      for (char* w = words.GetFirstArg(const_cast<char*>(copy.Text()), false); w; w = words.GetNextArg(false)) {
        // Only leading option words are read. "save now x" clears isDownload, while "x now" leaves
        // it true because x ends the scan.
        if (std::strcmp(w, "save") != 0 && std::strcmp(w, "open") != 0 && std::strcmp(w, "now") != 0) break;
        if (w[0] == 'n') {
          isDownload = false;
          break;
        }
      }
      break;
    }
    case cDownloadAs:
    case cPrefetch:
      isDownload = true;
      break;
    default:
      break;
  }
  if (m_blocks.Length() != 0 && !m_blocks[m_blocks.Length() - 1].executing) {
    // The body must be consumed even in a skipped branch, or its lines would be parsed as
    // commands.
    if (m_commandType == cCreateFileUntil) SkipCreateFile(text, lines);
    return true;
  }
  return false;
}

void ActionShellParser::SkipCreateFile(Stringy& text, unsigned short& lines) {
  ConstData view(text.Text(), text.GetLength());
  SkipCreateFile(view, lines);
  AssignRest(text, view);
}

void ActionShellParser::SkipCreateFile(ConstData& text, unsigned short& lines) {
  TakeCreateFileBody(text, lines, nullptr);
}

// Takes lines up to and including the one where the delimiter first appears, adding them to lines
// and, if sink is given, to the list. With delimiter "END" and text "ab\ncd\nEND\nrun x", the
// delimiter is at offset 6 and the lines end at 2, 5 and 9. The third passes 6, so lines grows by
// 3 and "run x" remains. The caller sets lines to zero beforehand.
void ActionShellParser::TakeCreateFileBody(ConstData& text, unsigned short& lines, std::vector<Stringy>* sink) {
  Stringy copy(m_arguments);
  ArgParser words;
  const char* delimiter = words.GetFirstArg(const_cast<char*>(copy.Text()), true);
  if (!delimiter || *delimiter == '\0') throw MissingCreateFileDelimiter(m_lineNumber);
  // A plain substring search that, like the text's own reading, stops at a NUL.
  std::size_t delimiterLength = std::strlen(delimiter);
  const void* hit = memmem(text.m_start, text.Length(), delimiter, delimiterLength);
  if (!hit) throw MissingCreateFileDelimiter(m_lineNumber);
  std::size_t at = static_cast<std::size_t>(static_cast<const u8*>(hit) - text.m_start);
  if (std::memchr(text.m_start, '\0', at + delimiterLength)) throw MissingCreateFileDelimiter(m_lineNumber);
  const u8* base = text.m_start;
  for (;;) {
    ConstData before = text;
    ConstData line;
    // The check on the start stops the loop when GetLine does not advance, as happens at a NUL.
    if (!GetLine(text, line) || text.m_start == before.m_start) throw MissingCreateFileEndDelimiter(m_lineNumber);
    ++lines;
    if (sink) sink->push_back(Stringy(line));
    if (static_cast<std::size_t>(line.m_end - base) > at) return;
  }
}

// Blank lines between commands do not count, and the commands of all branches do, since blocks are
// not evaluated. A create-file command with a three-line body, delimiter line included, counts as
// 4. An unknown keyword throws out of here.
unsigned long ActionShellParser::GetNumberOfActionLines(const Stringy& text) {
  ActionShellParser parser;
  ConstData view(text.Text(), text.GetLength());
  unsigned long count = 0;
  while (parser.GetCommand(view)) {
    ++count;
    if (parser.m_commandType == cCreateFileUntil) {
      unsigned short lines = 0;
      parser.SkipCreateFile(view, lines);
      count += lines;
    }
  }
  return count;
}

// Appends to list without clearing it. Commands are written with the table's keyword and one
// space, so "DELETE a" becomes "delete a", while create-file body lines go in unchanged. The walk
// matches GetNumberOfActionLines, so the number of entries added agrees with its count; change the
// two together.
void ActionShellParser::BuildCommandLineList(const Stringy& text, std::vector<Stringy>& list) {
  ActionShellParser parser;
  ConstData view(text.Text(), text.GetLength());
  while (parser.GetCommand(view)) {
    Stringy entry(parser.m_keyword);
    if (parser.m_arguments.GetLength() != 0) {
      entry += ' ';
      entry += parser.m_arguments;
    }
    list.push_back(entry);
    if (parser.m_commandType == cCreateFileUntil) {
      unsigned short lines = 0;
      parser.TakeCreateFileBody(view, lines, &list);
    }
  }
}
