/*
 * Fetches a URL into a local file over HTTP and turns the outcome into a TransportStatus.
 * Transport::GetURL builds a Download, which may rewrite the URL for the port tunnel and gives it
 * to a DownloadSock; that one runs the GET or POST and passes the result code to MapResult. The
 * tunnel settings are process-wide and are read while a Download is being built, so they must be
 * set before then. URLs that go into status texts pass through URLForDisplay, which takes the
 * password out.
 */
#include "Transport.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

namespace {

std::atomic<bool> g_tunnelEnabled{false};
std::atomic<std::uint32_t> g_tunnelSource{0};
std::atomic<std::uint32_t> g_tunnelDestination{0};

std::mutex g_httpsMutex;
Stringy g_httpsPath;

}  // namespace

Stringy URLForDisplay(const char* url) {
  if (!url) return Stringy();
  const char* scheme = std::strstr(url, "://");
  if (!scheme) return Stringy(url);
  const char* authority = scheme + 3;
  const char* authorityEnd = authority + std::strcspn(authority, "/?#");
  const char* at = nullptr;
  for (const char* p = authority; p < authorityEnd; ++p)
    if (*p == '@') at = p;
  if (!at) return Stringy(url);
  const char* colon = static_cast<const char*>(std::memchr(authority, ':', static_cast<std::size_t>(at - authority)));
  if (!colon) return Stringy(url);
  Stringy shown(url, static_cast<unsigned long>(colon - url));
  shown += at;
  return shown;
}

TransportStatus DownloadSock::MapResult(int result, int httpStatus, const char* url) {
  char text[64];
  if (result == cHttpOk) {
    TransportStatus status;
    if (httpStatus == 200) {
      status = TransportStatus(TransportStatus::eSuccess, URLForDisplay(url).Text());
    } else {
      // This text grows with the URL and may need memory; if there is none, the fixed buffer is
      // used instead, with the status code but no URL.
      try {
        std::string formatted = "'" + std::string(URLForDisplay(url).Text()) + "' http failure code " +
                                std::to_string(httpStatus);
        status = TransportStatus(TransportStatus::eGeneralTransportFailure, formatted.c_str());
      } catch (const std::bad_alloc&) {
        std::snprintf(text, sizeof text, "http failure code %d", httpStatus);
        status = TransportStatus(TransportStatus::eGeneralTransportFailure, text);
      }
    }
    // Set for 200 as well as for failures, because TransportStatusCodeAsText looks at it to
    // recognise a 304.
    status.SetHttpStatus(httpStatus);
    return status;
  }
  if (result == cHttpNotHttp) return TransportStatus(TransportStatus::eInvalidURL, URLForDisplay(url).Text());
  if (result == cHttpBadURL) return TransportStatus(TransportStatus::eInvalidURL, "missing url");
  if (result == cHttpStopped) return TransportStatus(TransportStatus::eUserCanceled);
  std::snprintf(text, sizeof text, "winsock error %d", result);
  // A code outside this list is reported as eUnknownFailure13; -13 passes the test and -14 does
  // not.
  const bool general = result == -1 || (result <= -3 && result >= -13) || result == -21 || result == -101;
  return TransportStatus(general ? TransportStatus::eGeneralTransportFailure : TransportStatus::eUnknownFailure13,
                         text);
}

TransportStatus DownloadSock::DoDownload(const FileLocation& destination, HeaderHandler& handler,
                                         AuthenticationHandler& authentication, HttpProgressCallback progress,
                                         HttpStatusTextCallback statusText, bool (*stop)()) {
  int httpStatus = 0;
  int result;
  // An exception thrown by the transfer does not reach the caller: it becomes cHttpWorkerException
  // and is mapped like the other result codes.
  try {
    if (m_dataFile)
      result = PostHttpWithProgress(m_url, authentication, m_dataFile, destination.FullPathName(), handler,
                                    httpStatus, progress, statusText, stop);
    else
      result = GetHttpWithProgress(m_url, authentication, destination.FullPathName(), handler, httpStatus, progress,
                                   statusText, stop);
  } catch (...) {
    result = cHttpWorkerException;
  }
  // A full disk is named, with the file it could not write.
  if (result == cHttpReplyFile && handler.m_replyFileFull) {
    const std::string text = std::string("No space left on device writing ") + destination.FullPathName();
    return TransportStatus(TransportStatus::eLocalFile, text.c_str());
  }
  return MapResult(result, httpStatus, m_url);
}

// The tunnel is applied in the initialiser, before the body runs, so the DownloadSock gets the
// rewritten text and not the caller's. For a null url no DownloadSock is made, and DoDownload
// answers eInvalidURL.
Download::Download(const char* url) : m_url(ApplyTunnel(url)) {
  if (url) m_sock = new DownloadSock(m_url.Text(), nullptr);
}

Download::Download(const char* url, const char* dataFile) : m_url(ApplyTunnel(url)), m_dataFile(dataFile) {
  if (url) m_sock = new DownloadSock(m_url.Text(), dataFile ? m_dataFile.Text() : nullptr);
}

Download::~Download() { delete m_sock; }

TransportStatus Download::DoDownload(const FileLocation& destination, int&, bool, HeaderHandler& handler,
                                     AuthenticationHandler& authentication, HttpProgressCallback progress,
                                     HttpStatusTextCallback statusText, bool (*stop)()) {
  if (!m_sock) return TransportStatus(TransportStatus::eInvalidURL, URLForDisplay(m_url.Text()).Text());
  return m_sock->DoDownload(destination, handler, authentication, progress, statusText, stop);
}

// A zero for either port turns the tunnel off. The flag is lowered before the ports change and
// raised last, so a reader that sees it raised by this call also finds the ports stored before it.
void Download::SetPortRedirectionTunnel(std::uint32_t sourcePort, std::uint32_t destinationPort) {
  const bool enabled = sourcePort != 0 && destinationPort != 0;
  g_tunnelEnabled.store(false);
  g_tunnelSource.store(enabled ? sourcePort : 0);
  g_tunnelDestination.store(enabled ? destinationPort : 0);
  g_tunnelEnabled.store(enabled);
}

Stringy Download::ApplyTunnel(const char* url) {
  if (!url) return Stringy();
  const std::size_t length = std::strlen(url);
  if (!g_tunnelEnabled.load() || length < 9 || std::strncmp(url, "http://", 7) != 0) return Stringy(url);
  const char* p = url + 7;
  while (*p && *p != '/' && *p != ':') ++p;
  if (*p != ':') return Stringy(url);
  const char* digits = p + 1;
  const char* q = digits;
  std::uint64_t number = 0;
  // Once the number reaches 2^32 further digits are skipped, so the 64-bit value cannot wrap round
  // and match the 32-bit source port by accident.
  for (; *q >= '0' && *q <= '9'; ++q)
    if (number < 0x100000000ULL) number = number * 10 + static_cast<std::uint64_t>(*q - '0');
  if (!*digits || !*q) return Stringy(url);
  if (number != g_tunnelSource.load()) return Stringy(url);
  Stringy rewritten("https://");
  rewritten += Stringy(url + 7, static_cast<unsigned long>(digits - (url + 7)));
  rewritten += Stringy(static_cast<unsigned long>(g_tunnelDestination.load()));
  rewritten += q;
  return rewritten;
}

TransportStatus Transport::GetURL(const URL& url, const FileLocation& destination, int& unused,
                                  HeaderHandler& handler, AuthenticationHandler& authentication,
                                  HttpProgressCallback progress, HttpStatusTextCallback statusText,
                                  bool (*stop)()) {
  const ConstData bytes = url.TextWithFragment();
  Stringy text(bytes);
  // A NUL would cut the text short unseen; such a URL is refused whole.
  if (bytes.Length() != 0 && std::memchr(bytes.m_start, 0, bytes.Length()))
    return TransportStatus(TransportStatus::eInvalidURL, URLForDisplay(text.Text()).Text());
  Download download(text.Text());
  return download.DoDownload(destination, unused, false, handler, authentication, progress, statusText, stop);
}

TransportStatus Transport::GetURLDirectory(const URL& url, const FileLocation& destination, HeaderHandler& handler,
                                           bool (*stop)(), AuthenticationHandler& authentication) {
  int unused = 0;
  return GetURL(url, destination, unused, handler, authentication, nullptr, nullptr, stop);
}

void OverrideHttps(const char* path) {
  // Keeps two callers from assigning the shared text at the same time.
  std::lock_guard<std::mutex> hold(g_httpsMutex);
  g_httpsPath = path;
}
