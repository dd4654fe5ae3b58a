// The directory exchange against the test relay, with signed lists made by
// the openssl command line in the test PKI once the relay's port is known:
// the request's header lines byte for byte, the query, the choice between
// the stored and the new list, and the codes of refused lists.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "AuthenticationHandler.h"
#include "CertificateTestPKI.h"
#include "ContentFileFixture.h"
#include "ControlAction.h"
#include "Exceptions.h"
#include "FileErrors.h"
#include "Gather.h"
#include "GatherManager.h"
#include "GatherProtocol.h"
#include "SignedTestFiles.h"
#include "SiteDataFixture.h"
#include "StoragePath.h"
#include "TestRelay.h"
#include "X509RevocationStore.h"
#include "AutoX509Stack.h"
#include "TestSupport.h"

namespace {

using certtest::PKI;

const char cAgent[] = "Klonda KLDClient";

std::string Masthead(const std::string& signer = "hashowner") {
  return certtest::SignFile(
      "gp-masthead-" + signer,
      "x-remedon-site-gather-url: http://RELAY.example.test:52311/cgi-bin/actionsite\r\n"
      "x-remedon-site-name: actionsite\r\norganization: Action Org\r\n"
      "content-type: multipart/related; type=\"application/x-remedon-site-masthead\"; boundary=\"B\"\r\n"
      "\r\n--B\r\n\r\nbody\r\n--B--\r\n",
      signer, "actionreg.pem");
}

class GatherProtocolTest : public testing::Test {
protected:
  void SetUp() override {
    m_directory = m_work.File("directory");
    testsupport::WriteFile(m_directory, "");
    m_relay = std::make_unique<testsupport::TestRelay>(
        m_work.Path(), "relay", "127.0.0.1",
        testsupport::RelayRules(
            {testsupport::RelayRule("/cgi-bin/site", 200, {"x-klonda-directory-server-date: Tue, 14 Nov 2023 22:13:20 GMT"},
                                    "", "\"file\": " + testsupport::JsonText(m_directory)),
             testsupport::RelayRule("/cgi-bin/local", 200,
                                    {"x-klonda-directory-server-date: Tue, 14 Nov 2023 22:13:20 GMT",
                                     "X-KLD-HTTP-Local-Addr: /Upper/"},
                                    "", "\"file\": " + testsupport::JsonText(m_directory)),
             testsupport::RelayRule("/cgi-bin/baddate", 200, {"x-klonda-directory-server-date: not a date"}, "",
                                    "\"file\": " + testsupport::JsonText(m_directory)),
             testsupport::RelayRule("/cgi-bin/nodate", 200, {}, "", "\"file\": " + testsupport::JsonText(m_directory)),
             testsupport::RelayRule("/Upper/", 200, {}, "", "\"root\": " + testsupport::JsonText(m_work.File("flat"))),
             testsupport::RelayRule("/files/", 200, {}, "", "\"root\": " + testsupport::JsonText(m_work.File("tree")))}));
    ASSERT_TRUE(m_relay->Ok());
    m_masthead = Masthead();
    Gather::hooks.randomNumber = [](const Site&) -> std::uint32_t { return 0x0badf00d; };
  }
  void TearDown() override { Gather::hooks = GatherHooks(); }

  // Writes version n's files under tree/vN and its list, signed by signer
  // (empty: unsigned), as the directory the relay serves.
  void Serve(int n, const std::string& signer = "hashowner", const std::string& chain = "actionreg.pem") {
    const std::string text = testsupport::RunPython(
        "import sys\nsys.path.insert(0, '" KLD_SITES_SUPPORT_DIR "')\nfrom sitegen import *\nimport os, email.utils\n"
        "n = " + std::to_string(n) + "\nbase = '" + m_relay->Url("/files") + "'\nroot = '" + m_work.File("tree") +
        "'\n"
        "d = os.path.join(root, 'v%d' % n)\nos.makedirs(d, exist_ok=True)\nparts = []\n"
        "for i in range(1, n + 1):\n"
        "    b = b'content %d.%d\\n' % (n, i)\n"
        "    open(os.path.join(d, 'f%d' % i), 'wb').write(b)\n"
        "    os.utime(os.path.join(d, 'f%d' % i), (1700000000 + n, 1700000000 + n))\n"
        "    parts.append(entry('%s/v%d/f%d' % (base, n, i), 'f%d' % i, email.utils.formatdate(1700000000 + n, usegmt=True), len(b), sha1(b)))\n"
        "sys.stdout.buffer.write(file_list(parts, [('Version', str(n))]))\n");
    if (signer.empty()) {
      testsupport::WriteFile(m_directory, text);
    } else {
      testsupport::WriteFile(m_directory, testsupport::ReadFile(certtest::SignFile("gp-list", text, signer, chain)));
    }
  }
  TransportStatus Sync(bool brokenUrls = false, const std::string& query = "", const char* path = "/cgi-bin/site") {
    Gather gather(m_site.Get());
    return gather.SyncSite(nullptr, cAgent, nullptr, FileLocation(m_masthead.c_str()),
                           (m_relay->Url(path) + query).c_str(), brokenUrls, m_auth);
  }
  std::string Differences(int n) {
    return testsupport::RunCommand("diff -r -x '__*' '" + std::string(m_site.Get().GetFolder().FullPathName()) + "' '" +
                                   m_work.File("tree/v" + std::to_string(n)) + "' 2>&1")
        .out;
  }
  // The directory lines of the last directory request, from the agent's
  // User-Agent line to the blank line.
  std::string LastDirectoryLines() {
    const std::vector<std::string> targets = m_relay->Requests();
    for (std::size_t n = targets.size(); n > 0; --n) {
      if (targets[n - 1].find("/cgi-bin/site") == std::string::npos) continue;
      const std::string raw = m_relay->RawRequest(n);
      const std::size_t from = raw.find("User-Agent:");
      return raw.substr(from, raw.find("\r\n\r\n") + 2 - from);
    }
    return "";
  }
  std::string LastDirectoryTarget() {
    const std::vector<std::string> targets = m_relay->Requests();
    for (std::size_t n = targets.size(); n > 0; --n)
      if (targets[n - 1].find("/cgi-bin/site") != std::string::npos) return targets[n - 1];
    return "";
  }
  // The client log's line for a synchronisation that ended so.
  std::string SyncText(const TransportStatus& status) {
    return GatherManager::SiteSynchronizationText(m_site.Get(), status, "u").Text();
  }
  bool StoredListExists() {
    FileItem item;
    return item.TryToGet(StoragePath::SiteFileList(m_site.Get().GetLocalFolder()));
  }

  sitetest::Storage m_storage;
  testsupport::TempDir m_work;
  sitestest::TestSite m_site{"protocol", "http://relay.example/protocol"};
  std::unique_ptr<testsupport::TestRelay> m_relay;
  std::string m_directory;
  std::string m_masthead;
  AuthenticationHandler m_auth;
};

const std::string cBase = "User-Agent: (Klonda KLDClient 6.0.29.06)\r\n"
                          "x_klonda_directory: signed\r\nPragma: no-cache\r\nCache-Control: no-cache\r\n";

TEST_F(GatherProtocolTest, VersionsAndTheStoredList) {
  // Nothing held: no version, no date.
  m_site.Get().SetVersion(0xFFFFFFFF);
  Serve(1);
  TransportStatus status = Sync();
  ASSERT_TRUE(status.GetSuccess()) << status.GetText().Text();
  EXPECT_EQ(LastDirectoryLines(), cBase);
  EXPECT_EQ(Differences(1), "");
  EXPECT_EQ(m_site.Get().GetVersion(), 1u);
  EXPECT_TRUE(StoredListExists());
  EXPECT_EQ(m_site.Get().GetLastCounted().Microseconds(), 1700000000LL * 1000000);

  // Version 1 held on a valid stored list: claimed; an empty reply fetches
  // nothing and keeps the stored list.
  testsupport::WriteFile(m_directory, "");
  const std::size_t before = m_relay->Requests().size();
  status = Sync();
  ASSERT_TRUE(status.GetSuccess()) << status.GetText().Text();
  EXPECT_EQ(LastDirectoryLines(), cBase + "x_klonda_client_site_version: 1\r\n"
                                          "x_klonda_last_server_date: Tue, 14 Nov 2023 22:13:20\r\n"
                                          "x_klonda_client_valid: true\r\n");
  EXPECT_EQ(m_relay->Requests().size(), before + 1);
  EXPECT_EQ(m_site.Get().GetVersion(), 1u);
  EXPECT_EQ(Differences(1), "");

  // The same claim answered with a full list of version 2.
  Serve(2);
  ASSERT_TRUE(Sync().GetSuccess());
  EXPECT_EQ(m_site.Get().GetVersion(), 2u);
  EXPECT_EQ(Differences(2), "");

  // A list one version old: code 16, the site stays.
  Serve(1);
  EXPECT_EQ(Sync().GetCode(), TransportStatus::eOldFileList);
  EXPECT_EQ(m_site.Get().GetVersion(), 2u);
  EXPECT_EQ(Differences(2), "");

  // Two versions old is taken as it comes.
  Serve(4);
  ASSERT_TRUE(Sync().GetSuccess());
  Serve(2);
  const TransportStatus older = Sync();
  ASSERT_TRUE(older.GetSuccess()) << older.GetText().Text();
  EXPECT_EQ(m_site.Get().GetVersion(), 2u);
  EXPECT_EQ(Differences(2), "");
}

// The server date: one that is not a date refuses the reply and changes
// nothing; none at all forgets the last one, so that the next request
// claims nothing.
TEST_F(GatherProtocolTest, TheServerDateOfTheReply) {
  Serve(1);
  ASSERT_TRUE(Sync().GetSuccess());
  const std::int64_t counted = 1700000000LL * 1000000;
  ASSERT_EQ(m_site.Get().GetLastCounted().Microseconds(), counted);

  Serve(2);
  const TransportStatus refused = Sync(false, "", "/cgi-bin/baddate");
  EXPECT_EQ(refused.GetCode(), TransportStatus::eObjectNotFound);
  EXPECT_STREQ(refused.TransportStatusHelperText().Text(), "Missing or incorrectly formatted server date.");
  EXPECT_EQ(m_site.Get().GetVersion(), 1u);
  EXPECT_EQ(m_site.Get().GetLastCounted().Microseconds(), counted);
  EXPECT_EQ(Differences(1), "");

  ASSERT_TRUE(Sync(false, "", "/cgi-bin/nodate").GetSuccess());
  EXPECT_EQ(m_site.Get().GetVersion(), 2u);
  EXPECT_EQ(m_site.Get().GetLastCounted().Microseconds(), 0);
  ASSERT_TRUE(StoredListExists());
  testsupport::WriteFile(m_directory, "not a list");  // so that nothing replaces the stored list
  Sync();
  EXPECT_EQ(LastDirectoryLines(), cBase + "x_klonda_client_site_version: 2\r\nx_klonda_last_server_date: <unknown>\r\n");
  EXPECT_FALSE(StoredListExists());
}

// Exceptions that leave a synchronisation: file and format errors are code
// 15, the interruptions of a stop or a command go on, the rest is code 3.
TEST(DispatchErrorsTest, GatherSortsTheExceptionInFlight) {
  struct Row {
    const char* name;
    void (*raise)();
    int code;  // -1: passed on
  } rows[] = {
      {"file error", [] { throw FileNotFoundError(); }, TransportStatus::eSynchronizationFile},
      {"format error", [] { throw FormatError(); }, TransportStatus::eSynchronizationFile},
      {"deferred action", [] { throw DeferredAction(); }, -1},
      {"control action", [] { throw ControlAction(10); }, -1},
      {"other debuggable", [] { throw InspectorInterruption(); }, TransportStatus::eUndefinedError},
      {"standard", [] { throw std::runtime_error("x"); }, TransportStatus::eUndefinedError},
      {"anything", [] { throw 7; }, TransportStatus::eUndefinedError},
  };
  for (const Row& row : rows) {
    int code = -2;
    try {
      try {
        row.raise();
      } catch (...) {
        code = DispatchErrors::Gather().GetCode();
      }
    } catch (const DeferredAction&) {
      code = -1;
    }
    EXPECT_EQ(code, row.code) << row.name;
  }
}

TEST_F(GatherProtocolTest, RequestHeadersForEachVersion) {
  struct Row {
    std::uint32_t version;
    std::int64_t lastCounted;
    std::string lines;
  } rows[] = {
      {0xFFFFFFFF, 0, ""},
      {0, 0, "x_klonda_client_site_version: 0\r\n"},
      {7, 0, "x_klonda_client_site_version: 7\r\nx_klonda_last_server_date: <unknown>\r\n"},
      {0xFFFFFFFE, 0, "x_klonda_client_site_version: 4294967294\r\nx_klonda_last_server_date: <transition>\r\n"},
      {5, 1073211903LL * 1000000, "x_klonda_client_site_version: 5\r\nx_klonda_last_server_date: Sun, 04 Jan 2004 10:25:03\r\n"},
  };
  testsupport::WriteFile(StoragePath::SiteFileList(m_site.Get().GetLocalFolder()).FullPathName(), "stale");
  for (const Row& row : rows) {
    m_site.Get().SetVersion(row.version);
    m_site.Get().SetLastCounted(Instant(row.lastCounted));
    m_site.Get().SetRequiredVersion(row.version == 5 ? 3 : 0);
    testsupport::WriteFile(m_directory, "not a list");  // the stored list stays as it is
    Sync();
    std::string expected = cBase + row.lines;
    if (row.version == 5) expected.insert(expected.find("x_klonda_last"), "x_klonda_client_site_required_version: 3\r\n");
    EXPECT_EQ(LastDirectoryLines(), expected) << row.version;
    if (row.version == 7) {
      EXPECT_FALSE(StoredListExists()) << "<unknown> drops the stored list";
    }
  }
}

TEST_F(GatherProtocolTest, TheQuery) {
  Serve(1);
  const std::regex plain("/cgi-bin/site\\?Time=[0-9]{2}[A-Z][a-z]{2}[0-9:]{8}&rand=0badf00d");
  const std::regex withQuery("/cgi-bin/site\\?a=b&Time=[0-9]{2}[A-Z][a-z]{2}[0-9:]{8}&rand=0badf00d");
  const std::regex broken("/cgi-bin/site\\?Time=[0-9]{2}[A-Z][a-z]{2}[0-9:]{8}\\?rand=0badf00d");
  Sync();
  EXPECT_TRUE(std::regex_match(LastDirectoryTarget(), plain)) << LastDirectoryTarget();
  Sync(false, "?a=b");
  EXPECT_TRUE(std::regex_match(LastDirectoryTarget(), withQuery)) << LastDirectoryTarget();
  Sync(true);
  EXPECT_TRUE(std::regex_match(LastDirectoryTarget(), broken)) << LastDirectoryTarget();
  // The clock seam: 4 January, 10:25:03 local time.
  Gather::hooks.now = [] {
    std::tm local{};
    local.tm_year = 2004 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 4;
    local.tm_hour = 10;
    local.tm_min = 25;
    local.tm_sec = 3;
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local)) * 1000000;
  };
  EXPECT_EQ(std::string(GetRandomQuery(m_site.Get(), false)), "Time=04Jan10:25:03&rand=0badf00d");
  EXPECT_EQ(std::string(GetRandomQuery(m_site.Get(), true)), "?Time=04Jan10:25:03?rand=0badf00d");
}

// "x-kld-http-local-addr:" names one folder that holds the files: each is
// fetched from it by the last component of its URL. The header's name is
// matched in any case, and its path keeps the relay's capitals.
TEST_F(GatherProtocolTest, TheLocalAddressNamesTheFolderOfTheFiles) {
  Serve(3);
  testsupport::RunCommand("mkdir -p '" + m_work.File("flat") + "' && cp -p '" + m_work.File("tree/v3") + "'/* '" +
                          m_work.File("flat") + "'");
  const std::size_t before = m_relay->Requests().size();
  const TransportStatus status = Sync(false, "", "/cgi-bin/local");
  ASSERT_TRUE(status.GetSuccess()) << status.GetText().Text();
  EXPECT_EQ(Differences(3), "");
  const std::vector<std::string> all = m_relay->Requests();
  const std::vector<std::string> files(all.begin() + static_cast<long>(before) + 1, all.end());
  EXPECT_EQ(files, (std::vector<std::string>{"/Upper/f1", "/Upper/f2", "/Upper/f3"}));
  EXPECT_EQ(m_site.Get().GetVersion(), 3u);
}

TEST_F(GatherProtocolTest, RefusedListsLeaveTheLastGoodVersion) {
  Serve(1);
  ASSERT_TRUE(Sync().GetSuccess());
  struct Row {
    const char* name;
    std::string signer;
    std::string chain;
    TransportStatus::TransportStatusCode code;
  } rows[] = {
      {"unsigned", "", "", TransportStatus::eNotAuthentic},
      {"another owner", "otherowner", "actionreg.pem", TransportStatus::eNotAuthentic},
  };
  for (const Row& row : rows) {
    Serve(2, row.signer, row.chain);
    const TransportStatus status = Sync();
    EXPECT_EQ(status.GetCode(), row.code) << row.name;
    EXPECT_EQ(SyncText(status).rfind("FAILED to Synchronize - Klonda could not verify the authenticity of the site content.", 0),
              0u)
        << row.name << ": " << SyncText(status);
    EXPECT_EQ(m_site.Get().GetVersion(), 1u) << row.name;
    EXPECT_EQ(Differences(1), "") << row.name;
  }
  // Not a list at all.
  testsupport::WriteFile(m_directory, "garbage");
  EXPECT_EQ(Sync().GetCode(), TransportStatus::eObjectNotComplete);
  EXPECT_EQ(Differences(1), "");
}

// A list signed by an owner whose registrar's revocation list names it.
TEST_F(GatherProtocolTest, ARevokedSignerLeavesTheLastGoodVersion) {
  m_masthead = Masthead("revokedlistowner");
  Serve(1, "revokedlistowner");
  ASSERT_TRUE(Sync().GetSuccess());
  AutoX509Stack issuers = CreateX509Stack();
  AutoX509 registrar = PKI::The().Certificate("actionreg");
  PushX509(issuers, registrar);
  X509RevocationStore::The().Add(PKI::The().CRL("crlActionReg"), issuers);
  Serve(2, "revokedlistowner");
  // The masthead is the revoked owner's too: the refusal is the revocation,
  // at every try.
  const TransportStatus status = Sync();
  const TransportStatus retry = Sync();
  X509RevocationStore::The().Clear();  // the store is the process's
  EXPECT_EQ(status.GetCode(), TransportStatus::eSignerRevoked) << status.GetText().Text();
  EXPECT_EQ(retry.GetCode(), TransportStatus::eSignerRevoked) << retry.GetText().Text();
  EXPECT_EQ(m_site.Get().GetVersion(), 1u);
  EXPECT_EQ(Differences(1), "");
  // Unrevoked again, the same list passes.
  ASSERT_TRUE(Sync().GetSuccess());
  EXPECT_EQ(Differences(2), "");
}

}  // namespace

namespace {

// A list signed by an administrator below the site's owner, whom the owner's
// revocation list names while the owner itself stays valid: the list is
// refused as revoked, not as unauthorised.
TEST_F(GatherProtocolTest, ARevokedAdministratorsListIsRefusedAsRevoked) {
  Serve(1, "hashadmin", "hashadmin-chain.pem");
  ASSERT_TRUE(Sync().GetSuccess());
  AutoX509Stack issuers = CreateX509Stack();
  AutoX509 owner = PKI::The().Certificate("hashowner");
  PushX509(issuers, owner);
  X509RevocationStore::The().Add(PKI::The().CRL("crlHashOwner"), issuers);
  Serve(2, "hashadmin", "hashadmin-chain.pem");
  const TransportStatus revoked = Sync();
  EXPECT_EQ(revoked.GetCode(), TransportStatus::eSignerRevoked) << revoked.GetText().Text();
  EXPECT_EQ(SyncText(revoked).rfind("FAILED to Synchronize - The signer's credentials have been revoked.", 0), 0u)
      << SyncText(revoked);
  EXPECT_EQ(m_site.Get().GetVersion(), 1u);
  EXPECT_EQ(Differences(1), "");
  // The owner's own list still passes while its administrator is revoked.
  Serve(3);
  const TransportStatus owners = Sync();
  X509RevocationStore::The().Clear();  // the store is the process's
  ASSERT_TRUE(owners.GetSuccess()) << owners.GetText().Text();
  EXPECT_EQ(m_site.Get().GetVersion(), 3u);
  EXPECT_EQ(Differences(3), "");
}

}  // namespace
