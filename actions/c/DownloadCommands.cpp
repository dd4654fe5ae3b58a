// "download", "download as", "download now as", "prefetch" and "utility".
//
// A file is either collected ahead (the download manager fetched what the
// pre-pass listed, and the command only checks its list entry) or fetched now
// on a thread of its own, which the clean-up judges once it has finished.
#include <strings.h>

#include <atomic>
#include <cstring>

#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "AuthenticationHandler.h"
#include "DownloadList.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "GetPostHttp.h"
#include "HeaderHandler.h"
#include "PortableThread.h"
#include "ReservedNames.h"
#include "StoragePath.h"
#include "Transport.h"
#include "TransportStatus.h"
#include "URL.h"

namespace {

// One set for the one action that runs at a time: written by the main thread
// before the download thread starts, read after it has finished.
Stringy commandText;
// Set by DownloadCommand, replaced by the thread, and removed again by the clean-up when the
// transfer failed.
FileLocation target;
URL source;
TransportStatus transferStatus;
Stringy throttleGroup;
AuthenticationHandler authentication;
std::uint32_t rateLimit = 0;
std::atomic<std::uint32_t> byteCount{0};
// Tells the clean-up that the transfer never began because the old entry could not be removed.
std::atomic<bool> cannotRemove{false};

// This and GoOnText let the transfer continue in every case; a stop comes in through
// StopRequested.
bool GoOn(unsigned long) { return true; }
bool GoOnText(const char*) { return true; }
bool StopRequested() { return ActionServices::The().GetStopRequestFromThread(); }
void IgnoreLength(std::uint32_t) {}

// A missing or unreadable file counts as 0 bytes. The number serves only the debug line of the
// clean-up, so an error here must not fail the command.
std::uint32_t FileLength(const FileLocation& location) {
  try {
    FileItem item;
    if (!item.TryToGet(location)) return 0;
    return static_cast<std::uint32_t>(item.Length());
  } catch (...) {
    return 0;
  }
}

bool IsLocalFileURL(const Stringy& url) { return strncasecmp(url.Text(), "file:", 5) == 0; }

// A note of the form prefix 'text'.
Stringy Quoted(const char* prefix, const char* text) {
  Stringy note(prefix);
  note += "'";
  note += text;
  note += "'";
  return note;
}

Stringy LastComponent(const Stringy& url) {
  const char* slash = std::strrchr(url.Text(), '/');
  return Stringy(slash ? slash + 1 : url.Text());
}

// The rest of text after the word that ends at wordEnd (a position in a copy
// of text), without the white space before it.
Stringy RestAfter(const Stringy& text, const Stringy& copy, const char* wordEnd) {
  std::size_t at = static_cast<std::size_t>(wordEnd - copy.Text());
  const char* rest = at >= text.GetLength() ? "" : text.Text() + at;
  while (ArgParser::IsWhiteSpace(*rest)) ++rest;
  return Stringy(rest);
}

}  // namespace

// Runs the transfer and leaves its outcome in the shared variables instead of throwing;
// DownloadCommandCleanup turns them into a result. Its inputs are those shared variables too, so
// the argument is not used.
void DownloadThread(void*) {
  byteCount = 0;
  try {
    // Whatever holds the name goes, a link too: the transfer writes the
    // agent's own file, never a link's target.
    FileUtilities::RemoveEntry(target);
  } catch (...) {
    // transferStatus is not set on this path and may still hold the value of an earlier download,
    // which is why the clean-up has to look at cannotRemove first.
    cannotRemove = true;
    return;
  }
  int unused = 0;
  HeaderHandler handler("Klonda KLDClient");
  handler.m_bytesPerSecond = rateLimit;
  handler.m_throttleGroup = throttleGroup;
  handler.m_contentLengthCallback = IgnoreLength;
  try {
    transferStatus = Transport::GetURL(source, target, unused, handler, authentication, GoOn, GoOnText, StopRequested);
  } catch (...) {
    // An exception out of the transfer is recorded as a cancel, so the clean-up reports
    // "Canceled"; byteCount stays 0.
    transferStatus = TransportStatus::UserCanceled();
    return;
  }
  byteCount = FileLength(target);
}

// True means that the command has to stop, and that the failure has already been logged. An
// ordinal past the end of the list counts as not marked, just like an entry that is not required.
bool ActionShellCommand::NotMarkedForPrefetch(const Stringy& url) {
  if (m_downloadOrdinal < m_downloadList.GetCount() && m_downloadList.GetDownloadFileInfo(m_downloadOrdinal).m_required)
    return false;
  LogEchoFailure(Quoted("File was not marked for prefetch in download pre-pass ", url.Text()).Text(), commandText);
  return true;
}

// Ends in one of two ways. With "now" it fills the shared variables and starts DownloadThread, and
// true only means that the transfer has begun. Otherwise it checks the list entry and reports the
// collected file, without starting a thread or setting *thread.
bool ActionShellCommand::DownloadCommand(PortableThread** thread, DownloadCommandType type) {
  commandText = m_arguments;
  Stringy copy(m_arguments);
  ArgParser words;
  // The parser works on a copy, so m_arguments stays whole for the log and for RestAfter.
  char* word = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
  bool now = type == cDownloadNowAsName;
  Stringy name;
  Stringy urlText;
  if (type != cDownloadPlain) {
    if (!word || !*word) {
      LogEchoFailure("No name for download", commandText);
      return false;
    }
    name = word;
    urlText = RestAfter(m_arguments, copy, word + std::strlen(word));
  } else {
    const char* end = nullptr;
    while (word && (std::strcmp(word, "save") == 0 || std::strcmp(word, "open") == 0 || std::strcmp(word, "now") == 0)) {
      if (std::strcmp(word, "now") == 0) now = true;
      end = word + std::strlen(word);
      word = words.GetNextArg(false);
    }
    urlText = end ? RestAfter(m_arguments, copy, end) : m_arguments;
  }
  if (urlText.GetLength() == 0) {
    LogEchoFailure("No URL to download", commandText);
    return false;
  }

  Stringy url;
  if (now) {
    Stringy substituted;
    bool ok;
    {
      Substitution scope(*this);
      // The Substitution object lives just for this call and is gone before a failure is logged.
      ok = Substitute(urlText, substituted);
    }
    if (!ok) {
      LogEchoSubstitutionFailure(commandText);
      return false;
    }
    Stringy split(substituted);
    ArgParser urlWords;
    const char* first = urlWords.GetFirstArg(const_cast<char*>(split.Text()), false);
    // Only the first word of the substituted text is taken as the URL; an empty result gives an
    // empty URL.
    url = first ? first : "";
  } else {
    url = urlText;
    if (NotMarkedForPrefetch(urlText)) return false;
  }
  // Taken after substitution, so that the name fits the URL that is really fetched.
  if (type == cDownloadPlain) name = LastComponent(url);
  // The name is joined to the download folder below, so it is checked before any path is built
  // from it.
  if (!IsPlainName(name.Text())) {
    LogEchoFailure("No name for download", commandText);
    return false;
  }
  if (IsLocalFileURL(url)) {
    LogEchoFailure(Quoted("Can't download local file ", url.Text()).Text(), commandText);
    return false;
  }

  FileLocation folder = StoragePath::SiteDownloadLocation(
      m_siteFolderPath && m_siteFolderPath->GetLength() != 0 ? MakeFileLocation(m_siteFolderPath->Text())
                                                               : MakeFileLocation("."));
  target = FileLocation(folder, name.Text());
  source = URL(ConstData(url.Text(), url.GetLength()));
  // This and the settings that follow have to be complete before the thread is created, because it
  // reads them without a lock.
  cannotRemove = false;
  ActionServices& services = ActionServices::The();
  rateLimit = services.DownloadLimitBytesPerSecond();
  throttleGroup = services.ThrottleGroup();

  if (now) {
    Stringy user, password, server;
    std::uint16_t port = 0;
    services.ProxyData(user, password, server, port);
    authentication.Set(user.Text(), password.Text(), "", "", server.Text(), port);
    PortableThread* started = PortableThread::CreatePortableThread(DownloadThread, nullptr);
    *thread = started;
    if (!started) {
      LogEchoFailure("Thread creation failed", commandText);
      return false;
    }
    return true;
  }
  // Leaves the shared state as a finished transfer would: success and the length of the file.
  transferStatus = TransportStatus::Success();
  byteCount = FileLength(target);
  LogEchoSuccess("Using download manager collected file", commandText);
  return true;
}

// To be called once the thread has ended, since it reads what the thread wrote. It removes what a
// failed transfer left behind and logs the one final result of the command.
bool ActionShellCommand::DownloadCommandCleanup() {
  ActionServices& services = ActionServices::The();
  services.DebugLog("checkpoint 2 (DownloadCommandCleanup)");
  if (cannotRemove) {
    LogEchoFailure(Quoted("Can't remove local file ", target.FullPathName()).Text(), commandText);
    return false;
  }
  services.DebugLog("checkpoint 3 (DownloadCommandCleanup)");
  TransportStatus status = transferStatus;
  Stringy urlText(source.TextWithFragment());
  services.DebugLog("checkpoint 4 (DownloadCommandCleanup)");
  Stringy statusText = status.GetText();
  Stringy line("DownloadCommandCleanup: ");
  line += statusText;
  line += " bytes: ";
  line += Stringy(static_cast<unsigned long>(byteCount.load()));
  services.DebugLog(line.Text());
  if (status.GetSuccess()) {
    services.DownloadSuccess(statusText.Text(), urlText.Text());
    services.DebugLog("checkpoint 7 (DownloadCommandCleanup)");
    LogEchoSuccess(commandText);
    return true;
  }
  services.DownloadError(statusText.Text(), urlText.Text());
  // A partial file must not pass for a complete one. If it cannot be removed, that goes to the
  // debug log only, and the transfer's own error is still the one reported.
  try {
    FileUtilities::RemoveEntry(target);
  } catch (...) {
    services.DebugLog("checkpoint 8 (DownloadCommandCleanup)");
  }
  if (status.GetUserCanceled()) {
    services.DebugLog("checkpoint 9 (DownloadCommandCleanup)");
    LogEchoFailure("Canceled", commandText);
  } else {
    services.DebugLog("checkpoint 10 (DownloadCommandCleanup)");
    LogEchoFailure(Quoted("Can't download file ", statusText.Text()).Text(), commandText);
  }
  services.DebugLog("checkpoint 11 (DownloadCommandCleanup)");
  return false;
}

// Fetches nothing: it checks that all four words are there and that the list entry is marked as
// required. Hash and size need only be present here; their form is not looked at. Each word is
// asked for only if the one before it was found.
bool ActionShellCommand::PrefetchCommand() {
  commandText = m_arguments;
  Stringy copy(m_arguments);
  ArgParser words;
  const char* name = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
  const char* hash = name ? words.GetNextArg(false) : nullptr;
  const char* size = hash ? words.GetNextArg(false) : nullptr;
  const char* url = size ? words.GetNextArg(false) : nullptr;
  if (!name || !*name || !hash || !*hash || !size || !*size || !url || !*url) {
    LogEchoFailure("Missing <name> sha1:<value> size:<value> <url> for prefetch", commandText);
    return false;
  }
  Stringy urlText(url);
  if (NotMarkedForPrefetch(urlText)) return false;
  if (IsLocalFileURL(urlText)) {
    LogEchoFailure(Quoted("Can't download local file ", urlText.Text()).Text(), commandText);
    return false;
  }
  LogEchoSuccess("Prefetch download manager collected file", commandText);
  return true;
}

bool ActionShellCommand::UtilityCommand() {
  Stringy copy(m_arguments);
  ArgParser words;
  const char* word = words.GetFirstArg(const_cast<char*>(copy.Text()), false);
  std::size_t folderLength = std::strlen(cRESERVED_DIRECTORY_DOWNLOAD);
  // The separator must follow directly, so a longer folder name that merely begins with the
  // reserved one does not match. After a match of folderLength characters, the next one is at
  // worst the terminator and can be read.
  if (word && std::strncmp(word, cRESERVED_DIRECTORY_DOWNLOAD, folderLength) == 0 &&
      (word[folderLength] == '/' || word[folderLength] == '\\')) {
    const char* name = word + folderLength + 1;
    for (unsigned long i = 0; i < m_downloadList.GetCount(); ++i) {
      // Names are compared with case, and the first entry that fits is marked. If none fits,
      // control falls through to the same failure as a wrong folder.
      if (std::strcmp(m_downloadList.GetDownloadFileInfo(i).GetName().Text(), name) == 0) {
        m_downloadList.SetUtility(i);
        return true;
      }
    }
  }
  LogEchoFailure("Unable to mark download as utility.", m_arguments);
  return false;
}
