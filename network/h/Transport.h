// The transport: fetch a URL into a file (or POST a file) through the request
// client and turn its result code into a TransportStatus.
//
// Transfers never throw: network failures, stops, unanswerable challenges and
// unexpected exceptions all become statuses. GetSuccess() holds only for a
// completed exchange with HTTP status 200; the status then also carries the
// HTTP status, as does any other completed exchange. The reply body is left
// in the destination file whatever the status. A reply file the disk had no
// room for gives code 22 with "No space left on device writing " and the
// destination's path, where other reply-file failures give the general
// failure with "winsock error -5". URLs in helper texts are shown
// without a password. A process-wide port-redirection tunnel can rewrite the
// URL of every Download made after it is set (written by one thread, read by
// any).
#pragma once

#include <cstdint>

#include "AuthenticationHandler.h"
#include "FileLocation.h"
#include "GetPostHttp.h"
#include "HeaderHandler.h"
#include "Stringy.h"
#include "TransportStatus.h"
#include "URL.h"

class DownloadSock {
public:
  // Both texts are borrowed; dataFile null makes the transfer a GET.
  DownloadSock(const char* url, const char* dataFile) : m_url(url), m_dataFile(dataFile) {}

  TransportStatus DoDownload(const FileLocation& destination, HeaderHandler& handler,
                             AuthenticationHandler& authentication, HttpProgressCallback progress,
                             HttpStatusTextCallback statusText, bool (*stop)());

  // The status for a result code of the request client (and -23 for an
  // exception during the transfer) and, for 0, the HTTP status.
  static TransportStatus MapResult(int result, int httpStatus, const char* url);

private:
  const char* m_url;
  const char* m_dataFile;
};

class Download {
public:
  explicit Download(const char* url);
  Download(const char* url, const char* dataFile);
  ~Download();
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;

  // Runs the transfer into destination; the int and the bool are not
  // consulted. Without a URL: code 2.
  TransportStatus DoDownload(const FileLocation& destination, int& unused, bool unusedFlag, HeaderHandler& handler,
                             AuthenticationHandler& authentication, HttpProgressCallback progress,
                             HttpStatusTextCallback statusText, bool (*stop)());

  // Both ports non-zero enable the rewrite of URLs on the source port to
  // "https://" on the destination port; a zero disables it.
  static void SetPortRedirectionTunnel(std::uint32_t sourcePort, std::uint32_t destinationPort);
  // The URL text after the tunnel's rewrite.
  static Stringy ApplyTunnel(const char* url);

  const Stringy& URLText() const { return m_url; }

private:
  Stringy m_url;
  Stringy m_dataFile;
  DownloadSock* m_sock = nullptr;
};

class Transport {
public:
  // GET of the URL's text with its fragment into destination. The int is
  // left as the caller set it. The callbacks may be null; stop is polled
  // every 10 ms and ends the transfer with code 4.
  static TransportStatus GetURL(const URL& url, const FileLocation& destination, int& unused, HeaderHandler& handler,
                                AuthenticationHandler& authentication, HttpProgressCallback progress,
                                HttpStatusTextCallback statusText, bool (*stop)());
  static TransportStatus GetURLDirectory(const URL& url, const FileLocation& destination, HeaderHandler& handler,
                                         bool (*stop)(), AuthenticationHandler& authentication);
};

// Records a certificate-file path for this layer; no transfer consults it.
void OverrideHttps(const char* path);

// The URL text as status texts show it: a password in its user information
// is left out ("http://user:secret@host/" shows as "http://user@host/").
Stringy URLForDisplay(const char* url);
