#include "Log.h"

#include <string>
#include <string_view>

#include "Buffer.h"
#include "EMsg.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "FileWriter.h"
#include "OptionsManager.h"
#include "PercentEncoding.h"
#include "StoragePath.h"
#include "TimeText.h"

namespace {

constexpr const char* kLineEnd = "\r\n";
constexpr const char* kIndent = "   ";
constexpr std::size_t kTimeTextCapacity = 256;

void Append(std::string& out, ConstData bytes) {
  out.append(reinterpret_cast<const char*>(bytes.m_start), bytes.Length());
}

void Append(std::string& out, const Stringy& text) { out.append(text.Text(), text.GetLength()); }

// "At 13:05:09 +0100 - ", then for a site its name and " (" URL ")".
std::string Heading(const char* siteName, const char* siteUrl) {
  const TimeObject now(Instant::Now(), TimeZone::Local());
  BufferOfSize<kTimeTextCapacity> time;
  time << ZonedTimeOfDay{now.m_time, now.m_zone};
  std::string heading = "At ";
  Append(heading, time.Written());
  heading += " - ";
  if (siteName) heading += siteName;
  if (siteUrl && *siteUrl) {
    heading += " (";
    heading += siteUrl;
    heading += ")";
  }
  return heading;
}

std::uint32_t ConfiguredLogDays() { return OptionsManager::The().GetLogDays(); }

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location);
}

// The file back to the length it had before a failed entry, so that it
// holds whole entries only and the next entry starts on a line of its own.
// The entry's own failure is what the caller hears of.
void CutBack(FileWritingPath& file, std::uint64_t length) {
  try {
    if (file.Length() > length) file.SetLength(length);
  } catch (...) {
  }
}

}  // namespace

// ---- LogDate --------------------------------------------------------------

LogDate::LogDate(unsigned long daysBack) : DateRecord(Today(TimeZone::Local())) {
  const std::uint32_t today = AbsoluteDay();
  SetAbsoluteDay(daysBack < today ? static_cast<std::uint32_t>(today - daysBack) : 0);
}

LogDate::LogDate(unsigned char day, Month month, unsigned long year) {
  m_day = day;
  m_month = month;
  m_year = static_cast<std::uint32_t>(year);
}

bool LogDate::ConvertFileLocationToLogDate(const FileLocation& location, LogDate& date) {
  unsigned long year = 0;
  unsigned long month = 0;
  unsigned long day = 0;
  StoragePath::GetDateFromNameInFileLocation(location, year, month, day);
  if (year <= 1970 || year >= 9999 || month < 1 || month > 12 || day < 1 || day > 31) return false;
  date = LogDate(static_cast<unsigned char>(day), static_cast<Month>(month), year);
  return true;
}

FileLocation LogDate::PathLocation() const { return StoragePath::GetLogFileLocation(*this); }

FileLocation LogDate::BackupPathLocation() const { return StoragePath::GetBackupLogFileLocation(*this); }

Stringy LogDate::PrettyName() const {
  std::string text;
  const auto month = static_cast<std::uint8_t>(m_month);
  if (month >= 1 && month <= 12) Append(text, FullNameOfMonth(m_month));
  text += ' ';
  text += std::to_string(m_day);
  text += ", ";
  text += std::to_string(m_year);
  return Stringy(text.data(), text.size());
}

bool operator==(const LogDate& a, const LogDate& b) {
  return static_cast<const DateRecord&>(a) == static_cast<const DateRecord&>(b);
}

// ---- Log ------------------------------------------------------------------

std::uint32_t Log::logDays = 10;
LogDate Log::logDate;
FileWritingPath Log::fwp;
Stringy Log::lastAtLine;
bool Log::firstOpen = true;

void Log::MakeEntry(const char* text) {
  const Stringy entry(text ? text : "");
  Write(entry);
  EMsg::DebugMessage(entry.Text());
}

void Log::ClientShutdown(const char* reason) {
  if (!reason) reason = "";
  Stringy entry("Client shutdown (");
  entry += reason;
  entry += ")";
  // The reason is what the next start reports; a log that cannot be
  // written must not lose it.
  try {
    MakeEntry(entry.Text());
  } catch (...) {
    OptionsManager::The().SetShutdownReason(reason);
    throw;
  }
  OptionsManager::The().SetShutdownReason(reason);
}

void Log::Close() {
  try {
    fwp.Close();
  } catch (...) {
    // The descriptor is released whatever close reports.
  }
}

void Log::Open() {
  if (firstOpen) {
    firstOpen = false;
    logDays = ConfiguredLogDays();
    CleanUp();
  }
  const LogDate today(0);
  if (fwp.Descriptor() >= 0) {
    if (today == logDate && fwp.Length() < cMaximumFileSize) return;
    fwp.Close();
    if (today != logDate) {
      logDays = ConfiguredLogDays();
      CleanUp();
    } else {
      const FileLocation file = logDate.PathLocation();
      const FileLocation backup = logDate.BackupPathLocation();
      if (!Exists(backup)) {
        FileUtilities::ForceMoveFile(file, backup);
      } else {
        FileUtilities::ForceNonexistence(file);
      }
    }
  }
  logDate = today;
  FileUtilities::RemoveFolderInPlaceOfFile(logDate.PathLocation());
  fwp.OpenExistingOrNew(logDate.PathLocation(), AdviceFileTypes::Log());
  lastAtLine = Stringy();
}

void Log::Write(const char* siteName, const char* siteUrl, const Stringy& text) {
  Open();

  std::string heading = Heading(siteName, siteUrl);
  EMsg::HideSecrets(heading);
  const bool newHeading = std::string_view(lastAtLine.Text(), lastAtLine.GetLength()) != heading;

  // The whole entry goes out in one write, so a crash cannot leave a
  // heading without its line; a write the system takes only in part (a full
  // disk, a quota) is cut off again.
  std::string entry;
  const std::uint64_t end = fwp.Length();
  if (end == 0) {
    Append(entry, logDate.PrettyName());
    entry += kLineEnd;
    entry += kLineEnd;
  }
  if (newHeading) {
    entry += heading;
    entry += kLineEnd;
  }
  std::string line;
  Append(line, text);
  EMsg::HideSecrets(line);
  entry += kIndent;
  entry += line;
  entry += kLineEnd;

  FileWriter writer(fwp, end);
  try {
    writer << ConstData(entry);
  } catch (...) {
    CutBack(fwp, end);
    throw;
  }
  if (newHeading) lastAtLine = Stringy(heading.data(), heading.size());
}

void Log::Write(const Stringy& text) { Write(nullptr, nullptr, text); }

void Log::CleanUp() {
  const std::uint32_t today = LogDate(0).AbsoluteDay();
  const std::uint32_t cut = logDays < today ? today - logDays : 0;
  const FileLocation& folder = StoragePath::GetLogLocation();
  for (const FileType type : {AdviceFileTypes::Log(), AdviceFileTypes::BackLog()}) {
    // An entry whose status cannot be read (gone meanwhile, a dangling
    // link) is passed over, not a reason to stop the sweep.
    TypedFileLoop loop(FileLocation(), "");
    bool read = true;
    try {
      loop.Start(folder, type);
    } catch (const FileItemError&) {
      read = false;
    }
    while (loop.Unfinished()) {
      LogDate date;
      if (read && loop.Item().IsFile() && LogDate::ConvertFileLocationToLogDate(loop.Location(), date) &&
          date.AbsoluteDay() < cut) {
        FileUtilities::DeleteFile(loop.Location());
      }
      read = true;
      try {
        ++loop;
      } catch (const FileItemError&) {
        read = false;
      }
    }
  }
}
