/*
 * Sends a finished report file to a server and keeps an extra copy in a configured folder.
 * PostReport runs one transfer with a PostHeaderHandler, which adds the request headers and
 * afterwards holds the answer in m_value1; success takes both a good transport status and the
 * value 1 there. CarbonCopyReport works apart from the posting: it names the copy by the report
 * sequence number and leaves the file work to CopyIntoPlace.
 */
#include "ReportPost.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ControlManager.h"
#include "EMsg.h"
#include "FileLocation.h"
#include "FileUtilities.h"
#include "Log.h"
#include "OptionsManager.h"
#include "Transport.h"

namespace {

bool StopTest() { return ControlManager::The().GetStopRequest(); }

// Copies source to target through a fresh temporary name beside target;
// link() never replaces an existing target. Throws nothing.
void CopyIntoPlace(const FileLocation& source, const FileLocation& target) {
  // The temporary must share the target's folder, because link() cannot cross file systems.
  const std::string temporary = std::string(target.FullPathName()) + ".part";
  const int in = ::open(source.FullPathName(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  ::unlink(temporary.c_str());
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  bool ok = out >= 0;
  char chunk[65536];
  while (ok) {
    const ssize_t count = ::read(in, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      ok = count == 0;
      break;
    }
    // write() may take less than asked: of 65536 bytes it may accept 40000, and the next round
    // then offers the other 25536.
    for (ssize_t done = 0; ok && done < count;) {
      const ssize_t written = ::write(out, chunk + done, static_cast<std::size_t>(count - done));
      if (written < 0 && errno == EINTR) continue;
      ok = written > 0;
      if (ok) done += written;
    }
  }
  ::close(in);
  if (out >= 0) {
    // The data is flushed before the target name appears. close() stands first in its expression
    // so that it runs even when ok is already false.
    ok = ok && ::fsync(out) == 0;
    ok = ::close(out) == 0 && ok;
  }
  if (ok) (void)::link(temporary.c_str(), target.FullPathName());
  ::unlink(temporary.c_str());
}

}  // namespace

PostHeaderHandler::PostHeaderHandler()
    : TovicantHeaderHandler("Klonda KLDClient", "x-klonda-tovicant-status:"),
      m_contentType("application/x-klonda-tovicant-report") {}

void PostHeaderHandler::ProcessRequestHeader(Stringy& headers) {
  HeaderHandler::ProcessRequestHeader(headers);
  headers += "x-klonda-tovicant: 1\r\n";
  headers += "Pragma: no-cache\r\n";
  headers += "Cache-Control: no-cache\r\n";
  if (m_contentType.GetLength() != 0) {
    headers += "content-type:";
    headers += m_contentType;
    headers += "\r\n";
  }
}

bool PostReport(const char* url, const char* reportPath, AuthenticationHandler& authentication) {
  if (!url || !*url) return false;
  Download download(url, reportPath);
  PostHeaderHandler handler;
  // The answer is a header line; a body is dropped, and one past this ends
  // the transfer, so that an endless one cannot hold the loop.
  handler.m_bodyLimit = kLargestReportReply;
  int unused = 0;
  const TransportStatus status =
      download.DoDownload(FileLocation(), unused, false, handler, authentication, nullptr, nullptr, &StopTest);
  // atoi gives 0 for an empty or non-numeric value, so a missing answer counts as failure, and so
  // does 10.
  if (status.GetSuccess() && std::atoi(handler.m_value1.Text()) == 1) {
    Log::MakeEntry("Report posted successfully.");
    return true;
  }
  Log::MakeEntry((Stringy("Error posting report to: ") + url).Text());
  // The server's own answer goes ahead of the transport text, since a transfer can succeed while
  // the report is refused.
  if (handler.m_value1.GetLength() != 0) {
    EMsg::PostReportError(handler.m_value1.Text());
  } else {
    EMsg::PostReportError(status.GetText().Text());
  }
  return false;
}

// Pads to eight uppercase hex digits: sequence 26 gives 0000001A.txt, which is 12 characters plus
// the terminator.
std::string CarbonCopyName(std::uint32_t sequence) {
  char name[16];
  std::snprintf(name, sizeof name, "%08X.txt", static_cast<unsigned>(sequence));
  return name;
}

void CarbonCopyReport(const char* reportPath) {
  try {
    const Stringy folder = OptionsManager::The().GetCarbonCopyPath();
    if (folder.GetLength() == 0 || !reportPath || !*reportPath) return;
    const FileLocation folderLocation(folder.Text());
    FileUtilities::ForceDirectoryExistence(folderLocation);
    const std::string name = CarbonCopyName(OptionsManager::The().GetReportSequenceNumber());
    const FileLocation target(folderLocation, name.c_str());
    // Saves the copying when the name is taken; a target that appears after this check still
    // stays, because link() then fails.
    if (::access(target.FullPathName(), F_OK) == 0) return;
    CopyIntoPlace(FileLocation(reportPath), target);
  } catch (...) {
  }
}
