#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Transport.h"
#include "TransportStatus.h"

namespace {

TEST(TransportStatus, EveryCodeHasItsText) {
  const std::vector<std::pair<std::uint32_t, const char*>> table = {
      {0, "Success."},
      {1, "Unexpected remote directory listing error."},
      {2, "Invalid URL."},
      {3, "Undefined error condition."},
      {4, "User interupted process."},
      {5, "Expected a directory listing. The 'location' in the masthead may be a web site."},
      {6, "Unable to copy file from directory site."},
      {7, "Unable to create the site."},
      {8, "Server is not available, try again later."},
      {9, "Server reports that authentication failed."},
      {10, "Server reports that the location does not exist."},
      {11, "Transport reports unknown failure"},
      {12, "Transport reports unknown failure"},
      {13, "Transport reports unknown failure"},
      {14, "Local directory creation error."},
      {15, "Unable to delete or move file during site synchronization."},
      {16, "Server returning old data, try again later."},
      {17, "Content checksum error."},
      {18, "Klonda could not verify the authenticity of the site content."},
      {19, "The signer's credentials have been revoked."},
      {20, "Active action prevents gather."},
      {21, "Action parsing error."},
      {22, "Unable to open/write/read local file."},
      {23, "General transport failure."},
      {24, "Site data corrupted."},
      {25, "Unknown Error Condition"},
      {0xFFFFFFFF, "Unknown Error Condition"},
  };
  for (const auto& row : table) {
    TransportStatus status(static_cast<TransportStatus::TransportStatusCode>(row.first));
    EXPECT_STREQ(status.TransportStatusCodeAsText(), row.second) << row.first;
    EXPECT_STREQ(status.GetText().Text(), row.second) << row.first;
    EXPECT_EQ(status.GetSuccess(), row.first == 0);
    EXPECT_EQ(status.GetUserCanceled(), row.first == 4);
    EXPECT_EQ(status.Recoverable(), row.first == 0 || row.first == 10 || row.first == 17) << row.first;
  }
}

TEST(TransportStatus, ConstructorsAndFactories) {
  EXPECT_EQ(TransportStatus().GetCode(), TransportStatus::eUndefinedError);
  EXPECT_STREQ(TransportStatus().GetText().Text(), "Undefined error condition.");
  TransportStatus file(TransportStatus::eLocalFile, FileLocation("/var/x/file"));
  EXPECT_STREQ(file.GetText().Text(), "Unable to open/write/read local file.\r\n/var/x/file");
  EXPECT_EQ(TransportStatus::ObjectNotComplete("a").GetCode(), 1u);
  EXPECT_EQ(TransportStatus::ObjectNotFound("b").GetCode(), 10u);
  EXPECT_EQ(TransportStatus::CreateSiteFailed("c").GetCode(), 7u);
  EXPECT_EQ(TransportStatus::OldFileList("d").GetCode(), 16u);
  EXPECT_STREQ(TransportStatus::OldFileList("d").TransportStatusHelperText().Text(), "d");
  EXPECT_EQ(TransportStatus::Success().GetCode(), 0u);
  EXPECT_EQ(TransportStatus::UserCanceled().GetCode(), 4u);
  TransportStatus copy = TransportStatus::CopyFailed(FileLocation("/a"), FileLocation("/b"));
  EXPECT_STREQ(copy.GetText().Text(), "Unable to copy file from directory site.\r\nCopying from /a to /b");
  EXPECT_FALSE(copy.HasHttpStatus());
  TransportStatus cached(TransportStatus::eGeneralTransportFailure, "x");
  cached.SetHttpStatus(304);
  TransportStatus assigned;
  assigned = cached;
  EXPECT_STREQ(assigned.GetText().Text(), "HTTP 304 Error (Cache prevents delivery of new data)\r\nx");
  EXPECT_EQ(assigned.HttpStatus(), 304);
}

// Every result code of the request client, as the transport reports it.
TEST(TransportStatus, ResultCodesMapToStatuses) {
  struct Row {
    int result;
    int http;
    std::uint32_t code;
    const char* helper;
  };
  const char* url = "http://relay:52311/cgi-bin/x";
  const std::vector<Row> rows = {
      {0, 200, 0, "http://relay:52311/cgi-bin/x"},
      {0, 304, 23, "'http://relay:52311/cgi-bin/x' http failure code 304"},
      {0, 404, 23, "'http://relay:52311/cgi-bin/x' http failure code 404"},
      {0, 500, 23, "'http://relay:52311/cgi-bin/x' http failure code 500"},
      {-1, 0, 23, "winsock error -1"},
      {-2, 0, 2, "http://relay:52311/cgi-bin/x"},
      {-3, 0, 23, "winsock error -3"},
      {-4, 0, 23, "winsock error -4"},
      {-5, 0, 23, "winsock error -5"},
      {-6, 0, 23, "winsock error -6"},
      {-7, 0, 23, "winsock error -7"},
      {-8, 0, 23, "winsock error -8"},
      {-9, 0, 23, "winsock error -9"},
      {-10, 0, 23, "winsock error -10"},
      {-11, 0, 23, "winsock error -11"},
      {-12, 0, 23, "winsock error -12"},
      {-13, 0, 23, "winsock error -13"},
      {-20, 0, 2, "missing url"},
      {-21, 0, 23, "winsock error -21"},
      {-22, 0, 13, "winsock error -22"},
      {-23, 0, 13, "winsock error -23"},
      {-25, 0, 13, "winsock error -25"},
      {-100, 0, 4, ""},
      {-101, 0, 23, "winsock error -101"},
      {-14, 0, 13, "winsock error -14"},
      {7, 0, 13, "winsock error 7"},
  };
  for (const Row& row : rows) {
    TransportStatus status = DownloadSock::MapResult(row.result, row.http, url);
    EXPECT_EQ(status.GetCode(), row.code) << row.result;
    EXPECT_STREQ(status.TransportStatusHelperText().Text(), row.helper) << row.result;
    EXPECT_EQ(status.HasHttpStatus(), row.result == 0) << row.result;
  }
  EXPECT_STREQ(DownloadSock::MapResult(-100, 0, url).GetText().Text(), "User interupted process.");
}

TEST(TransportStatus, PasswordsInURLsAreNotShown) {
  const char* url = "http://agent:S3cret-pw@relay:52311/cgi-bin/x?y=1";
  for (int result : {0, -2}) {
    for (int http : {200, 404}) {
      const Stringy text = DownloadSock::MapResult(result, http, url).GetText();
      EXPECT_EQ(std::string(text.Text()).find("S3cret-pw"), std::string::npos) << text.Text();
      EXPECT_NE(std::string(text.Text()).find("http://agent@relay:52311/cgi-bin/x?y=1"), std::string::npos);
    }
  }
  EXPECT_STREQ(URLForDisplay("http://u@h/a:b@c").Text(), "http://u@h/a:b@c");
  EXPECT_STREQ(URLForDisplay("http://h:80/p").Text(), "http://h:80/p");
  EXPECT_STREQ(URLForDisplay("http://u:p@h:80/p").Text(), "http://u@h:80/p");
}

TEST(Download, PortRedirectionTunnel) {
  struct Row {
    const char* url;
    const char* rewritten;
  };
  Download::SetPortRedirectionTunnel(81, 443);
  const std::vector<Row> rows = {
      {"http://relay:81/cgi-bin/x", "https://relay:443/cgi-bin/x"},
      {"http://relay:81?q", "https://relay:443?q"},
      {"http://relay:80/cgi-bin/x", "http://relay:80/cgi-bin/x"},
      {"http://relay/cgi-bin/x", "http://relay/cgi-bin/x"},
      {"http://relay/a:81/x", "http://relay/a:81/x"},
      {"http://relay:81", "http://relay:81"},
      {"http://relay:", "http://relay:"},
      {"http://r:810/x", "http://r:810/x"},
      {"HTTP://relay:81/x", "HTTP://relay:81/x"},
      {"http://a", "http://a"},
  };
  for (const Row& row : rows) EXPECT_STREQ(Download::ApplyTunnel(row.url).Text(), row.rewritten) << row.url;

  // A rewritten URL is not plain HTTP: code 2 with the rewritten URL, no
  // connection tried.
  AuthenticationHandler authentication;
  HeaderHandler handler("Klonda KLDClient");
  int unused = 7;
  Download download("http://127.0.0.1:81/x");
  const TransportStatus status =
      download.DoDownload(FileLocation("/nonexistent/x"), unused, false, handler, authentication, nullptr, nullptr, nullptr);
  EXPECT_EQ(status.GetCode(), TransportStatus::eInvalidURL);
  EXPECT_STREQ(status.TransportStatusHelperText().Text(), "https://127.0.0.1:443/x");
  EXPECT_EQ(unused, 7);

  Download::SetPortRedirectionTunnel(81, 0);
  EXPECT_STREQ(Download::ApplyTunnel("http://relay:81/x").Text(), "http://relay:81/x");
}

TEST(Transport, RefusesURLsItCannotSend) {
  AuthenticationHandler authentication;
  HeaderHandler handler("Klonda KLDClient");
  int unused = 0;
  struct Row {
    std::string url;
    std::uint32_t code;
  };
  const std::vector<Row> rows = {
      {"https://relay/x", 2}, {"", 2}, {"ftp://relay/x", 2},
      {"http://relay/x\r\nX-Injected: 1", 2}, {"http://relay\n.example/x", 2},
      {std::string("http://relay/a\0b", 16), 2},
      {"http://relay/" + std::string(4000, 'p'), 2},
  };
  for (const Row& row : rows) {
    URL url{ConstData(row.url)};
    const TransportStatus status = Transport::GetURL(url, FileLocation("/nonexistent/x"), unused, handler,
                                                     authentication, nullptr, nullptr, nullptr);
    EXPECT_EQ(status.GetCode(), row.code) << row.url;
  }
}

}  // namespace
