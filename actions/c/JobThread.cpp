/*
 * Runs one download job: Main calls Run, which walks the required entries, tries the sources of
 * each file in turn and leaves the outcome in the job folder. There a present file goes by its
 * 1-based number, "0" marks a completed job, "failed" collects final error texts and "retry" keeps
 * the failure count and time. HandleDownloadException sorts errors into retry or failure, and
 * HandleRetryFailure makes a retry final once the limit is reached. A later run over the same
 * folder skips files already there. Settings are static, shared between jobs and guarded by
 * m_settingLock; the debug path has its own lock.
 */
#include "JobThread.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <string>

#include "AuthenticationHandler.h"
#include "DownloadFailures.h"
#include "FileErrors.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileReader.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "HttpHandlerAdapter.h"
#include "HttpGet.h"

std::recursive_mutex JobThread::m_settingLock;
std::recursive_mutex JobThread::m_debugOutLock;
std::uint32_t JobThread::m_retryIntervalMinutes = 1;
std::uint32_t JobThread::m_maxRetryIntervalMinutes = 10;
std::uint32_t JobThread::m_maxRetries = 432;
std::uint32_t JobThread::m_downloadLimitBytesPerSecond = 0;
Stringy JobThread::m_throttleGroup;
// Held in microseconds, so this is 300 seconds.
TimeInterval JobThread::m_inactivityTimeout(300LL * 1000000);
// Not a constant: SetDataPath replaces it, so it is read through GetDataDir under m_settingLock.
Stringy JobThread::cDataDir("__KLDData");
Stringy JobThread::m_debugOutPath;

namespace {

// Stores the highest byte first whatever the byte order of the machine: 0x01020304 becomes the
// bytes 01 02 03 04. GetWord is the inverse, so the two must change together.
void PutWord(char* at, std::uint32_t value) {
  at[0] = static_cast<char>(value >> 24);
  at[1] = static_cast<char>(value >> 16);
  at[2] = static_cast<char>(value >> 8);
  at[3] = static_cast<char>(value);
}

std::uint32_t GetWord(const char* at) {
  // Read as unsigned, since a plain char of 0x80 or more can be negative and would spread its sign
  // over the higher bytes.
  const auto* b = reinterpret_cast<const unsigned char*>(at);
  return (static_cast<std::uint32_t>(b[0]) << 24) | (static_cast<std::uint32_t>(b[1]) << 16) |
         (static_cast<std::uint32_t>(b[2]) << 8) | b[3];
}

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location);
}

Stringy Decimal(unsigned long value) { return Stringy(value); }

}  // namespace

std::uint32_t JobRetryState::NowMinutes() {
  return static_cast<std::uint32_t>(Instant::Now().Microseconds() / 60000000LL);
}

// TimeToRetry and HandleRetryFailure both read the time through this pointer, because stored and
// current minutes can only be compared if they come from the same clock.
std::uint32_t (*JobRetryState::s_clockMinutes)() = &JobRetryState::NowMinutes;

FileLocation JobRetryState::Record() const { return FileLocation(m_folder, "retry"); }

// Loads three four-byte words: tag, failure count and minute of the last failure. An exception on
// the way leaves a fresh state with a count of 0, so HandleRetryFailure can ignore the result and
// count up from there.
bool JobRetryState::ReadRetryData() {
  try {
    FileReadingPath path(Record());
    FileReader reader(path, 0);
    char record[12];
    reader >> Data(record, sizeof record);
    m_tag = GetWord(record);
    m_count = GetWord(record + 4);
    m_lastFailure = GetWord(record + 8);
    return true;
  } catch (...) {
    m_tag = cRecordTag;
    m_count = 0;
    m_lastFailure = 0;
    return false;
  }
}

// The offsets must match those in ReadRetryData. Errors are swallowed, so a caller cannot tell
// whether the count reached the disk.
void JobRetryState::WriteRetryData() {
  try {
    char record[12];
    PutWord(record, cRecordTag);
    PutWord(record + 4, m_count);
    PutWord(record + 8, m_lastFailure);
    FileWritingPath path;
    path.OpenNewOrAsNew(Record(), AdviceFileTypes::Miscellany());
    FileWriter writer(path, 0);
    writer << ConstData(record, sizeof record);
  } catch (...) {
  }
}

void JobRetryState::DeleteRetryState() { ForceNonexistence(Record()); }

// Without a record there is nothing to wait for, and currentIntervalMinutes stays untouched.
// Otherwise the wait doubles with each failure after the first, up to the maximum: with 1 and 10
// minutes, counts 1 to 5 give 1, 2, 4, 8 and 10.
bool JobRetryState::TimeToRetry(unsigned long intervalMinutes, unsigned long maxIntervalMinutes,
                                unsigned long& currentIntervalMinutes) {
  if (!ReadRetryData()) return true;
  const std::uint32_t now = s_clockMinutes();
  std::uint64_t current = intervalMinutes;
  for (std::uint32_t i = 1; i < m_count && current < maxIntervalMinutes; ++i) current *= 2;
  if (current > maxIntervalMinutes) current = maxIntervalMinutes;
  currentIntervalMinutes = static_cast<unsigned long>(current);
  const std::uint32_t wait = static_cast<std::uint32_t>(current);
  // With a wait of 4 and a failure at minute 96, minute 100 gives 96 >= 96 and the retry is due.
  // The second test covers a clock that was set back: a failure stamped a full wait or more in the
  // future does not hold up the job.
  return static_cast<std::uint32_t>(now - wait) >= m_lastFailure ||
         m_lastFailure >= static_cast<std::uint32_t>(now + wait);
}

JobThread::JobThread(unsigned long actionId, const DownloadList& list, const FileLocation& jobFolder,
                     const DownloadConfiguration& configuration, bool countRetries)
    : m_list(list),
      m_configuration(configuration),
      m_folder(jobFolder),
      m_actionId(static_cast<std::uint32_t>(actionId)),
      m_countRetries(countRetries) {}

// Must be called from inside a catch handler: the bare throw raises the current exception again to
// find its type, and with none active it would end the process. A kill or cancel goes on to Main.
// Otherwise one of the two texts is set and the other left as it was, so that Run can gather
// results over several sources.
void JobThread::HandleDownloadException(Stringy& retryText, Stringy& failureText) {
  try {
    throw;
  } catch (const HttpHandlerKilled&) {
    throw;
  } catch (const HttpHandlerCANCEL&) {
    throw;
  }
// Handlers are tried in order, and one placed behind a handler for its base class would never be
// reached, so the general types come last. #Name makes the class name itself the message.
#define KLD_RETRY(Name) \
  catch (const Name&) { retryText = #Name; }
#define KLD_FAILURE(Name) \
  catch (const Name&) { failureText = #Name; }
  KLD_RETRY(DownloadInactivityTimeout)
  KLD_RETRY(Http_err_SOCKET_START)
  KLD_RETRY(Http_err_SOCKET_CREATE)
  KLD_RETRY(Http_err_SOCKET_CONNECT)
  KLD_RETRY(Http_err_SOCKET_SEND)
  KLD_RETRY(Http_err_SOCKET_RECEIVE)
  KLD_RETRY(Http_err_SHORT_RESPONSE)
  KLD_RETRY(Http_err_SSL3)
  KLD_RETRY(Http_err_SOCKET_WSOCK)
  KLD_FAILURE(HttpRestartableBadRangeSpecifier)
  KLD_RETRY(HttpRestartableBadHttpStatus)
  KLD_FAILURE(HttpRestartableBadContent)
  KLD_RETRY(HttpRestartableSizeMismatch)
  KLD_FAILURE(HttpRestartableHashMismatch)
  KLD_FAILURE(Http_err_AuthenticationFailed)
  KLD_FAILURE(Http_err_PROTOCOL)
  KLD_FAILURE(Http_err_MEMORY)
  KLD_FAILURE(Http_err_BAD_SERVERNAME)
  KLD_FAILURE(Http_err_SSL1)
  KLD_FAILURE(Http_err_SSL2)
  KLD_FAILURE(Http_err_BAD_URL)
  KLD_FAILURE(Http_err_PROXY_CONNECT)
  KLD_RETRY(HttpHandlerPAUSE)
#undef KLD_RETRY
#undef KLD_FAILURE
  catch (const HttpFailureError& failure) {
    failureText = failure.GetErrorMessage();
  } catch (const HttpRetryError& retry) {
    retryText = retry.GetErrorMessage();
  } catch (const std::exception& other) {
    // Other standard exceptions are final, while a wholly unknown type counts as retryable.
    failureText = other.what();
  } catch (...) {
    retryText = "Unexpected communications error";
  }
}

// Appends without a separator, so a second text follows directly on the first. If the file cannot
// be opened, the text is dropped.
void JobThread::AppendToFailedFile(const FileLocation& jobFolder, const char* text) {
  std::FILE* file = std::fopen(FileLocation(jobFolder, "failed").FullPathName(), "ab");
  if (!file) return;
  std::fwrite(text, 1, std::char_traits<char>::length(text), file);
  std::fclose(file);
}

void JobThread::DebugOut(const Stringy& text) {
  std::lock_guard<std::recursive_mutex> hold(m_debugOutLock);
  // Takes m_debugOutLock a second time, which works only because the mutex is recursive. An empty
  // path means that debug output is off.
  const Stringy path = GetDebugOutPath();
  if (path.GetLength() == 0) return;
  std::FILE* file = std::fopen(path.Text(), "ab");
  if (!file) return;
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  // Gives, for example, "At 14:05:09 +0200 - ", which is 20 characters and fits the buffer with
  // its terminator.
  const std::size_t stampLength = std::strftime(stamp, sizeof stamp, "At %H:%M:%S %z - ", &local);
  std::fwrite(stamp, 1, stampLength, file);
  std::fwrite(text.Text(), 1, text.GetLength(), file);
  std::fputc('\n', file);
  std::fclose(file);
}

void JobThread::SetDebugOutPath(const Stringy& path) {
  std::lock_guard<std::recursive_mutex> hold(m_debugOutLock);
  // A path that is too long switches the output off instead of being cut short.
  m_debugOutPath = path.GetLength() <= 1023 ? path : Stringy();
}

Stringy JobThread::GetDebugOutPath() {
  std::lock_guard<std::recursive_mutex> hold(m_debugOutLock);
  return m_debugOutPath;
}

// Defines a locked setter and getter for each setting, so a change made while a job runs takes
// effect at its next read. Values are kept in 32 bits.
#define KLD_SETTING(Name, Member)                                            \
  void JobThread::Set##Name(unsigned long value) {                          \
    std::lock_guard<std::recursive_mutex> hold(m_settingLock);               \
    Member = static_cast<std::uint32_t>(value);                              \
  }                                                                          \
  unsigned long JobThread::Get##Name() {                                     \
    std::lock_guard<std::recursive_mutex> hold(m_settingLock);               \
    return Member;                                                           \
  }
KLD_SETTING(MaxRetries, m_maxRetries)
KLD_SETTING(RetryIntervalMinutes, m_retryIntervalMinutes)
KLD_SETTING(MaxRetryIntervalMinutes, m_maxRetryIntervalMinutes)
KLD_SETTING(DownloadLimitBytesPerSecond, m_downloadLimitBytesPerSecond)
#undef KLD_SETTING

void JobThread::SetThrottleGroup(const Stringy& value) {
  std::lock_guard<std::recursive_mutex> hold(m_settingLock);
  m_throttleGroup = value;
}

Stringy JobThread::GetThrottleGroup() {
  std::lock_guard<std::recursive_mutex> hold(m_settingLock);
  return m_throttleGroup;
}

void JobThread::SetDownloadInactivityTimeout(unsigned long seconds) {
  std::lock_guard<std::recursive_mutex> hold(m_settingLock);
  // Widened before multiplying, as 4295 seconds in microseconds already exceed 32 bits.
  m_inactivityTimeout = TimeInterval(static_cast<std::int64_t>(seconds) * 1000000);
}

TimeInterval JobThread::GetInactivityTimeout() {
  std::lock_guard<std::recursive_mutex> hold(m_settingLock);
  return m_inactivityTimeout;
}

void JobThread::SetDataPath(const char* word) {
  std::lock_guard<std::recursive_mutex> hold(m_settingLock);
  cDataDir = word;
}

Stringy JobThread::GetDataDir() {
  std::lock_guard<std::recursive_mutex> hold(m_settingLock);
  return cDataDir;
}

void JobThread::DeleteRetryState() { JobRetryState(m_folder).DeleteRetryState(); }

// With a limit of 432, failures 1 to 432 are recorded and the next one goes to "failed" as final;
// a limit of 0 makes the first one final. If m_countRetries is off, neither file is touched.
void JobThread::HandleRetryFailure(const char* text) {
  if (!m_countRetries) return;
  try {
    JobRetryState state(m_folder);
    state.ReadRetryData();
    if (state.m_count >= GetMaxRetries()) {
      DebugOut(Stringy("Failing (action ") + Decimal(m_actionId) + Stringy(") after ") + Decimal(state.m_count) +
               Stringy(" retries."));
      AppendToFailedFile(m_folder, text);
      return;
    }
    state.m_count += 1;
    state.m_lastFailure = JobRetryState::s_clockMinutes();
    state.WriteRetryData();
  } catch (...) {
  }
}

void JobThread::Request(AuthenticationHandler& authentication) {
  if (DownloadConfiguration::GetUseDownloadService())
    HttpGetThroughService(m_transfer, authentication, GetInactivityTimeout());
  else
    HttpGet(m_transfer, authentication, GetInactivityTimeout());
}

// A transfer that is already whole and verified is finished without a request. An unsatisfiable
// range gets exactly one more request; a second such error goes to the handler in Run.
void JobThread::Fetch(AuthenticationHandler& authentication) {
  if (m_transfer.VerifiedWhole()) {
    m_transfer.FinishWithoutRequest();
    return;
  }
  try {
    Request(authentication);
  } catch (const HttpRestartableRangeNotSatisfiable&) {
    Request(authentication);
  }
}

void JobThread::Run() {
  AuthenticationHandler authentication(m_configuration.m_proxyUser.Text(), m_configuration.m_proxyPassword.Text(), "",
                                       "", m_configuration.m_proxyHost.Text(), m_configuration.m_proxyPort);
  const FileLocation pending(m_folder, "pending");
  for (unsigned long i = 0; i < m_list.GetCount(); ++i) {
    const DownloadFileInfo& entry = m_list.GetDownloadFileInfo(i);
    if (!entry.m_required) continue;
    // Skipped entries are counted too, so a file's number does not depend on which others are
    // required: if only the first and third are, their files are 1 and 3.
    const unsigned long n = i + 1;
    Stringy retryText;
    // Stands as the failure if GetNextSource offers no source at all; a success clears it.
    Stringy failureText("DownloadManager provided with no source configuration");
    const Stringy number = Decimal(n);
    bool present = Exists(FileLocation(m_folder, number.Text()));
    if (!present) {
      TypedFileLoop marked(m_folder, (Stringy("sha1_") + number + Stringy("_*")).Text());
      present = marked.Unfinished();
    }
    if (present) {
      retryText = Stringy();
      failureText = Stringy();
    } else {
      m_configuration.ResetSourceList();
      Stringy url;
      while (m_configuration.GetNextSource(url, n, entry.m_url, entry.m_hashValue, entry.m_hashType)) {
        m_transfer.Set(entry, url, m_folder, n, GetDownloadLimitBytesPerSecond(), GetThrottleGroup());
        if (!m_transfer.NeedToReceive()) {
          retryText = Stringy();
          failureText = Stringy();
          break;
        }
        m_transfer.SetContentLengthLogLoc(pending);
        try {
          Fetch(authentication);
          // Thrown inside the try so that an incomplete transfer counts as a failure of this
          // source and the next source gets its turn.
          if (!m_transfer.EndReceived()) throw HttpRestartableBadContent();
          // A received file wipes the count, so the limit applies to failures in a row, not to
          // their sum over the job.
          DeleteRetryState();
          retryText = Stringy();
          failureText = Stringy();
          break;
        } catch (...) {
          HandleDownloadException(retryText, failureText);
        }
      }
    }
    // Must be tested before failureText, which still holds its starting text after a purely
    // retryable error. It also means that one source with a passing fault outweighs others that
    // failed for good. Either outcome ends the run, and later entries wait.
    if (retryText.GetLength() != 0) {
      DebugOut(Stringy("Retrying (action ") + Decimal(m_actionId) + Stringy("): ") + retryText);
      HandleRetryFailure(retryText.Text());
      return;
    }
    if (failureText.GetLength() != 0) {
      DebugOut(Stringy("Failure (action ") + Decimal(m_actionId) + Stringy("): ") + failureText);
      AppendToFailedFile(m_folder, failureText.Text());
      return;
    }
    // The 1-based n is also the index of the next entry, so this asks whether anything required is
    // left.
    if (!m_list.AnyRequired(n)) {
      DeleteRetryState();
      bool written = false;
      try {
        FileWritingPath marker;
        marker.OpenNewOrAsNew(FileLocation(m_folder, "0"), AdviceFileTypes::Miscellany());
        FileWriter writer(marker, 0);
        writer << ConstData("A", 1);
        // Flushed before written is set, so that an error thrown while the byte goes out leads to
        // "failed" and not to m_success.
        marker.Flush();
        written = true;
      } catch (...) {
      }
      if (written)
        m_success = true;
      else
        AppendToFailedFile(m_folder, "Unable to write success file.");
    }
  }
}

void JobThread::Main() {
  try {
    Run();
    m_transfer.Reset();
    return;
  } catch (const HttpHandlerKilled&) {
    DebugOut("HttpHandlerKilled");
  } catch (const HttpHandlerCANCEL&) {
    DebugOut("HttpHandlerCANCEL");
  } catch (...) {
    m_transfer.Reset();
    try {
      // Has to be called within this handler, as it works on the exception being handled.
      const char* name = FileErrorMessage::GetErrorMessage();
      AppendToFailedFile(m_folder, name);
    } catch (const std::exception& other) {
      // Not a file error: counted as a retryable failure, so that the job
      // neither stays without a marker for ever nor fails for good on a
      // fault that may pass.
      HandleRetryFailure(other.what());
    } catch (...) {
      HandleRetryFailure("Unexpected communications error");
    }
  }
  // Reached after a kill, cancel or error; a normal Run has returned above, so a cancel arriving
  // just as it ends leaves the folder in place. The transfer is reset before its folder is
  // deleted, and Reset must not clear the cancel request, which is read afterwards.
  m_transfer.Reset();
  if (m_transfer.CancelRequested()) {
    try {
      DeleteBelowDataDirectoryTree(m_folder, GetDataDir().Text());
    } catch (...) {
    }
  }
}
