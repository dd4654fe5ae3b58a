// EMsg: the agent's debug log, one operation per kind of event, each with a
// fixed detail level.
//
// A line is appended to the debug file only when the configured detail is
// not 0 and at least the event's level, the file name is not empty, and the
// file is missing or smaller than the maximum size (so the line that crosses
// the limit is the last one; the file is never shortened or rolled). A line
// is the local date and time ("Sun, 04 Jan 2004 13:05:09 +0100"), ": ", the
// text and a LF. The text of an event is composed only after the level test.
//
// Any thread may write: each line is one open in append mode, the writes of
// the whole line (one, unless the system takes it in parts) and a close, one
// thread of the process at a time, so lines of concurrent writers never mix.
// A line the system will not take whole (a full disk, a quota, the file-size
// limit) is cut off the file again: the file holds only whole lines. No
// file stays open between lines. Nothing is ever reported to the caller and
// nothing throws: a file that cannot be opened or written loses the line.
//
// Secrets are kept out of the file. Before a line is written: the password
// of a URL's user information ("scheme://user:password@host") becomes
// "****"; so does the word after the scheme of an "Authorization:" or
// "Proxy-Authorization:" field; and everything after the name of the proxy
// password setting (_KLDClient_Comm_ProxyPass, in any letter case, and a
// quote right after it) is replaced by " ****", since a setting command or a
// settings dump would carry its value there.
//
// Numbers are written in decimal. In the evaluation texts a missing or empty
// site reads "<no site>" and a missing or empty file "<no file>"; any other
// null text reads as empty.
#pragma once

#include <cstdint>
#include <string>

class FileLocation;
class Stringy;
class URL;

class EMsg {
public:
  EMsg() = delete;

  // Re-reads "_KLDClient_EMsg_Detail"; when it is present and not 0, also
  // "_KLDClient_EMsg_MaxSize" and "_KLDClient_EMsg_File" (a name that does
  // not fit 1023 characters keeps the current one). Main thread.
  static void SetLogDetail();
  static std::uint32_t GetLogDetail();

  // Hides the secrets in the text as described above; the client log uses
  // the same rules for its lines.
  static void HideSecrets(std::string& text);

  // The operation's name alone.
  static void FailedToLoadDivadeVovo();         // 1
  static void UnexpectedEvaluationException();  // 1
  static void UnexpectedError();                // 1
  static void DiskFullError();                  // 1
  static void FilePermissionError();            // 1
  static void MissingRegistrationUrl();         // 1
  static void FormatError();                    // 2
  static void FileIOError();                    // 2
  static void MastheadLoadFailure();            // 2
  static void MastheadIncompatible();           // 2
  static void MastheadBadAssert();              // 2
  static void MastheadInvalidSignature();       // 2
  static void MastheadNotRelevant();            // 2
  static void ReplaceMastheadFailed();          // 2
  static void Pausing();                        // 3
  static void Resuming();                       // 3
  static void RegistrationFailed();             // 5

  // The operation's name, " (", the argument, ")". The URLs are not written.
  static void ErrorLoadingInspector(const char* path);                    // 1
  static void MessageLoadSiteFailed(const Stringy& site, const URL& url);  // 2
  static void FailedToLoadSite(const Stringy& site, const URL& url);       // 2
  static void MastheadNotRelevant(const Stringy& site, const URL& url);    // 2
  static void PostReportError(const char* text);                          // 5
  static void GatheringFromSite(const Stringy& site);                     // 9
  static void DebugMessage(const char* text);                             // 10
  static void VerboseMessage(const char* text);                           // 1000

  // Texts of their own.
  static void Starting();                                                   // 1
  static void MinimumSystemRequirements();                                  // 1
  static void HasRequiredPermissions();                                     // 1
  static void MissingEngine();                                              // 1
  static void IncompatibleEngine();                                         // 1
  static void StorageCreationError();                                       // 1
  static void IncompatibleInspector(const char* path);                      // 1
  static void SetStateRunning();                                            // 3
  static void RelaySelect(const char* text);                                // 4
  static void RelaySelect(const char* text, const char* detail);            // 4
  static void SiteSynchronization(const Stringy& site, const Stringy& result);  // 3
  static void DownloadSuccess(const char* url, const char* detail);         // 3
  static void DownloadError(const char* url, const char* detail);           // 3
  static void Unregistered();                                               // 5
  static void EvaluationUnSideLinedFile(const FileLocation& file);          // 5, the file's name
  static void EvaluationSideLinedFile(const FileLocation& file);            // 5, the full path
  static void DebugMessage(const char* text, const char* detail);           // 10
  static void DebugMessage(const char* text, const FileLocation& file);     // 10
  static void NewCommandArrived(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2,
                                bool used);                                 // 10
  static void NewCommandUsed(std::uint32_t command, std::uint32_t argument1, std::uint32_t argument2);  // 10
  static void ActionDebugMessage(std::uint32_t action, const char* text);   // 10
  static void NewDivadeVovoVersion(std::uint32_t version);                  // 10
  static void EvaluationSuspend(const char* site, const char* file, std::uint32_t offset);  // 20
  static void EvaluationResumeSkipSite(const char* site);                   // 20
  static void EvaluationResumeSkipFile(const char* file);                   // 20
  static void EvaluationResumeNoSite();                                     // 20
  static void EvaluationResumeNoFile();                                     // 20
  static void EvaluationResumeAtSite(const char* site);                     // 20
  static void EvaluationResumeAtFile(const char* file);                     // 20
  static void EvaluationResumeSiteNotMarked(const char* site);              // 20
  static void EvaluationResumeAtOffset(std::uint32_t offset);               // 20
  static void ResetResumeState();                                           // 20
  static void ConnectionEvent();                                            // 100
  // file + " (" + time + ")"; nothing when either is null.
  static void EvaluationFileTime(const char* file, const char* time);       // 2000
};
