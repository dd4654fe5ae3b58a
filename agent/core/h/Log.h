// Log: the client log, the operator's record of what the agent did, one
// plain-text file per local day in the log folder; LogDate: the day a file
// belongs to.
//
// A day's file is StoragePath::GetLogFileLocation(date) ("yyyymmdd.log" in
// the log folder). A new file begins with the date line ("March 7, 2007")
// and an empty line. Each entry is a heading, "At hh:mm:ss +zzzz - ", then
// the site's name and " (" decoded URL ")" for an entry about a site, and
// one text line of three blanks and the text. A heading is written only when
// it differs from the last one written to the open file, so entries made
// within one second about the same site share it. Every line ends in CR LF.
// Every entry is also passed to the debug log (EMsg::DebugMessage).
//
// Each entry is appended with one write of all its lines. The file stays
// open between entries; before each entry the date and size are tested: on
// a new day the day's file is opened and files older than
// _KLDClient_Log_Days days (".log" and ".bkg" whose names carry a valid
// date) are deleted; a file that has reached 131072 bytes is renamed to the
// day's backup name ("yyyymmdd.bkg") when there is none yet, and deleted
// when there is one, so a day keeps its first 131072 bytes and its last
// ones. The old files are also swept at the first entry of a run. The size
// is tested before an entry, so a file may pass the limit by one entry.
//
// Texts are written as given, except that passwords are hidden by the debug
// log's rules (EMsg::HideSecrets): the password of a URL's user information,
// Authorization credentials and anything after the proxy password setting's
// name, in the texts and in the site URL of a heading alike.
//
// Failures of the file layer (opening, renaming, deleting, writing) reach
// the caller of MakeEntry as its exceptions. An entry whose write stops
// short (a full disk, a quota, the file-size limit) is cut off the file
// again and its heading is not remembered, so the file holds whole entries
// only and the next entry starts on a line of its own, under its heading.
// Main thread only: nothing is locked.
#pragma once

#include <cstdint>

#include "FileHandle.h"
#include "FileLocation.h"
#include "Stringy.h"
#include "TimeObject.h"

class MessageLocation;
class Site;

class LogDate : public DateRecord {
public:
  // The local date today minus that many days.
  explicit LogDate(unsigned long daysBack = 0);
  LogDate(unsigned char day, Month month, unsigned long year);

  // Takes the date from the leading digits of the file's name (yyyymmdd)
  // and accepts it only for 1970 < year < 9999, month 1 to 12, day 1 to 31;
  // date is changed only when the result is true.
  static bool ConvertFileLocationToLogDate(const FileLocation& location, LogDate& date);

  // The day's file and its backup in the log folder.
  FileLocation PathLocation() const;
  FileLocation BackupPathLocation() const;
  // "March 7, 2007": the English month, the day without a leading zero, a
  // comma, a blank and the year; a month outside 1 to 12 has no name.
  Stringy PrettyName() const;
};

bool operator==(const LogDate& a, const LogDate& b);
inline bool operator!=(const LogDate& a, const LogDate& b) { return !(a == b); }

class Log {
public:
  Log() = delete;

  // An entry without a site; a null text is empty.
  static void MakeEntry(const char* text);
  // The two entries under a site are defined in the agent frame
  // (SiteLogEntries.cpp), which links the content store.
  // An entry under the site's name and decoded URL.
  static void MakeEntry(const Site& site, const char* text);
  // prefix + the message's name + " (remedon:" + id + ")" under the
  // message's site; only to the debug log when the message has no site, and
  // nowhere when its name begins with "Status Of Action".
  static void MakeEntry(const MessageLocation& message, const char* prefix);
  // The entry "Client shutdown (" reason ")", and the reason stored as
  // _KLDClient_LastShutdown_Reason, the latter also when the entry failed.
  static void ClientShutdown(const char* reason);
  // Closes the file when open; a failure to close is ignored. The next
  // entry opens it again.
  static void Close();

  // The size at which a day's file is rolled.
  static constexpr std::uint64_t cMaximumFileSize = 131072;

private:
  // Makes the file of today the open one, sweeping and rolling as needed.
  static void Open();
  static void Write(const char* siteName, const char* siteUrl, const Stringy& text);
  static void Write(const Stringy& text);
  // Deletes the dated files older than logDays days.
  static void CleanUp();

  static std::uint32_t logDays;
  static LogDate logDate;
  static FileWritingPath fwp;
  static Stringy lastAtLine;
  static bool firstOpen;

  friend struct LogTestAccess;
};
