#include "EMsg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

#include "AgentVersion.h"
#include "Buffer.h"
#include "FileLocation.h"
#include "SettingsStore.h"
#include "Stringy.h"
#include "TimeText.h"

namespace {

constexpr std::uint32_t kDefaultMaximumSize = 536870912;
constexpr std::uint32_t kLargestMaximumSize = 1073741824;
constexpr std::size_t kFileNameCapacity = 1024;
constexpr std::size_t kTimeTextCapacity = 256;
constexpr std::string_view kHidden = "****";
constexpr std::string_view kProxyPasswordSetting = "_KLDClient_Comm_ProxyPass";

// The detail and the size limit are read by every writing thread while the
// main thread may change them; the file name is copied out under a lock
// held only for the copy. All of it is trivially destructible, so a line
// written while the process exits still finds it intact.
std::atomic<std::uint32_t> s_detail{0};
std::atomic<std::uint32_t> s_maximumSize{kDefaultMaximumSize};
std::mutex s_fileNameLock;
std::mutex s_appendLock;
char s_fileName[kFileNameCapacity] = "";

bool Allows(std::uint32_t level) {
  const std::uint32_t detail = s_detail.load(std::memory_order_relaxed);
  return detail != 0 && detail >= level;
}

std::string_view Text(const char* text) { return text ? std::string_view(text) : std::string_view(); }
std::string_view Text(const Stringy& text) { return std::string_view(text.Text()); }
std::string_view SiteText(const char* site) { return site && *site ? std::string_view(site) : "<no site>"; }
std::string_view FileText(const char* file) { return file && *file ? std::string_view(file) : "<no file>"; }

class Decimal {
public:
  explicit Decimal(std::uint32_t value) {
    std::size_t start = sizeof m_digits;
    do {
      m_digits[--start] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value != 0);
    m_start = start;
  }
  operator std::string_view() const { return std::string_view(m_digits + m_start, sizeof m_digits - m_start); }

private:
  char m_digits[10];
  std::size_t m_start;
};

// ---- keeping secrets out of the file ------------------------------------

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::size_t FindIgnoringCase(const std::string& text, std::string_view word, std::size_t from) {
  if (word.size() > text.size()) return std::string::npos;
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (EqualIgnoringCase(std::string_view(text).substr(i, word.size()), word)) return i;
  }
  return std::string::npos;
}

bool EndsAuthority(char c) {
  return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '"' ||
         c == '\'' || c == '<' || c == '>' || c == '(' || c == ')' || c == ',' || c == ';';
}

// scheme://user:password@host: the password becomes "****".
void HideUrlPasswords(std::string& text) {
  std::size_t from = 0;
  while ((from = text.find("://", from)) != std::string::npos) {
    const std::size_t authority = from + 3;
    std::size_t end = authority;
    std::size_t at = std::string::npos;  // the last "@" ends the user information
    for (; end < text.size() && !EndsAuthority(text[end]); ++end) {
      if (text[end] == '@') at = end;
    }
    from = end;
    if (at == std::string::npos) continue;
    const std::size_t colon = text.find(':', authority);
    if (colon == std::string::npos || colon + 1 >= at) continue;  // a user without a password
    text.replace(colon + 1, at - colon - 1, kHidden);
    from = colon + 1 + kHidden.size();
  }
}

// "Authorization: Basic dXNlcjpwYXNz" (and "Proxy-Authorization:"): the
// credentials after the scheme word become "****".
void HideAuthorizationCredentials(std::string& text) {
  constexpr std::string_view kField = "authorization:";
  std::size_t from = 0;
  while ((from = FindIgnoringCase(text, kField, from)) != std::string::npos) {
    std::size_t i = from + kField.size();
    while (i < text.size() && text[i] == ' ') ++i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\r' && text[i] != '\n') ++i;  // the scheme
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t end = i;
    while (end < text.size() && text[end] != ' ' && text[end] != '\r' && text[end] != '\n') ++end;
    if (end > i) text.replace(i, end - i, kHidden);
    from = i;
  }
}

// Anything after the proxy password setting's name (a setting command, a
// settings dump) may be its value: the rest of the line is dropped.
void HideProxyPasswordValues(std::string& text) {
  const std::size_t name = FindIgnoringCase(text, kProxyPasswordSetting, 0);
  if (name == std::string::npos) return;
  std::size_t keep = name + kProxyPasswordSetting.size();
  if (keep < text.size() && text[keep] == '"') ++keep;
  if (keep == text.size()) return;
  text.replace(keep, std::string::npos, " ");
  text += kHidden;
}

void HideSecrets(std::string& text) {
  HideProxyPasswordValues(text);
  HideUrlPasswords(text);
  HideAuthorizationCredentials(text);
}

// ---- writing ------------------------------------------------------------

void AppendLocalTime(std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return;
  BufferOfSize<kTimeTextCapacity> text;
  text << TimeObjectFromFields(local, TimeZone(static_cast<std::int32_t>(local.tm_gmtoff)));
  const ConstData written = text.Written();
  line.append(reinterpret_cast<const char*>(written.m_start), written.Length());
}

// Appends the line, the rest of it after a write that stopped short, and
// when the system takes no more (a full disk, a quota, the file-size limit)
// cuts the file back to where the line began: the file only ever holds
// whole lines, and the next line starts on a line of its own. The lock keeps
// the cut from taking another thread's line with it and the rest of a line
// from landing after another thread's line.
void AppendWholeLine(const char* fileName, const std::string& line) {
  std::lock_guard<std::mutex> hold(s_appendLock);
  const int file = ::open(fileName, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (file < 0) return;
  const off_t start = ::lseek(file, 0, SEEK_END);
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t written = ::write(file, line.data() + done, line.size() - done);
    if (written > 0) {
      done += static_cast<std::size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  if (done != 0 && done < line.size() && start >= 0) {
    int result;
    do {
      result = ::ftruncate(file, start);
    } while (result != 0 && errno == EINTR);
  }
  ::close(file);
}

void WriteLine(std::uint32_t level, std::initializer_list<std::string_view> parts) noexcept {
  if (!Allows(level)) return;
  try {
    char fileName[kFileNameCapacity];
    {
      std::lock_guard<std::mutex> hold(s_fileNameLock);
      std::memcpy(fileName, s_fileName, sizeof fileName);
    }
    if (fileName[0] == '\0') return;
    struct stat status {};
    if (::stat(fileName, &status) == 0 &&
        static_cast<unsigned long long>(status.st_size) >= s_maximumSize.load(std::memory_order_relaxed)) {
      return;
    }

    std::string text;
    for (std::string_view part : parts) text.append(part);
    HideSecrets(text);
    std::string line;
    line.reserve(40 + text.size());
    AppendLocalTime(line);
    line.append(": ");
    line.append(text);
    line.push_back('\n');

    AppendWholeLine(fileName, line);
  } catch (...) {
    // The debug log never fails its caller; the line is lost.
  }
}

void Named(std::uint32_t level, std::string_view name) {
  if (!Allows(level)) return;
  WriteLine(level, {name});
}

void NamedWith(std::uint32_t level, std::string_view name, std::string_view argument) {
  if (!Allows(level)) return;
  WriteLine(level, {name, " (", argument, ")"});
}

}  // namespace

void EMsg::SetLogDetail() {
  std::uint32_t detail = 0;
  const bool present = GetSettingValueNumeric("_KLDClient_EMsg_Detail", detail, 0, 4294967295u, 0);
  s_detail.store(detail, std::memory_order_relaxed);
  if (!present || detail == 0) return;

  std::uint32_t maximumSize = kDefaultMaximumSize;
  GetSettingValueNumeric("_KLDClient_EMsg_MaxSize", maximumSize, 0, kLargestMaximumSize, kDefaultMaximumSize);
  s_maximumSize.store(maximumSize, std::memory_order_relaxed);

  unsigned char name[kFileNameCapacity];
  bool exists = false;
  if (GetSettingValueString("_KLDClient_EMsg_File", name, sizeof name, exists)) {
    std::lock_guard<std::mutex> hold(s_fileNameLock);
    if (std::strcmp(reinterpret_cast<const char*>(name), s_fileName) != 0) {
      std::memcpy(s_fileName, name, sizeof s_fileName);
      s_fileName[sizeof s_fileName - 1] = '\0';
    }
  }
}

std::uint32_t EMsg::GetLogDetail() { return s_detail.load(std::memory_order_relaxed); }

void EMsg::HideSecrets(std::string& text) { ::HideSecrets(text); }

void EMsg::FailedToLoadDivadeVovo() { Named(1, "FailedToLoadDivadeVovo"); }
void EMsg::UnexpectedEvaluationException() { Named(1, "UnexpectedEvaluationException"); }
void EMsg::UnexpectedError() { Named(1, "UnexpectedError"); }
void EMsg::DiskFullError() { Named(1, "DiskFullError"); }
void EMsg::FilePermissionError() { Named(1, "FilePermissionError"); }
void EMsg::MissingRegistrationUrl() { Named(1, "MissingRegistrationUrl"); }
void EMsg::FormatError() { Named(2, "FormatError"); }
void EMsg::FileIOError() { Named(2, "FileIOError"); }
void EMsg::MastheadLoadFailure() { Named(2, "MastheadLoadFailure"); }
void EMsg::MastheadIncompatible() { Named(2, "MastheadIncompatible"); }
void EMsg::MastheadBadAssert() { Named(2, "MastheadBadAssert"); }
void EMsg::MastheadInvalidSignature() { Named(2, "MastheadInvalidSignature"); }
void EMsg::MastheadNotRelevant() { Named(2, "MastheadNotRelevant"); }
void EMsg::ReplaceMastheadFailed() { Named(2, "ReplaceMastheadFailed"); }
void EMsg::Pausing() { Named(3, "Pausing"); }
void EMsg::Resuming() { Named(3, "Resuming"); }
void EMsg::RegistrationFailed() { Named(5, "RegistrationFailed"); }

void EMsg::ErrorLoadingInspector(const char* path) { NamedWith(1, "ErrorLoadingInspector", Text(path)); }
void EMsg::MessageLoadSiteFailed(const Stringy& site, const URL&) {
  NamedWith(2, "MessageLoadSiteFailed", Text(site));
}
void EMsg::FailedToLoadSite(const Stringy& site, const URL&) { NamedWith(2, "FailedToLoadSite", Text(site)); }
void EMsg::MastheadNotRelevant(const Stringy& site, const URL&) {
  NamedWith(2, "MastheadNotRelevant", Text(site));
}
void EMsg::PostReportError(const char* text) { NamedWith(5, "PostReportError", Text(text)); }
void EMsg::GatheringFromSite(const Stringy& site) { NamedWith(9, "GatheringFromSite", Text(site)); }
void EMsg::DebugMessage(const char* text) { NamedWith(10, "DebugMessage", Text(text)); }
void EMsg::VerboseMessage(const char* text) { NamedWith(1000, "VerboseMessage", Text(text)); }

void EMsg::Starting() {
  if (!Allows(1)) return;
  WriteLine(1, {"Starting client version ", kAgentVersion});
}
void EMsg::MinimumSystemRequirements() { Named(1, "Klonda will not run on versions of Windows NT before 4.0."); }
void EMsg::HasRequiredPermissions() { Named(1, "Klonda needs a minimal set of access privileges to operate."); }
void EMsg::MissingEngine() { Named(1, "A Klonda component (Engine.dll) is missing."); }
void EMsg::IncompatibleEngine() { Named(1, "A Klonda component (Engine.dll) is incompatible or damaged."); }
void EMsg::StorageCreationError() { Named(1, "Cannot create local working directory."); }
void EMsg::IncompatibleInspector(const char* path) { NamedWith(1, "IncompatibleInspector.", Text(path)); }
void EMsg::SetStateRunning() { Named(3, "Running"); }
void EMsg::RelaySelect(const char* text) { NamedWith(4, "Relay Selection: ", Text(text)); }
void EMsg::RelaySelect(const char* text, const char* detail) {
  if (!Allows(4)) return;
  WriteLine(4, {"Relay Selection: ", Text(text), " (", Text(detail), ")"});
}
void EMsg::SiteSynchronization(const Stringy& site, const Stringy& result) {
  if (!Allows(3)) return;
  WriteLine(3, {"SiteSynchronization: ", Text(site), " (", Text(result), ")"});
}
void EMsg::DownloadSuccess(const char* url, const char* detail) {
  if (!Allows(3)) return;
  WriteLine(3, {"Download success: ", Text(url), " (", Text(detail), ")"});
}
void EMsg::DownloadError(const char* url, const char* detail) {
  if (!Allows(3)) return;
  WriteLine(3, {"Download error: ", Text(url), " (", Text(detail), ")"});
}
void EMsg::Unregistered() { Named(5, "Running Unregistered"); }
void EMsg::EvaluationUnSideLinedFile(const FileLocation& file) {
  if (!Allows(5)) return;
  WriteLine(5, {"UnSideLined file: ", Text(file.Name())});
}
void EMsg::EvaluationSideLinedFile(const FileLocation& file) {
  if (!Allows(5)) return;
  WriteLine(5, {"SideLined file: ", Text(file.FullPathName())});
}
void EMsg::DebugMessage(const char* text, const char* detail) {
  if (!Allows(10)) return;
  WriteLine(10, {"DebugMessage ", Text(text), " (", Text(detail), ")"});
}
void EMsg::DebugMessage(const char* text, const FileLocation& file) {
  if (!Allows(10)) return;
  WriteLine(10, {"DebugMessage ", Text(text), " (", Text(file.FullPathName()), ")"});
}
void EMsg::NewCommandArrived(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2, bool used) {
  if (!Allows(10)) return;
  WriteLine(10, {"NewCommandArrived ", Decimal(command), " ", Decimal(argument1), " ", Decimal(argument2),
                 used ? " (used)" : " (not used)"});
}
void EMsg::NewCommandUsed(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2) {
  if (!Allows(10)) return;
  WriteLine(10, {"NewCommandUsed ", Decimal(command), " ", Decimal(argument1), " ", Decimal(argument2)});
}
void EMsg::ActionDebugMessage(std::uint32_t action, const char* text) {
  if (!Allows(10)) return;
  WriteLine(10, {"ActionDebugMessage (action ", Decimal(action), " ) ", Text(text)});
}
void EMsg::NewDivadeVovoVersion(std::uint32_t version) {
  if (!Allows(10)) return;
  WriteLine(10, {"New action site version ", Decimal(version)});
}
void EMsg::EvaluationSuspend(const char* site, const char* file, std::uint32_t offset) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation stopped, saving site and file: ", SiteText(site), ", ", FileText(file),
                 ", offset = ", Decimal(offset)});
}
void EMsg::EvaluationResumeSkipSite(const char* site) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation resuming, skipping site: ", SiteText(site)});
}
void EMsg::EvaluationResumeSkipFile(const char* file) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation resuming, skipping file: ", FileText(file)});
}
void EMsg::EvaluationResumeNoSite() {
  Named(20, "Evaluation resuming, Saved site not found or changed, resuming at start of site loop");
}
void EMsg::EvaluationResumeNoFile() {
  Named(20, "Evaluation resuming, Saved file not found or changed, resuming at start of file loop");
}
void EMsg::EvaluationResumeAtSite(const char* site) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation resuming at site: ", SiteText(site)});
}
void EMsg::EvaluationResumeAtFile(const char* file) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation resuming at file: ", FileText(file)});
}
void EMsg::EvaluationResumeSiteNotMarked(const char* site) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation resume postponed, site not marked for evaluation: ", SiteText(site)});
}
void EMsg::EvaluationResumeAtOffset(std::uint32_t offset) {
  if (!Allows(20)) return;
  WriteLine(20, {"Evaluation resuming at ", Decimal(offset)});
}
void EMsg::ResetResumeState() { Named(20, "Evaluation resume state reset"); }
void EMsg::ConnectionEvent() { Named(100, "Client detected possible network connection event."); }
void EMsg::EvaluationFileTime(const char* file, const char* time) {
  if (!Allows(2000) || !file || !time) return;
  WriteLine(2000, {file, " (", time, ")"});
}
