/*
 * Parses a dialog request from a stream: a version line, a command line with flags, then key lines
 * in a fixed order, some followed by a block of raw text whose byte count the line gives.
 * ReadUIRequest checks the first two lines and passes control to the reader for that command. The
 * readers share one RequestReader, whose line buffer holds only the latest line, so a value must
 * be taken before the next line is read. The result is null on success or the error answer, and
 * after an error the request may be partly filled.
 */
#include "UIRequest.h"

#include <cstring>
#include <new>

#include "UIProtocol.h"

// Returns the next line that still has at least two characters once trailing blanks, tabs and
// newlines are removed; shorter lines are skipped. This also swallows the newline left behind
// after a block of raw text. A line longer than the buffer arrives in pieces, each treated as a
// line of its own.
bool GetNextLine(FILE* in, char* buffer, int size) {
  for (;;) {
    if (!fgets(buffer, size, in)) return false;
    std::size_t length = std::strlen(buffer);
    while (length > 0 && (buffer[length - 1] == ' ' || buffer[length - 1] == '\t' || buffer[length - 1] == '\n')) {
      buffer[--length] = '\0';
    }
    if (length > 1) return true;
  }
}

namespace {

bool IsScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// "KEY:%d" as scanf reads it: the key from the first character, then white
// space, an optional sign and at least one digit; the rest is ignored. A
// value outside 32 bits saturates, as the 32-bit strtol behind scanf does.
bool ScanKeyNumber(const char* line, const char* key, std::int32_t& value) {
  std::size_t keyLength = std::strlen(key);
  if (std::strncmp(line, key, keyLength) != 0) return false;
  const char* p = line + keyLength;
  while (IsScanSpace(*p)) ++p;
  bool negative = false;
  // Takes one sign at most, so "+-5" fails at the digit test below.
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  if (!IsDigit(*p)) return false;
  constexpr std::int64_t kLimit = std::int64_t(1) << 31;
  std::int64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    // Once past the limit the digits are still consumed but no longer added, so the 64-bit value
    // cannot overflow however long the number is.
    if (magnitude <= kLimit) magnitude = magnitude * 10 + (*p - '0');
  }
  if (negative) {
    // The limit is 2147483648: with a minus sign that is exactly INT32_MIN, without one it is one
    // too many and becomes INT32_MAX.
    value = magnitude >= kLimit ? INT32_MIN : static_cast<std::int32_t>(-magnitude);
  } else {
    value = magnitude >= kLimit ? INT32_MAX : static_cast<std::int32_t>(magnitude);
  }
  return true;
}

// Compares the words by prefix, in order, at text; the index of the first
// that matches, or -1.
int MatchWord(const char* text, const char* const* words, int count) {
  for (int i = 0; i < count; ++i) {
    // Text after the word is allowed, so ":SHUTDOWN:CANCEL" matches ":SHUTDOWN". If one word were
    // the start of another, the longer one would have to come first in the table.
    if (std::strncmp(text, words[i], std::strlen(words[i])) == 0) return i;
  }
  return -1;
}

// Sets seen[i] for each flag found; false at the first position where no
// flag matches.
bool ScanFlags(const char* flags, const char* const* names, int count, bool* seen) {
  // For ":AUTO:XLATE" the first match moves p on by 5 and the second reaches the end. Order and
  // repeats do not matter, and an empty string is accepted. In ":AUTO2" the scan stops at the 2
  // and fails, with the flag for ":AUTO" already set in seen.
  const char* p = flags;
  while (*p) {
    int i = MatchWord(p, names, count);
    if (i < 0) return false;
    seen[i] = true;
    p += std::strlen(names[i]);
  }
  return true;
}

// Wraps the stream and the current line. It does not close the stream, and the pointer from Line()
// shows new content after the next NextLine.
class RequestReader {
public:
  explicit RequestReader(FILE* in) : m_in(in) {}

  bool NextLine() { return GetNextLine(m_in, m_line, kLineBufferSize); }
  const char* Line() const { return m_line; }
  bool Number(const char* key, std::int32_t& value) const { return ScanKeyNumber(m_line, key, value); }

  // Reads count raw bytes into value. Null, or the error answer.
  const char* Text(std::uint32_t count, std::string& value, const char* allocationError, const char* readError) {
    // The count comes from the input, so it is bounded before memory is set aside for it.
    if (count > kMaxTextCount) return allocationError;
    try {
      value.assign(count, '\0');
    } catch (const std::bad_alloc&) {
      return allocationError;
    }
    // The block starts right after the newline of its count line, since both are read from the
    // same stream. It is taken by length, so it may contain newlines and zero bytes. A stream that
    // ends early gives the read error.
    if (count > 0 && std::fread(&value[0], 1, count, m_in) != count) return readError;
    return nullptr;
  }

  // A count line "KEY:%d" (count at least 1) and its text, with the line
  // already read. badValue answers a count that does not convert or is
  // below 1.
  const char* CountedText(const char* key, const char* badValue, std::string& value, const char* allocationError,
                          const char* readError) {
    std::int32_t count = 0;
    if (!Number(key, count) || count < 1) return badValue;
    return Text(static_cast<std::uint32_t>(count), value, allocationError, readError);
  }

  // The same for a count taken as unsigned that must not be 0.
  const char* UnsignedCountedText(const char* key, const char* badValue, std::string& value,
                                  const char* allocationError, const char* readError) {
    std::int32_t count = 0;
    // A negative count passes this test and turns into a large unsigned one, -1 into 4294967295,
    // which Text then compares with kMaxTextCount.
    if (!Number(key, count) || count == 0) return badValue;
    return Text(static_cast<std::uint32_t>(count), value, allocationError, readError);
  }

  // The optional translation file path that ends a request with ":XLATE".
  const char* TranslationPath(UIRequest& request) {
    std::int32_t count = 0;
    // A missing or unusable path line is not an error: the request then simply has no path, and
    // translation is set up with a null one.
    if (!NextLine() || !Number("XLATEPATH:", count) || count < 1) return nullptr;
    const char* error = Text(static_cast<std::uint32_t>(count), request.m_translationPath,
                             translationPathAllocationError, translationPathReadError);
    // Set only after the whole path has been read, so a failed read does not mark it as present.
    if (!error) request.m_hasTranslationPath = true;
    return error;
  }

private:
  FILE* m_in;
  char m_line[kLineBufferSize];
};

// The "TITLE:" text, from the line just read, and the "MESSAGE:" text.
const char* ReadTitleAndMessage(RequestReader& reader, UIRequest& request) {
  if (const char* error =
          reader.CountedText("TITLE:", badTitleError, request.m_title, titleAllocationError, titleReadError)) {
    return error;
  }
  // A stream that ends here gives the same answer as a bad message line.
  if (!reader.NextLine()) return badMessageError;
  return reader.CountedText("MESSAGE:", badMessageError, request.m_message, messageAllocationError, messageReadError);
}

// Expects the title line first, then the message and, with ":XLATE", the translation path. The
// first line is read here because ReadTitleAndMessage starts from a line already in the buffer.
const char* ReadProgress(RequestReader& reader, UIRequest& request) {
  if (!reader.NextLine()) return badTitleError;
  if (const char* error = ReadTitleAndMessage(reader, request)) return error;
  return request.m_xlate ? reader.TranslationPath(request) : nullptr;
}

const char* ReadActionUI(RequestReader& reader, UIRequest& request) {
  // Each block reads the line of the block after it; which error a missing
  // line gives follows from the blocks still to come.
  if (!reader.NextLine()) {
    return request.m_auto ? badAutoTimeError : request.m_remind ? badRemindTimeError : badTitleError;
  }
  if (request.m_auto) {
    // The countdown needs at least one second; zero and negative values are refused.
    if (!reader.Number("AUTOTIME:", request.m_autoTime) || request.m_autoTime < 1) return badAutoTimeError;
    if (!reader.NextLine()) return badTitleError;
    if (const char* error = reader.CountedText("AUTOMESSAGE:", badAutoMessageError, request.m_autoMessage,
                                               autoMessageAllocationError, autoMessageReadError)) {
      return error;
    }
    if (!reader.NextLine()) return request.m_remind ? badRemindTimeError : badTitleError;
  }
  if (request.m_remind) {
    std::int32_t remindTime = 0;
    std::int32_t maxRemindTime = 0;
    if (!reader.Number("REMINDTIME:", remindTime)) return badRemindTimeError;
    if (!reader.NextLine() || !reader.Number("MAXREMINDTIME:", maxRemindTime)) return badMaxRemindTimeError;
    // The defaults are applied before the cap. A remind time of 0 with a maximum of 600 first
    // becomes 3600 and is then cut to 600. Both values are positive by the time they are converted
    // to unsigned.
    if (remindTime <= 0) remindTime = 3600;
    if (maxRemindTime <= 0) maxRemindTime = 3600;
    if (remindTime > maxRemindTime) remindTime = maxRemindTime;
    request.m_remindTime = static_cast<std::uint32_t>(remindTime);
    request.m_remindAllowance = static_cast<std::uint32_t>(maxRemindTime);
    if (!reader.NextLine()) return badTitleError;
  }
  if (const char* error = reader.CountedText("BUTTONTEXT:", badButtonError, request.m_buttonText,
                                             buttonAllocationError, buttonReadError)) {
    return error;
  }
  if (!reader.NextLine()) return badTitleError;
  if (const char* error = ReadTitleAndMessage(reader, request)) return error;
  if (request.m_preview) {
    // The preview block comes after the message and is required once ":PREVIEW" is given.
    if (!reader.NextLine()) return badPreviewError;
    if (const char* error = reader.CountedText("ACTIONPREVIEW:", badPreviewError, request.m_previewText,
                                               previewAllocationError, previewReadError)) {
      return error;
    }
  }
  return request.m_xlate ? reader.TranslationPath(request) : nullptr;
}

// The kind and flags of an item line; false unless the line is "ACTIONITEM",
// one kind, then any run of the item flags.
bool ReadItemLine(const char* line, UIRequest& request) {
  static const char* const kItem = "ACTIONITEM";
  static const char* const kKinds[] = {":RESTART", ":SHUTDOWN", ":NONE"};
  static const char* const kItemFlags[] = {":PREVIEW", ":CANCEL"};
  std::size_t itemLength = std::strlen(kItem);
  if (std::strncmp(line, kItem, itemLength) != 0) return false;
  const char* rest = line + itemLength;
  int kind = MatchWord(rest, kKinds, 3);
  if (kind < 0) return false;
  // The flags are checked for spelling only; which of them were found is not kept.
  bool seen[2] = {false, false};
  if (!ScanFlags(rest + std::strlen(kKinds[kind]), kItemFlags, 2, seen)) return false;
  // The counters change only after the whole line has been accepted. ":NONE" is a valid kind that
  // raises neither.
  if (kind == 0) ++request.m_restartCount;
  if (kind == 1) ++request.m_shutdownCount;
  return true;
}

// Reads the times and the title, then the items, each made of an item line, an id, a postpone time
// and three texts in fixed order. A line that is missing or out of place ends the reading with the
// error for that position.
const char* ReadRemind(RequestReader& reader, UIRequest& request) {
  if (!reader.NextLine()) return badRemindFirstLineError;
  if (request.m_auto) {
    if (!reader.Number("AUTOTIME:", request.m_autoTime) || request.m_autoTime < 1) return badAutoTimeError;
    if (!reader.NextLine()) return badRemindTimeError;
  }
  std::int32_t remindTime = 0;
  if (!reader.Number("REMINDTIME:", remindTime)) return badRemindTimeError;
  // Only zero is replaced by the default here. A negative number is converted to a large unsigned
  // one, and RemindIndexForSeconds answers that with row 0.
  request.m_remindTime = remindTime == 0 ? 3600u : static_cast<std::uint32_t>(remindTime);

  if (!reader.NextLine()) return badTitleError;
  if (const char* error =
          reader.CountedText("TITLE:", badTitleError, request.m_title, titleAllocationError, titleReadError)) {
    return error;
  }

  std::int32_t count = 0;
  // Zero items is an error, so the loop below runs at least once.
  if (!reader.NextLine() || !reader.Number("ACTIONCOUNT:", count) || count == 0) return badActionCountError;
  request.m_actionCount = static_cast<std::uint32_t>(count);

  // The item texts are read and checked but not shown: one scratch buffer.
  std::string scratch;
  // Starts at the largest 32-bit value so that a real time replaces it. Postpone times of 3600,
  // 600 and 7200 leave 600.
  std::uint32_t smallestPostpone = 4294967295u;
  for (std::uint32_t item = 0; item < request.m_actionCount; ++item) {
    if (!reader.NextLine() || !ReadItemLine(reader.Line(), request)) return badActionItemError;

    std::int32_t id = 0;
    // The id must be present and not zero, but it is not stored.
    if (!reader.NextLine() || !reader.Number("ACTIONID:", id) || id == 0) return badActionIdError;

    std::int32_t postpone = 0;
    if (!reader.NextLine() || !reader.Number("ACTIONPOSTPONE:", postpone)) return badActionPostponeError;
    // Compared as unsigned, so a negative time counts as a very long one. A time of 0 leaves no
    // allowance, and the dialog then offers only the immediate entry.
    if (static_cast<std::uint32_t>(postpone) < smallestPostpone) smallestPostpone = static_cast<std::uint32_t>(postpone);

    if (!reader.NextLine()) return badActionMessageError;
    if (const char* error = reader.UnsignedCountedText("ACTIONITEMMSG:", badActionMessageError, scratch,
                                                       actionMessageAllocationError, messageReadError)) {
      return error;
    }
    if (!reader.NextLine()) return badActionBodyError;
    if (const char* error = reader.UnsignedCountedText("ACTIONITEMBODY:", badActionBodyError, scratch,
                                                       actionBodyAllocationError, actionBodyReadError)) {
      return error;
    }
    if (!reader.NextLine()) return badActionTitleError;
    if (const char* error = reader.UnsignedCountedText("ACTIONITEMTITLE:", badActionTitleError, scratch,
                                                       actionTitleAllocationError, titleReadError)) {
      return error;
    }
  }
  // The item that can wait least sets the allowance for the whole reminder.
  request.m_remindAllowance = smallestPostpone;
  return request.m_xlate ? reader.TranslationPath(request) : nullptr;
}

}  // namespace

const char* ReadUIRequest(FILE* in, UIRequest& request) {
  // Clears what an earlier read may have left, since the readers set only the fields their flags
  // ask for and add to the counters.
  request = UIRequest();
  RequestReader reader(in);
  if (!reader.NextLine()) return badNoVersionError;
  // Compares only the length of uiVersion, so text after it on the line is accepted.
  if (std::strncmp(reader.Line(), uiVersion, std::strlen(uiVersion)) != 0) return badIncompatibleVersionError;

  if (!reader.NextLine()) return badCommandError;
  static const char* const kCommands[] = {progressCommand, actionUICommand, remindCommand};
  int command = MatchWord(reader.Line(), kCommands, 3);
  if (command < 0) return badCommandError;
  // The flag string is copied: the key lines overwrite the line buffer.
  std::string flags(reader.Line() + std::strlen(kCommands[command]));

  // The case numbers are positions in kCommands, with the last handled by default; a change to
  // that order must be made here too.
  switch (command) {
    case 0: {
      static const char* const kFlags[] = {":XLATE"};
      bool seen[1] = {false};
      if (!ScanFlags(flags.c_str(), kFlags, 1, seen)) return badCommandError;
      request.m_command = UICommand::Progress;
      request.m_xlate = seen[0];
      return ReadProgress(reader, request);
    }
    case 1: {
      static const char* const kFlags[] = {":PREVIEW", ":CANCEL", ":REMIND", ":AUTO", ":XLATE"};
      bool seen[5] = {false, false, false, false, false};
      if (!ScanFlags(flags.c_str(), kFlags, 5, seen)) return badCommandError;
      // The positions in seen follow the order of kFlags, so the table and these assignments have
      // to change together.
      request.m_command = UICommand::ActionUI;
      request.m_preview = seen[0];
      request.m_cancel = seen[1];
      request.m_remind = seen[2];
      request.m_auto = seen[3];
      request.m_xlate = seen[4];
      return ReadActionUI(reader, request);
    }
    default: {
      static const char* const kFlags[] = {":AUTO", ":XLATE"};
      bool seen[2] = {false, false};
      if (!ScanFlags(flags.c_str(), kFlags, 2, seen)) return badCommandError;
      request.m_command = UICommand::Remind;
      request.m_auto = seen[0];
      request.m_xlate = seen[1];
      return ReadRemind(reader, request);
    }
  }
}
