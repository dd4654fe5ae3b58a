// The URLs built from the action site, the relay selection outcome and the
// server paths, checked part by part by python's urllib.parse.urlsplit.
#include <string>
#include <vector>

#include "OptionsFixture.h"
#include "URL.h"
#include "URLInfo.h"

namespace {

using optionstest::StoredSetting;
using optionstest::StoreSetting;

// The site's own query holds "&" and "%20", so a builder that encoded, decoded or cut the site URL
// would give a different query. Its host differs from the action site, relay and mirror hosts, so
// the host in a result tells which source the builder used.
const char* const kSite = "http://sites.example.com:52311/cgi-bin/rovuvever/actionsite.fxf?x=1&y=a%20b";

// Build turns each outcome into one SetConfiguration call on the options, so a new outcome needs a
// new case there as well.
enum class Outcome { Root, LocalRelay, Relay, Main, DownloadsOnly };
enum class Builder {
  Registration,
  BuildRegistration,
  BuildReport,
  Gather,
  GatherNoMirror,
  UploadParent,
  LocalDownload,
  AutomaticPrimaryRelay,  // the primary download relay automatic selection stores
};

// One line of the URL table. The members down to builder are what Build reads, and the rest is
// only compared with python's answer, so tests that copy a row and change its inputs can leave the
// expected parts stale. host must be in lower case, because urlsplit's hostname is lower-cased.
struct UrlRow {
  const char* label;
  const char* actionSite;
  Outcome outcome;
  const char* relay;         // relay selection's address and port
  const char* controlServer; // null: none
  const char* mirrorGather;  // the masthead's mirror gather URL
  Builder builder;
  // What urlsplit must give; port "" for none.
  const char* scheme;
  const char* host;
  const char* port;
  const char* path;
  const char* query;
};

const char* const kAction = "http://action.example.com:52311/cgi-bin/rovuvever/actionsite.fxf";
// Mixed case and no port on purpose: the rows that use it expect "action.example.com" from
// urlsplit, and an empty port rather than the default one of https.
const char* const kTlsAction = "https://Action.Example.com/actionsite.fxf";
const char* const kRegister = "/cgi-bin/rovuvever/clientregister.exe";
// Must stay above kUrls. The table keeps c_str() pointers into this string, and objects in one
// source file are initialised in the order they are defined. The string is const, so the pointers
// hold for the whole run.
const std::string kGatherQuery = std::string("url=") + kSite;

// Other tests take rows by index: kUrls[0] as a plain registration row and kUrls[3] as
// registration through a chosen relay, so new rows belong after those. Where a control server is
// given, relay is just "r": a builder that used the selected relay instead would show the host
// "r".
const UrlRow kUrls[] = {
    {"register, root", kAction, Outcome::Root, "", nullptr, "", Builder::Registration, "http", "127.0.0.1", "52311",
     kRegister, ""},
    {"register, root, no port", kTlsAction, Outcome::Root, "", nullptr, "", Builder::Registration, "https",
     "127.0.0.1", "", kRegister, ""},
    {"register, local relay", kAction, Outcome::LocalRelay, "parent.example.net:8052", nullptr, "",
     Builder::Registration, "http", "127.0.0.1", "52311", kRegister, ""},
    {"register, chosen relay", kAction, Outcome::Relay, "relay.example.net:8080", nullptr, "", Builder::Registration,
     "http", "relay.example.net", "8080", kRegister, ""},
    {"register, main", kAction, Outcome::Main, "", nullptr, "", Builder::Registration, "http", "action.example.com",
     "52311", kRegister, ""},
    {"build register, control server", kAction, Outcome::Relay, "r", "relay.example.net:8080", "",
     Builder::BuildRegistration, "http", "relay.example.net", "8080", kRegister, ""},
    {"build register, no control server", kAction, Outcome::Main, "", nullptr, "", Builder::BuildRegistration, "http",
     "register.example.com", "", "/reg", ""},
    {"build report, control server", kTlsAction, Outcome::Relay, "r", "relay.example.net:443/", "",
     Builder::BuildReport, "https", "relay.example.net", "443", "/cgi-bin/rovuvever/PostResults.exe", ""},
    {"build report, masthead's", kAction, Outcome::Main, "", nullptr, "", Builder::BuildReport, "http",
     "reports.example.com", "8443", "/post", "k=v"},
    {"gather, control server", kAction, Outcome::Relay, "r", "relay.example.net:8080", "", Builder::Gather, "http",
     "relay.example.net", "8080", "/cgi-bin/rovuvever/KLDGatherMirror.exe", kGatherQuery.c_str()},
    {"gather, mirror", kAction, Outcome::Main, "", nullptr, "http://mirror.example.org:81/m/gather", Builder::Gather,
     "http", "mirror.example.org", "81", "/m/gather", kGatherQuery.c_str()},
    {"gather, mirror refused", kAction, Outcome::Main, "", nullptr, "http://mirror.example.org:81/m/gather",
     Builder::GatherNoMirror, "http", "sites.example.com", "52311", "/cgi-bin/rovuvever/actionsite.fxf",
     "x=1&y=a%20b"},
    {"gather, no mirror named", kAction, Outcome::Main, "", nullptr, "", Builder::Gather, "http", "sites.example.com",
     "52311", "/cgi-bin/rovuvever/actionsite.fxf", "x=1&y=a%20b"},
    {"upload parent, control server", kAction, Outcome::Relay, "r", "relay.example.net:8080", "",
     Builder::UploadParent, "http", "relay.example.net", "8080", "", ""},
    {"upload parent, action site", kAction, Outcome::Main, "", nullptr, "", Builder::UploadParent, "http",
     "action.example.com", "52311", "", ""},
    {"local download, local relay", kAction, Outcome::LocalRelay, "parent.example.net:8052", nullptr, "",
     Builder::LocalDownload, "http", "127.0.0.1", "52311", "/kdmirror/downloads", ""},
    {"local download, relay", kAction, Outcome::Relay, "relay.example.net:8080", nullptr, "", Builder::LocalDownload,
     "http", "relay.example.net", "8080", "/kdmirror/downloads", ""},
    {"local download, root", kTlsAction, Outcome::Root, "", nullptr, "", Builder::LocalDownload, "https", "127.0.0.1",
     "", "/kdmirror/downloads", ""},
    {"automatic primary relay, chosen relay", kAction, Outcome::Relay, "relay.example.net:8080", nullptr, "",
     Builder::AutomaticPrimaryRelay, "http", "relay.example.net", "8080", "/kdmirror/downloads/", ""},
    {"automatic primary relay, main", kTlsAction, Outcome::Main, "", nullptr, "", Builder::AutomaticPrimaryRelay,
     "https", "action.example.com", "", "/kdmirror/downloads/", ""},
};

// Adds to the options fixture one way to go from a row to a URL, so that the table test and the
// single tests apply settings, outcome and control server in the same order.
class ServerOptionsTest : public optionstest::OptionsTest {
protected:
  // Sets up one row's action site and outcome, and builds its URL.
  std::string Build(const UrlRow& row) {
    // Clears what the previous row left in the options. Stored settings outlive this call:
    // ChangedServerPathsReachTheUrls stores its paths once and finds them in two builds in a row.
    options::ResetState();
    OptionsManager& o = Options();
    o.SetDivadeVovoInfo(URL(ConstData(row.actionSite)));
    o.SetRegistrationUrl("http://register.example.com/reg");
    // These two masthead URLs have hosts of their own, so they show up in a result only when a
    // builder falls back on them, as the build rows without a control server do.
    o.SetReportUrl("http://reports.example.com:8443/post?k=v");
    o.SetMirrorGatherUrl(row.mirrorGather);
    const bool automatic = row.builder == Builder::AutomaticPrimaryRelay;
    // Stored before the outcome is applied, so that automatic selection is already on when the
    // SetConfiguration call below runs.
    if (automatic) StoreSetting("__RelaySelect_Automatic", "1");
    switch (row.outcome) {
      case Outcome::Root:
        o.SetConfigurationRoot();
        break;
      case Outcome::LocalRelay:
        o.SetConfiguration(true, row.relay);
        break;
      case Outcome::Relay:
        o.SetConfiguration(false, row.relay);
        break;
      case Outcome::Main:
        o.SetConfigurationMain(false);
        break;
      case Outcome::DownloadsOnly:
        o.SetConfigurationDownloadsOnly();
        break;
    }
    // A null control server makes no call at all, which is not the same row as one that sets an
    // empty name.
    if (row.controlServer) o.SetRelayControlServer(row.controlServer);
    Stringy url;
    switch (row.builder) {
      case Builder::Registration:
        o.GetRegistrationUrl(url);
        // Asking for the registration URL also records it as the last one attempted, so both texts
        // must agree right after the call.
        EXPECT_STREQ(o.GetLastAttemptedRegistrationUrl().Text(), url.Text());
        break;
      case Builder::BuildRegistration:
        o.BuildRegistrationUrl(url);
        break;
      case Builder::BuildReport:
        o.BuildReportUrl(url);
        break;
      case Builder::Gather:
        o.BuildGatherUrl(false, ConstData(kSite), url);
        break;
      case Builder::GatherNoMirror:
        // The first argument refuses the mirror. With the same mirror URL in the options, false
        // gives "/m/gather" on the mirror's host and true gives the site's own URL with its query
        // "x=1&y=a%20b".
        o.BuildGatherUrl(true, ConstData(kSite), url);
        break;
      case Builder::UploadParent:
        o.BuildUploadParentRelay(url);
        break;
      case Builder::LocalDownload:
        o.BuildLocalDownloadRelayUrl(url);
        break;
      case Builder::AutomaticPrimaryRelay:
        url = o.PrimaryDownloadRelayUrl();
        break;
    }
    // Null removes the setting. It would otherwise outlive ResetState and switch automatic
    // selection on for the rows built later in the same test.
    if (automatic) StoreSetting("__RelaySelect_Automatic", nullptr);
    return url.Text();
  }
};

// Builds all the URLs first and sends them to a single python run, one per line, so answer i
// belongs to row i. Python does the splitting so that the expected parts do not depend on the
// agent's own URL code.
TEST_F(ServerOptionsTest, BuiltUrlsSplitAsPythonSplitsThem) {
  std::string input;
  std::vector<std::string> built;
  for (const UrlRow& row : kUrls) {
    built.push_back(Build(row));
    input += built.back() + "\n";
  }
  // The input ends with a newline, so split gives one empty piece at the end, which [:-1] drops.
  // An empty URL in the middle would still produce its own line and keep the rows aligned.
  const std::string out = testsupport::RunPython(
      "import sys, urllib.parse\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    p = urllib.parse.urlsplit(line)\n"
      "    port = '' if p.port is None else str(p.port)\n"
      "    print('|'.join([p.scheme, p.hostname or '', port, p.path, p.query, p.fragment]))\n",
      input);
  std::vector<std::string> lines;
  for (std::size_t start = 0, end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(out.substr(start, end - start));
  }
  // Must be an ASSERT: the loop below indexes kUrls and built by line number. On a mismatch the
  // python output is printed with the failure.
  ASSERT_EQ(lines.size(), sizeof kUrls / sizeof kUrls[0]) << out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const UrlRow& row = kUrls[i];
    SCOPED_TRACE(row.label);
    SCOPED_TRACE(built[i]);
    const std::string expected = std::string(row.scheme) + "|" + row.host + "|" + row.port + "|" + row.path + "|" +
                                 row.query + "|";
    EXPECT_EQ(lines[i], expected);
  }
}

// Compares the whole text, where the table test sees only the split parts. The site URL follows
// "url=" as it stands, with its "?" and "&"; urlsplit still takes it as one query because only the
// first "?" starts the query.
TEST_F(ServerOptionsTest, GatherUrlCarriesTheSiteUrlUnencoded) {
  Options().SetDivadeVovoInfo(URL(ConstData(kAction)));
  Options().SetRelayControlServer("relay.example.net:8080");
  Stringy url;
  Options().BuildGatherUrl(false, ConstData(kSite), url);
  EXPECT_EQ(std::string(url.Text()),
            std::string("http://relay.example.net:8080/cgi-bin/rovuvever/KLDGatherMirror.exe?url=") + kSite);
}

TEST_F(ServerOptionsTest, RegistrationRecordsTheParentRelay) {
  struct Row {
    Outcome outcome;
    const char* server1;
    const char* server2;
  };
  const Row rows[] = {
      {Outcome::Root, "", ""},
      {Outcome::LocalRelay, "http://parent.example.net:8052", ""},
      {Outcome::Relay, "<absent>", "<absent>"},  // left as they were
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.outcome));
    // Both are removed before each row, so that "<absent>" means this row wrote nothing and ""
    // means it wrote an empty value.
    StoreSetting("__Relay_Control_Server1", nullptr);
    StoreSetting("__Relay_Control_Server2", nullptr);
    UrlRow urlRow = kUrls[0];
    urlRow.outcome = row.outcome;
    urlRow.relay = "parent.example.net:8052";
    Build(urlRow);
    // Loads the tables from the file again, so the comparison covers what was written there.
    m_settings.Reload();
    EXPECT_EQ(StoredSetting("__Relay_Control_Server1"), row.server1);
    EXPECT_EQ(StoredSetting("__Relay_Control_Server2"), row.server2);
  }
}

// Storing adds a slash only when the name does not end in one, and building the upload parent
// takes one slash off. So "relay.example.net:8080//" is stored unchanged and gives a URL that
// still ends in "/". An empty name gets no slash, and the URL then comes from the action site.
TEST_F(ServerOptionsTest, ControlServerEndsInOneSlash) {
  struct Row {
    const char* given;
    const char* stored;
    const char* uploadParent;
  };
  const Row rows[] = {
      {"relay.example.net:8080", "relay.example.net:8080/", "http://relay.example.net:8080"},
      {"relay.example.net:8080/", "relay.example.net:8080/", "http://relay.example.net:8080"},
      {"relay.example.net:8080//", "relay.example.net:8080//", "http://relay.example.net:8080/"},
      {"", "", "http://action.example.com:52311"},
  };
  Options().SetDivadeVovoInfo(URL(ConstData(kAction)));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.given);
    Options().SetRelayControlServer(row.given);
    EXPECT_STREQ(Options().RelayControlServer().Text(), row.stored);
    Stringy parent;
    Options().BuildUploadParentRelay(parent);
    EXPECT_STREQ(parent.Text(), row.uploadParent);
  }
}

// "ftp:opaque/site" has a scheme but no "//", hence no authority. The good action site is set
// first so that the test can show what a refused one replaces: "http" and port 52311 are gone
// afterwards.
TEST_F(ServerOptionsTest, ActionSiteWithoutAuthorityIsRefused) {
  Options().SetDivadeVovoInfo(URL(ConstData(kAction)));
  EXPECT_THROW(Options().SetDivadeVovoInfo(URL(ConstData("ftp:opaque/site"))), NoAuthorityError);
  // The scheme (and the port: none) were taken before the refusal.
  Stringy url;
  Options().SetConfigurationRoot();
  Options().GetRegistrationUrl(url);
  EXPECT_STREQ(url.Text(), "ftp://127.0.0.1/cgi-bin/rovuvever/clientregister.exe");
}

// With automatic selection on, the primary download relay becomes the selected server's download
// URL, the secondary is emptied, and the primary takes over the effective date of the automatic
// setting, if it has one. Off or absent, "old1" and "old2" stay, except for the root.
TEST_F(ServerOptionsTest, AutomaticSelectionRewritesTheDownloadRelays) {
  struct Row {
    const char* automatic;       // "__RelaySelect_Automatic"; null: absent
    const char* automaticDate;   // its effective date
    Outcome outcome;
    const char* primary;
    const char* secondary;
    const char* primaryDate;
  };
  const Row rows[] = {
      {nullptr, nullptr, Outcome::Relay, "old1", "old2", "<absent>"},
      {"0", nullptr, Outcome::Main, "old1", "old2", "<absent>"},
      {"1", nullptr, Outcome::Relay, "http://relay.example.net:8080/kdmirror/downloads/", "", "<absent>"},
      {"1", "Mon, 02 Feb 2004 10:00:00 +0000", Outcome::Main, "http://action.example.com:52311/kdmirror/downloads/",
       "", "Mon, 02 Feb 2004 10:00:00 +0000"},
      {"1", "Mon, 02 Feb 2004 10:00:00 +0000", Outcome::DownloadsOnly,
       "http://action.example.com:52311/kdmirror/downloads/", "", "Mon, 02 Feb 2004 10:00:00 +0000"},
      // The root serves itself: the relays are emptied whatever the setting.
      {"0", nullptr, Outcome::Root, "", "", "<absent>"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(&row - rows);
    // Starts each row from an empty file that has been loaded, so neither the relays nor a date
    // from the row before can be mistaken for this row's result.
    m_settings.WriteClient("");
    m_settings.Reload();
    StoreSetting("__RelayServer1", "old1");
    StoreSetting("__RelayServer2", "old2");
    StoreSetting("__RelaySelect_Automatic", row.automatic);
    if (row.automaticDate) {
      ASSERT_TRUE(SetSettingDateString("__RelaySelect_Automatic", row.automaticDate));
    }
    UrlRow urlRow = kUrls[0];
    urlRow.outcome = row.outcome;
    urlRow.relay = "relay.example.net:8080";
    Build(urlRow);
    m_settings.Reload();
    EXPECT_EQ(StoredSetting("__RelayServer1"), row.primary);
    EXPECT_EQ(StoredSetting("__RelayServer2"), row.secondary);
    unsigned char date[64];
    bool exists = false;
    // A missing date comes back as false and is shown as "<absent>". The dates in the table have
    // 31 characters, so the 64 bytes are ample and false does not come from a short buffer.
    std::string primaryDate = GetSettingDateString("__RelayServer1", date, sizeof date, exists)
                                  ? reinterpret_cast<const char*>(date)
                                  : "<absent>";
    EXPECT_EQ(primaryDate, row.primaryDate);
  }
}

// An empty URL stands for "no local download relay". Once downloads from the control server are
// switched on, the same outcome gives the action site's download URL, as no control server is
// named here.
TEST_F(ServerOptionsTest, DownloadsOnlyGivesNoLocalDownloadRelay) {
  UrlRow row = kUrls[0];
  row.outcome = Outcome::DownloadsOnly;
  row.builder = Builder::LocalDownload;
  EXPECT_EQ(Build(row), "");
  EXPECT_FALSE(Options().GetDownloadsFromControlServer());
  Options().SetDownloadsFromControlServer(true);
  Stringy url;
  Options().BuildLocalDownloadRelayUrl(url);
  EXPECT_STREQ(url.Text(), "http://action.example.com:52311/kdmirror/downloads");
}

// The stored paths have no leading slash and the built URLs supply it: "reg/here" becomes
// "/reg/here" after the port. The paths are stored before Build and must outlast its reset, twice.
TEST_F(ServerOptionsTest, ChangedServerPathsReachTheUrls) {
  StoreSetting("__PathToRegistrationRelayCGI", "reg/here");
  StoreSetting("__PathToDownloadRelayUrl", "dl");
  UrlRow row = kUrls[3];  // register through a chosen relay
  EXPECT_EQ(Build(row), "http://relay.example.net:8080/reg/here");
  row.builder = Builder::LocalDownload;
  EXPECT_EQ(Build(row), "http://relay.example.net:8080/dl");
}

// Two calls must return the same object, not merely equal ones, so callers may hold on to the
// reference between calls.
TEST_F(ServerOptionsTest, TechSupportSiteIsOneAbsoluteUrl) {
  const URL& site = Options().GetTechSupportSite();
  EXPECT_EQ(&site, &Options().GetTechSupportSite());
  URLInfo info(site);
  EXPECT_TRUE(info.HasScheme());
  EXPECT_TRUE(info.HasAuthority());
}

}  // namespace
