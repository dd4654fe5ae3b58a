// "delete", "copy", "move", "appendfile", "createfile until", "extract" and
// "archive now". Names are used as the script writes them: a relative name
// refers to the current folder, which is the site folder while an action runs.
#include <cstring>

#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "ReservedNames.h"
#include "StoragePath.h"

namespace {

// The first word of text (a copy is split), quotes taken out or kept.
Stringy FirstWord(const Stringy& text, bool keepQuotes) {
  Stringy copy(text);
  ArgParser words;
  const char* word = words.GetFirstArg(const_cast<char*>(copy.Text()), keepQuotes);
  // A missing word comes back as an empty string, so callers test the length and never see null.
  return Stringy(word ? word : "");
}

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location);
}

}  // namespace

FileLocation ActionShellCommand::SiteFile(const char* name) const {
  if (m_siteFolderPath && m_siteFolderPath->GetLength() != 0)
    return FileLocation(MakeFileLocation(m_siteFolderPath->Text()), name);
  return MakeFileLocation(name);
}

// A failed substitution or a file that is not there is passed over with true, so the script goes
// on; only a removal that throws gives false.
bool ActionShellCommand::Delete() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return true;  // a delete never stops the script here
  const char* text = substituted.Text();
  while (*text == ' ' || *text == '\t') ++text;
  Stringy name;
  // Quoted text ends at the closing quote, so "a b.txt" rest names a b.txt. Unquoted text is taken
  // whole with stray quotes dropped, so a b.txt works without quotes too.
  if (*text == '"') {
    name = FirstWord(substituted, false);
  } else {
    for (const char* c = substituted.Text(); *c; ++c)
      if (*c != '"') name += ConstData(c, 1);
  }
  FileLocation location = MakeFileLocation(name.Text());
  if (name.GetLength() == 0 || !Exists(location)) {
    LogEchoFailure("File not found", substituted);
    return true;
  }
  try {
    FileUtilities::ForceNonexistence(location);
  } catch (...) {
    LogEchoFailure("Delete failed", substituted);
    return false;
  }
  LogEchoSuccess(substituted);
  return true;
}

bool ActionShellCommand::Copy() { return CopyOrMove(false); }
bool ActionShellCommand::Move() { return CopyOrMove(true); }

// Both names are parsed as words, so, unlike in Delete, a name with spaces needs quotes: a b.txt c
// would take a as source and b.txt as target, and words after the second are ignored.
bool ActionShellCommand::CopyOrMove(bool move) {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  // The parser gets a copy, which leaves substituted whole for the log; copy has to live as long
  // as source and target are used.
  Stringy copy(substituted);
  ArgParser words;
  const char* source = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
  const char* target = source ? words.GetNextArg(false) : nullptr;
  if (!source || !*source || !target || !*target) {
    LogEchoFailure("Missing source or destination", substituted);
    return false;
  }
  try {
    if (move)
      FileUtilities::MoveFile(MakeFileLocation(source), MakeFileLocation(target));
    else
      FileUtilities::CopyFile(MakeFileLocation(source), MakeFileLocation(target));
  } catch (...) {
    LogEchoFailure(move ? "Move failed" : "Copy failed", substituted);
    return false;
  }
  LogEchoSuccess(substituted);
  return true;
}

// Sets m_appendFile as well as removing the old file, so it has to run before AppendfileCommand
// opens that path for the first time.
bool ActionShellCommand::RemoveAppendfile() {
  m_appendFile = SiteFile(cRESERVED_APPEND_FILENAME);
  try {
    FileUtilities::RemoveEntry(m_appendFile);
  } catch (...) {
    Stringy note("Can't remove old '");
    note += cRESERVED_APPEND_FILENAME;
    note += "'";
    LogEchoFailure(note.Text(), m_arguments);
    return false;
  }
  LogEchoSuccess(m_arguments);
  return true;
}

// m_appendFileStarted separates the first line from later ones. It is set only after the write and
// Close have gone through, so a first attempt that throws is followed by another fresh start.
bool ActionShellCommand::AppendfileCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  if (!m_appendFileStarted && !RemoveAppendfile()) return false;
  {
    // Never through a link: the first line creates the file afresh, later
    // ones fail on a link planted since instead of writing elsewhere.
    FileWritingPath file;
    if (!m_appendFileStarted)
      file.OpenNew(m_appendFile, AdviceFileTypes::Miscellany());
    else
      file.OpenExistingOrNewNoLink(m_appendFile, AdviceFileTypes::Miscellany());
    // Writing starts at the present length: 0 for the new file, the end of the earlier lines after
    // that.
    FileWriter writer(file, file.Length());
    writer << ConstData(substituted.Text(), substituted.GetLength()) << ConstData("\n");
    file.Close();
  }
  if (!m_appendFileStarted) {
    LogEchoSuccess("file created", substituted);
    m_appendFileStarted = true;
  }
  LogEchoSuccess(substituted);
  return true;
}

// Copies script lines up to the delimiter into a new file, with substitution done line by line.
// scriptText moves on and lineCount grows as lines are used up, so the caller resumes after the
// line holding the delimiter.
bool ActionShellCommand::CreateFileCommand(ConstData& scriptText, unsigned short& lineCount) {
  Stringy delimiter = FirstWord(m_arguments, true);
  if (delimiter.GetLength() == 0) {
    LogEchoFailure("Missing delimiter in command", m_arguments);
    return false;
  }
  // The search runs before the old file is removed, so a missing delimiter leaves that file alone.
  // It matches bytes anywhere, even in the middle of a line.
  const void* hit = memmem(scriptText.m_start, scriptText.Length(), delimiter.Text(), delimiter.GetLength());
  if (!hit) {
    LogEchoFailure("Missing delimiter in script", m_arguments);
    return false;
  }
  const u8* at = static_cast<const u8*>(hit);

  FileLocation target = SiteFile(cRESERVED_CREATE_FILENAME);
  FileUtilities::RemoveEntry(target);
  FileWritingPath file(target, FileWritingPath::OpenNewFile(), AdviceFileTypes::Miscellany());
  FileWriter writer(file, 0);
  for (;;) {
    ConstData before = scriptText;
    ConstData line;
    // A NUL before the delimiter ends the text there: the lines run out.
    if (!GetLine(scriptText, line) || scriptText.m_start == before.m_start || before.m_start > at) {
      scriptText = before;
      file.Close();
      LogEchoFailure("Unable to create file", m_arguments);
      return false;
    }
    ++lineCount;
    // The line that reaches the delimiter is cut there: with END as delimiter, x = 1 END writes x
    // = 1 and a space, and the rest of that line is dropped.
    bool last = line.m_end >= at;
    if (last) line = ConstData(line.m_start, at);
    Stringy in(line);
    Stringy out;
    bool substituted;
    {
      Substitution scope(*this);
      substituted = Substitute(in, out);
    }
    if (!substituted) {
      file.Close();
      LogEchoFailure("Substitution failed while writing file", m_arguments);
      return false;
    }
    writer << ConstData(out.Text(), out.GetLength()) << ConstData("\r\n");
    if (last) break;
  }
  LogEchoSuccess(m_arguments);
  file.Close();
  return true;
}

// The name is used as written, without substitution, and looked up in the download folder, which
// is also where the contents are extracted.
bool ActionShellCommand::ExtractCommand() {
  FileLocation folder = StoragePath::SiteDownloadLocation(
      m_siteFolderPath && m_siteFolderPath->GetLength() != 0 ? MakeFileLocation(m_siteFolderPath->Text())
                                                               : MakeFileLocation("."));
  FileLocation archive(folder, m_arguments.Text());
  if (m_arguments.GetLength() == 0 || !Exists(archive)) {
    LogEchoFailure("Unable to extract file.  Named file not found in __Download folder", m_arguments);
    return false;
  }
  try {
    ActionServices::The().ExtractArchive(archive, folder);
  } catch (...) {
    LogEchoFailure("Unable to extract archive file.", m_arguments);
    return false;
  }
  LogEchoSuccess(m_arguments);
  return true;
}

bool ActionShellCommand::ArchiveNowCommand() {
  ActionServices& services = ActionServices::The();
  // A null reason means success; otherwise the text is logged as the cause.
  const char* reason = services.ArchiveNow(services.ComputerId());
  if (reason) {
    LogEchoFailure(reason, m_arguments);
    return false;
  }
  LogEchoSuccess(m_arguments);
  return true;
}
