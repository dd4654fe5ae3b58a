/*
 * Turns an action script into the list of files to download. Build takes one command at a time and
 * holds a download back in Pending, since a later continue-if may supply its hash and size; it is
 * added when the next download starts or the script ends. A prefetch carries everything on its own
 * line and is added at once. Downloads in branches that do not run are listed as not required, so
 * the others keep their positions. BuildMirrorDownloadList wraps this and turns other exceptions
 * into syntax errors, while the client parser resolves conditions and parameters by relevance
 * substitution.
 */
#include "MirrorDownloadActionParser.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "ActionSyntaxError.h"
#include "ArgParser.h"
#include "RelevanceSubstitution.h"

namespace {

bool AllOf(const char* word, bool (*accept)(char)) {
  // An empty word would otherwise pass, having no character to reject.
  if (!*word) return false;
  for (; *word; ++word)
    if (!accept(*word)) return false;
  return true;
}

// A word that is only white space (a quoted stretch of blanks) names nothing.
bool Blank(const char* word) {
  // An empty word counts as blank too.
  for (; *word; ++word)
    if (!ArgParser::IsWhiteSpace(*word)) return false;
  return true;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsDecimal(char c) { return c >= '0' && c <= '9'; }
bool IsNameCharacter(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
}

}  // namespace

// An empty name is accepted, since a plain download gives none. Otherwise "a-1.txt" passes, while
// ".txt", "a_b" or a name of 33 characters throws.
void MirrorDownloadActionParser::InsureGoodName(ConstData name) const {
  const std::size_t length = name.Length();
  if (length == 0) return;
  bool good = length <= 32 && name[0] != '.';
  for (std::size_t i = 0; good && i < length; ++i) good = IsNameCharacter(static_cast<char>(name[i]));
  if (!good) throw DownloadNameError(m_lineNumber);
}

// Looks at the innermost block only, so a block opened inside a skipped one must itself be marked
// as not executing.
bool MirrorDownloadActionParser::BranchRunning() const {
  return m_blocks.Length() == 0 || m_blocks[m_blocks.Length() - 1].executing;
}

void MirrorDownloadActionParser::AddPending(Pending& pending, DownloadList& list) const {
  if (pending.url.GetLength() == 0) return;
  InsureGoodName(ConstData(pending.name.Text(), pending.name.GetLength()));
  list.Add(ConstData(pending.url.Text(), pending.url.GetLength()),
           ConstData(pending.sizeText.Text(), pending.sizeText.GetLength()),
           ConstData(pending.hashText.Text(), pending.hashText.GetLength()),
           ConstData(pending.name.Text(), pending.name.GetLength()), pending.required);
  // An empty url means that nothing is pending, so a second call cannot add the same entry again.
  pending.url = Stringy();
}

void MirrorDownloadActionParser::StartDownload(Pending& pending, DownloadList& list) {
  // The previous download must go into the list before its fields are overwritten; this also keeps
  // the list in script order.
  AddPending(pending, list);
  pending.url = Stringy();
  pending.name = Stringy();
  pending.hashText = Stringy("sha1:null");
  pending.sizeText = Stringy("size:null");
  pending.required = BranchRunning();
  pending.sha1Awaited = true;
  pending.sizeAwaited = true;

  // The parser wants a writable buffer, so it works on a copy and m_arguments stays intact.
  Stringy copy(m_arguments);
  ArgParser words;
  char* word = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
  switch (m_commandType) {
    case cDownload:
      while (word && (std::strcmp(word, "save") == 0 || std::strcmp(word, "open") == 0))
        word = words.GetNextArg(false);
      if (word && !Blank(word)) pending.url = Stringy(word);
      break;
    case cDownloadAs:
      if (word) {
        pending.name = Stringy(word);
        word = words.GetNextArg(false);
        if (word && !Blank(word)) pending.url = Stringy(word);
      }
      break;
    case cPrefetch: {
      const char* parts[4] = {};
      for (int i = 0; i < 4 && word; ++i) {
        parts[i] = word;
        word = words.GetNextArg(false);
      }
      // The order is name, hash, size, url, and all four must be there; further words are ignored.
      for (const char* part : parts)
        if (!part || Blank(part)) throw PrefetchCommandSyntaxError(m_lineNumber);
      InsureGoodName(ConstData(parts[0]));
      list.Add(ConstData(parts[3]), ConstData(parts[2]), ConstData(parts[1]), ConstData(parts[0]), pending.required);
      pending.url = Stringy();
      break;
    }
    default:
      break;
  }
}

// Looks for a keyword, then an operator, then a value. In "{(size of it = 1234)}" the word
// "{(size" becomes "size", "of" and "it" are passed over until "=", and "1234)}" is trimmed to
// 1234, giving "size:1234". The first literal of each kind wins, as its awaited flag is then
// cleared.
void MirrorDownloadActionParser::ReadContinueIf(const Stringy& arguments, Pending& pending) {
  if (!pending.sha1Awaited && !pending.sizeAwaited) return;
  enum Item { None, Sha1, Size } chosen = None;
  bool operatorExpected = false;
  Stringy copy(arguments);
  ArgParser words;
  for (char* word = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
       word && (pending.sha1Awaited || pending.sizeAwaited); word = words.GetNextArg(false)) {
    while (*word == '{' || *word == '(') ++word;
    if (strcasecmp(word, "sha1") == 0) {
      chosen = Sha1;
      operatorExpected = true;
    } else if (strcasecmp(word, "size") == 0) {
      chosen = Size;
      operatorExpected = true;
    } else if (operatorExpected) {
      if (std::strcmp(word, "=") == 0 || strcasecmp(word, "is") == 0 || strcasecmp(word, "equals") == 0)
        operatorExpected = false;
    } else if (chosen != None) {
      std::size_t length = std::strlen(word);
      while (length > 0 && (word[length - 1] == ')' || word[length - 1] == '}')) --length;
      word[length] = 0;
      // Only a literal value counts: an expression in its place (a
      // parameter, say) leaves the value unknown rather than wrong.
      if (chosen == Sha1 && pending.sha1Awaited && length == 40 && AllOf(word, IsHex)) {
        pending.hashText = Stringy("sha1:") + Stringy(word);
        pending.sha1Awaited = false;
      } else if (chosen == Size && pending.sizeAwaited && AllOf(word, IsDecimal)) {
        pending.sizeText = Stringy("size:") + Stringy(word);
        pending.sizeAwaited = false;
      }
      chosen = None;
    }
  }
}

void MirrorDownloadActionParser::Build(const Stringy& script, DownloadList& list, WinVersion& minimumVersion) {
  list.Reset();
  // Set before parsing, so it holds even if a syntax error cuts the list short.
  list.m_listBuilt = true;
  Pending pending;
  Stringy text(script);
  m_lineNumber = 0;
  while (text.GetLength() != 0) {
    if (!GetCommand(text)) break;
    unsigned short lines = 0;
    bool isDownload = false;
    const bool dealt = ProcessBlockControl(text, lines, isDownload);
    m_lineNumber = static_cast<unsigned short>(m_lineNumber + lines);
    if (isDownload) {
      StartDownload(pending, list);
    } else if (m_commandType == cContinueIf) {
      // Unlike the two cases below, this does not depend on dealt.
      ReadContinueIf(m_arguments, pending);
    } else if (m_commandType == cParameter && !dealt) {
      ProcessParameterCommand();
    } else if (m_commandType == cCreateFileUntil && !dealt) {
      SkipCreateFile(text, lines);
      m_lineNumber = static_cast<unsigned short>(m_lineNumber + lines);
    }
  }
  minimumVersion = m_minimumVersion;
  // No further download comes to push out the last one, so it is added here.
  AddPending(pending, list);
}

bool MirrorDownloadActionParser::BuildMirrorDownloadList(const Stringy& script, DownloadList& list,
                                                         WinVersion& minimumVersion) {
  try {
    Build(script, list, minimumVersion);
  } catch (const ActionSyntaxError&) {
    throw;
  } catch (...) {
    throw ActionSyntaxError(m_lineNumber);
  }
  // Entries marked as not required count as well.
  return list.GetCount() != 0;
}

// A failed substitution is an error here, but any result other than "true", in upper or lower
// case, is simply false.
bool ClientMirrorDownloadActionParser::EvaluateCondition(const Stringy& condition) {
  Stringy result;
  if (!RelevanceSubstitution::SubstituteStrings(condition.Text(), condition.GetLength(), result))
    throw SubstitutionError(m_lineNumber);
  result.StripLeadingAndTrailingWhite();
  return strcasecmp(result.Text(), "true") == 0;
}

// Unlike in EvaluateCondition, a failed substitution is passed over and the parameter is not
// added.
void ClientMirrorDownloadActionParser::ProcessParameterCommand() {
  Stringy result;
  if (!RelevanceSubstitution::SubstituteStrings(m_arguments.Text(), m_arguments.GetLength(), result)) return;
  if (m_parameters) m_parameters->Add(ConstData(result.Text(), result.GetLength()), false);
}
