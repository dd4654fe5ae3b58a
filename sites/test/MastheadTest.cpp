/*
 * Builds masthead texts, signs them with certificates of a test PKI and loads them through
 * Masthead, checking the outcome against what openssl, Python and base64 make of the same files.
 * Owners with special subjects or dates are made by MakeContentOwner before SignFile names them as
 * signers. The header set tests skip signatures: Parse sends plain header text through the line
 * and message makers into a MastheadHeaderSet. The last test goes one level up and loads a whole
 * site from disk, so there the masthead copy, the site data and the site map have to agree.
 */
#include <gtest/gtest.h>

#include <string>

#include "CertificateTestPKI.h"
#include "FileType.h"
#include "LineMaker.h"
#include "Masthead.h"
#include "SignedTestFiles.h"
#include "SiteDataFixture.h"
#include "Site.h"

using certtest::PKI;

namespace {

const char* const kActionGather = "http://relay.example.test:52311/cgi-bin/actionsite";
const char* const kContentGather = "http://content.example.test/site";

// A masthead's content: the header fields, then the related body with an
// image, a description, an operator list and an ignored html part.
std::string MastheadContent(const std::string& gather, const std::string& name, const std::string& organization,
                            const std::string& imageBase64, const std::string& extraHeaders = "") {
  // Headers passed in extraHeaders must each bring their own line break, and imageBase64 must end
  // in one, because the next boundary follows it directly. The description part has no header at
  // all: its boundary is followed at once by the empty line.
  return "x-remedon-site-gather-url: " + gather + "\r\nx-remedon-site-name: " + name + "\r\norganization: " +
         organization + "\r\n" + extraHeaders +
         "Content-Type: multipart/related; type=\"Application/X-Remedon-Site-Masthead\"; boundary=\"P\"\r\n"
         "\r\n"
         "--P\r\n"
         "Content-Type: image/x-BMP\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
         imageBase64 +
         "--P\r\n"
         "\r\n"
         "The site's description.\r\nSecond line.\r\n"
         "--P\r\n"
         "Content-ID: Operator-List\r\n\r\n"
         "op one\r\n"
         "--P\r\n"
         "Content-Type: text/html\r\n\r\n<p>not a part we keep</p>\r\n"
         "--P--\r\n";
}

// An owner certificate of the content registrar, made in the PKI folder.
void MakeContentOwner(const std::string& name, const std::string& gather, const std::string& extra = "") {
  // openssl splits the subject at each slash, so a caller has to pass the URL with its slashes
  // escaped, as in http:\/\/host\/site. The gather URL and the site name travel as two separate
  // name attributes, told apart by their prefixes.
  std::string subject = "/O=Content Org/CN=" + name + "/name=GatherURL:" + gather + "/name=Sitename:Content Site";
  // The three commands are joined so that a failing one stops the rest. The extra text lands among
  // the options of the signing command, which is how a caller sets the validity dates; -batch
  // keeps that command from waiting for an answer.
  testsupport::CommandResult made = certtest::InPKI(
      "openssl genrsa -out " + name + ".key 1024 2>/dev/null && openssl req -config contentreg/ca.cnf -new -key " + name +
      ".key -subj '" + subject + "' -out " + name + ".csr && openssl ca -batch -notext -preserveDN -config contentreg/ca.cnf "
      "-extensions v3_owner -in " + name + ".csr -out " + name + ".pem " + extra + " 2>&1");
  // A failed ASSERT leaves only this helper. The failure is recorded, but the calling test runs on
  // and then meets a missing certificate.
  ASSERT_EQ(made.status, 0) << made.out;
}

// The order of the members matters: base64 is computed from bytes, so bytes has to be initialized
// first. Python's encodebytes breaks its output after 76 characters, so 300 bytes become 400
// characters on six lines, each ended by a line feed that is turned into CR LF to suit the message
// around it.
struct Image {
  std::string bytes = testsupport::RandomBytes(300, 7);
  std::string base64 = testsupport::RunPython(
      "import base64, sys\nd = bytes.fromhex(sys.stdin.read())\n"
      "e = base64.encodebytes(d).decode().replace('\\n', '\\r\\n')\nsys.stdout.write(e)\n",
      testsupport::Hex(bytes));
};

// Feeds a header text through a message maker into the receiver.
void Parse(MessageReceiver& receiver, const std::string& text) {
  // The chain is built from its end, as each stage takes the next one in its constructor. The
  // whole text goes in as one block starting at position 0, and ReceiveEnd comes after the last
  // byte.
  MessageMaker message(receiver);
  LineMaker lines(message);
  lines.Start(0);
  lines.Receive(ConstData(text.data(), text.size()));
  lines.ReceiveEnd();
}

// The same path serves as both locations Load asks for, and each call gets a fresh default guard.
// The result is a word to compare: "accepted", or a name for the refusal such as
// "InvalidMastheadError".
std::string Verdict(Masthead& masthead, const std::string& path) {
  GuardReceiverBase guard;
  return certtest::Verdict([&] { masthead.Load(FileLocation(path.c_str()), FileLocation(path.c_str()), guard); });
}

TEST(MastheadTest, KindsFromTheRegistrarAndAnExpiredOwnerAccepted) {
  Image image;
  PKI::The();
  // This validity ended long ago, so the certificate is expired whenever the test runs. Apart from
  // its dates it is made like any other owner of the content registrar.
  MakeContentOwner("expiredowner", "http:\\/\\/content.example.test\\/site",
                   "-startdate 000101000000Z -enddate 010101000000Z");
  // The expected type goes with the registrar that issued the signer: 1 for contentreg, 2 for
  // actionreg and 4 for evalreg. The expired owner still gives 1, so its dates change neither the
  // verdict nor the type.
  struct Row {
    const char* name;
    std::string content;
    const char* signer;
    const char* chain;
    MastheadType type;
  } rows[] = {
      {"m-content", MastheadContent(kContentGather, "Content Site", "Content Org", image.base64), "contentowner",
       "contentreg.pem", 1},
      {"m-action", MastheadContent(kActionGather, "actionsite", "Action Org", image.base64), "actionowner",
       "actionreg.pem", 2},
      {"m-eval", MastheadContent("http://relay.example.test:52311/cgi-bin/evalsite", "evalsite", "Action Org",
                                 image.base64),
       "evalowner", "evalreg.pem", 4},
      {"m-expired", MastheadContent(kContentGather, "Content Site", "Content Org", image.base64), "expiredowner",
       "contentreg.pem", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = certtest::SignFile(row.name, row.content, row.signer, row.chain);
    Masthead masthead;
    ASSERT_EQ(Verdict(masthead, path), "accepted");
    EXPECT_TRUE(masthead.IsAuthorized());
    EXPECT_EQ(masthead.GetMastheadType(), row.type);
  }
  // The cross-check shows that time is openssl's only objection: the plain verification fails, and
  // the same file passes once the time check is off. Without the second line a broken signature
  // would satisfy the first one too.
  std::string expired = PKI::The().Path("m-expired.eml");
  EXPECT_FALSE(certtest::OpensslVerifies(expired));
  EXPECT_TRUE(certtest::OpensslVerifies(expired, "-no_check_time"));
}

TEST(MastheadTest, PartsMatchPythonsBodiesAndTheImageDecodesAsBase64Does) {
  Image image;
  std::string path = certtest::SignFile(
      "m-parts", MastheadContent(kContentGather, "Content Site", "Content Org", image.base64,
                                 "x-organization-common-name: Common%20Name\r\nx-remedon-site-update-frequency: Two Weeks\r\n"),
      "contentowner", "contentreg.pem");
  Masthead masthead;
  ASSERT_EQ(Verdict(masthead, path), "accepted");
  EXPECT_STREQ(masthead.OrganizationCommonName().Text(), "Common Name");
  // Intervals count microseconds: two weeks are 14 * 86400 = 1209600 seconds, times 1000000. The
  // product does not fit in 32 bits, hence the LL.
  EXPECT_EQ(masthead.UpdatePeriod(), TimeInterval(1209600LL * 1000000));
  const MastheadPartSet& parts = masthead.PartSet();
  // The six offsets count from the start of the signed file, not of the part, and each end is one
  // past the last byte. That lets the script use them directly as Python slices.
  std::string ranges = std::to_string(parts.image.first) + " " + std::to_string(parts.image.end) + " " +
                       std::to_string(parts.description.first) + " " + std::to_string(parts.description.end) + " " +
                       std::to_string(parts.operatorList.first) + " " + std::to_string(parts.operatorList.end);
  // The first payload of the signed message is the masthead content. The script unpacks exactly
  // four parts from it and compares each slice with the payload as it stands, so the image is
  // still base64 here. A failed assertion prints no "ok", which fails the comparison.
  EXPECT_EQ(testsupport::RunPython(R"(
import email, sys
from email import policy
path, ranges = sys.stdin.read().split('\n', 1)
data = open(path, 'rb').read()
r = [int(x) for x in ranges.split()]
related = email.message_from_bytes(data, policy=policy.compat32).get_payload()[0]
image, description, operators, html = related.get_payload()
for part, (first, end) in ((image, r[0:2]), (description, r[2:4]), (operators, r[4:6])):
    assert data[first:end].decode() == part.get_payload(), (data[first:end], part.get_payload())
print('ok')
)", path + "\n" + ranges), "ok\n");
  // The text ends without a line break because in MIME the break before a boundary belongs to the
  // boundary.
  EXPECT_STREQ(masthead.ReadDescription(FileLocation(path.c_str())).Text(), "The site's description.\r\nSecond line.");
  Stringy operators;
  ASSERT_TRUE(masthead.OperatorListText(FileLocation(path.c_str()), operators));
  EXPECT_STREQ(operators.Text(), "op one");
  // That part is no operator list: the set is emptied. Without a loaded
  // masthead (so without the part) the set stays as it was.
  MastheadOperatorSet set;
  set.AddMastheadOperator(5, Stringy("c"), Stringy("t"), Stringy("bob"), Stringy("Enable"), false);
  EXPECT_FALSE(Masthead().OperatorSet(FileLocation(path.c_str()), set));
  EXPECT_EQ(set.Count(), 1u);
  EXPECT_FALSE(masthead.OperatorSet(FileLocation(path.c_str()), set));
  EXPECT_EQ(set.Count(), 0u);

  testsupport::TempDir dir;
  std::string target = dir.File("image.bmp");
  // The target already holds other text, so the comparisons below also show that decoding replaces
  // a file's contents instead of adding to them.
  testsupport::WriteFile(target, "old contents");
  ASSERT_TRUE(masthead.DecodeImage(FileLocation(path.c_str()), FileLocation(target.c_str()), AdviceFileTypes::Miscellany()));
  // The encoded text is cut out with the ranges of the part set, so a wrong range would show up
  // here as well. The base64 tool needs --ignore-garbage because of the carriage returns at the
  // line ends.
  const std::string encoded = testsupport::ReadFile(path).substr(parts.image.first, parts.image.end - parts.image.first);
  EXPECT_EQ(testsupport::ReadFile(target), testsupport::RunCommand("base64 -d --ignore-garbage", encoded).out);
  EXPECT_EQ(testsupport::ReadFile(target), image.bytes);
}

TEST(MastheadTest, ALocalOrRelativeGatherURLIsRefusedAndNothingIsAuthorized) {
  Image image;
  PKI::The();
  // The certificate names the same gather URL as the header will, so the refusal below cannot come
  // from a mismatch between the two.
  MakeContentOwner("fileowner", "file:\\/\\/\\/srv\\/site");
  MakeContentOwner("relativeowner", "site\\/relative");
  struct Row {
    const char* name;
    const char* signer;
    const char* gather;
  } rows[] = {{"m-file", "fileowner", "file:///srv/site"}, {"m-relative", "relativeowner", "site/relative"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::string path = certtest::SignFile(row.name, MastheadContent(row.gather, "Content Site", "Content Org", image.base64),
                                          row.signer, "contentreg.pem");
    // The signature itself verifies, which leaves the kind of URL as the reason for the refusal.
    EXPECT_TRUE(certtest::OpensslVerifies(path, "-no_check_time"));
    Masthead masthead;
    EXPECT_EQ(Verdict(masthead, path), "InvalidMastheadError");
    EXPECT_FALSE(masthead.IsAuthorized());
    // The file does contain a description and an image. After a refused load they stay out of
    // reach: the text comes back empty and the decoding reports false.
    EXPECT_STREQ(masthead.ReadDescription(FileLocation(path.c_str())).Text(), "");
    testsupport::TempDir dir;
    EXPECT_FALSE(masthead.DecodeImage(FileLocation(path.c_str()), FileLocation(dir.File("i").c_str()),
                                      AdviceFileTypes::Miscellany()));
  }
}

TEST(MastheadTest, InnerHeadersWinAndBodiesThatAreNotMastheads) {
  Image image;
  std::string inner = MastheadContent(kContentGather, "Content Site", "Content Org", image.base64);
  // The masthead sits one level deeper here, inside a second multipart/signed. Its boundary "I"
  // differs from the inner "P", so neither level ends the other. The outer headers carry another
  // site name, which must lose to the inner one.
  std::string wrapped = "x-remedon-site-name: Outer Name\r\nContent-Type: multipart/signed; boundary=\"I\"\r\n\r\n--I\r\n" +
                        inner + "\r\n--I\r\nContent-Type: application/pkcs7-signature\r\n\r\nAAAA\r\n--I--\r\n";
  Masthead masthead;
  ASSERT_EQ(Verdict(masthead, certtest::SignFile("m-wrapped", wrapped, "contentowner", "contentreg.pem")), "accepted");
  EXPECT_STREQ(masthead.SiteName().Text(), "Content Site");
  EXPECT_FALSE(masthead.PartSet().image.Empty());

  // The signer and the gather URL are the right ones and only the content type differs,
  // multipart/mixed instead of multipart/related. That gives a verdict of its own, not the one for
  // an invalid masthead.
  std::string mixed = "x-remedon-site-gather-url: " + std::string(kContentGather) +
                      "\r\nContent-Type: multipart/mixed; boundary=\"P\"\r\n\r\n--P\r\n\r\nx\r\n--P--\r\n";
  Masthead other;
  EXPECT_EQ(Verdict(other, certtest::SignFile("m-mixed", mixed, "contentowner", "contentreg.pem")), "NotAMasthead");
}

// The header set's table, its maker, Set, Reset and the decoding.
TEST(MastheadHeaderSetTest, ValuesRoutedCutAndConverted) {
  auto text = [](const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.Written().m_start), b.Written().Length()); };
  const std::string longURL(300, 'u');
  // One text covers the routing rules. A repeated single field keeps its last value, a list field
  // collects its values but skips the empty one, so three omit-site lines give two entries, and an
  // overlong value is cut: 300 bytes to 256 for the URL, 40 to 32 for the controller. Escapes such
  // as %20 stay in the set until Masthead::Set.
  const std::string headers =
      "x-remedon-site-name: first\r\nx-remedon-site-name: second\r\n"
      "x-remedon-site-gather-url: " + longURL + "\r\n"
      "x-kld-action-lock-omit-site: one\r\nx-kld-action-lock-omit-site:\r\nx-kld-action-lock-omit-site: three\r\n"
      "x-property: p\r\nx-kld-action-lock-controller: " + std::string(40, 'c') + "\r\nx-unknown: dropped\r\n"
      "from: Sender%20Name\r\nx-remedon-site-location: http://r/a%20b\r\n\r\n";
  MastheadHeaderSet set;
  GuardReceiverBase guard;
  MastheadHeaderSetMaker maker(guard);
  Parse(maker(set, 2), headers);
  EXPECT_EQ(text(set.m_siteName), "second");
  EXPECT_EQ(text(set.m_gatherURL), longURL.substr(0, 256));
  EXPECT_EQ(text(set.m_actionLockController), std::string(32, 'c'));
  EXPECT_EQ(set.GetOmitCount(), 2u);
  // Asked a second time on purpose: reading the count must not change it.
  EXPECT_EQ(set.GetOmitCount(), 2u);
  EXPECT_EQ(set.GetOmit(0), "one");
  EXPECT_EQ(set.GetOmit(1), "three");
  EXPECT_EQ(set.GetPropertyCount(), 1u);
  EXPECT_EQ(set.m_updatePeriod, TimeInterval(86400LL * 1000000));  // no header: a day
  EXPECT_TRUE(maker.TestRelevance());

  // Period words and version comparisons, each through its field.
  struct Value {
    const char* field;
    const char* value;
    std::int64_t seconds;   // -1: not a period row
    VersionComparison comparison;
  } values[] = {
      {"x-remedon-site-update-frequency", "Two Weeks", 1209600, 0},
      {"x-remedon-site-update-frequency", "week ", 86400, 0},
      {"x-remedon-site-update-frequency", "fortnight", 86400, 0},
      {"x-remedon-site-update-frequency", "", 86400, 0},
      {"x-remedon-site-update-frequency", "half hour", 1800, 0},
      {"x-remedon-site-masthead-version", "2", -1, 2},
      {"x-remedon-site-masthead-version", "1", -1, 1},
      {"x-remedon-site-masthead-version", "3", -1, 3},
      {"x-remedon-site-masthead-version", " 2", -1, 2},
      {"x-remedon-site-masthead-version", "2a", -1, 0},
      {"x-remedon-site-masthead-version", "two", -1, 0},
  };
  for (const Value& v : values) {
    SCOPED_TRACE(std::string(v.field) + ": " + v.value);
    MastheadHeaderSet one;
    // One maker serves all rows, each with a new set, so a value carried over from the row before
    // would show. A period row also expects the comparison 0, the value when no version header
    // came.
    Parse(maker(one, 2), std::string(v.field) + ": " + v.value + "\r\n\r\n");
    if (v.seconds >= 0) {
      EXPECT_EQ(one.m_updatePeriod, TimeInterval(v.seconds * 1000000));
    }
    EXPECT_EQ(one.m_versionComparison, v.comparison);
  }

  // Set decodes texts and keeps URLs; Reset keeps the common name and subject.
  Masthead masthead;
  masthead.Set("Common%20Name", "Org, Inc", set.m_sender.Written(), "Subject", "", "", set.m_siteLocation.Written(),
               "http://r/g%20x", "Site%20Name", TimeInterval(5), "", "", "", 2, true, "ctl", "init", 1, "", "", "", "");
  EXPECT_STREQ(masthead.Sender().Text(), "Sender Name");
  EXPECT_STREQ(masthead.SiteName().Text(), "Site Name");
  EXPECT_EQ(masthead.GatherURL(), URL(ConstData("http://r/g%20x")));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(masthead.SiteLocation().TextWithFragment().m_start),
                        masthead.SiteLocation().TextWithFragment().Length()),
            "http://r/a%20b");
  masthead.AddActionLockOmitSite("s");
  // Reset returns to defaults, which are not all zero: the period of 5 microseconds set above
  // becomes a day again, while the gather URL and the omit list become empty.
  masthead.Reset();
  EXPECT_STREQ(masthead.OrganizationCommonName().Text(), "Common Name");
  EXPECT_STREQ(masthead.Subject().Text(), "Subject");
  EXPECT_STREQ(masthead.Organization().Text(), "");
  EXPECT_EQ(masthead.GatherURL().TextWithFragment().Length(), 0u);
  EXPECT_EQ(masthead.UpdatePeriod(), TimeInterval(86400LL * 1000000));
  EXPECT_EQ(masthead.ActionLockOmitSiteCount(), 0u);
  EXPECT_TRUE(masthead.IsRelevant());
}

TEST(MastheadHeaderSetTest, ListsAreBounded) {
  std::string headers;
  // Fifty entries more than the limit. The surplus is dropped without an error, and p0 stays
  // first, so it is the late entries that go and not the early ones.
  for (std::uint32_t i = 0; i < cMaximumMastheadListEntries + 50; ++i) headers += "x-property: p" + std::to_string(i) + "\r\n";
  headers += "\r\n";
  MastheadHeaderSet set;
  GuardReceiverBase guard;
  MastheadHeaderSetMaker maker(guard);
  Parse(maker(set, 2), headers);
  EXPECT_EQ(set.GetPropertyCount(), cMaximumMastheadListEntries);
  EXPECT_EQ(set.GetProperty(0), "p0");
}

// A site whose masthead copy is refused stays listed; dropping it keeps
// every file its data file needs.
TEST(SiteMastheadTest, ALoadThatThrowsLeavesTheSiteToDropAndTheFilesAlone) {
  Image image;
  std::string signedPath = certtest::SignFile("m-site", MastheadContent(kContentGather, "Content Site", "Content Org", image.base64),
                                              "contentowner", "contentreg.pem");
  sitetest::Storage storage;
  std::string data = storage.MakeSite("s");
  testsupport::RunCommand("mkdir -p '" + storage.SiteFolder("s") + "/__Local/Get' '" + storage.SiteFolder("s") + "/__Download'");
  testsupport::WriteFile(storage.SiteFolder("s") + "/content", "subject: x\r\n\r\nbody\r\n");
  sitetest::WriteSiteData(data, std::string("url='") + kContentGather + "', files=[('content', 1, 1, 0, [], [])]");
  std::string masthead = testsupport::ReadFile(signedPath);
  std::string tampered = masthead;
  // Changing one letter keeps the length and the structure of the file, so only the signature
  // check can object.
  tampered[tampered.find("The site's description")] = 't';
  // Lists the paths below the site folder. Comparing two listings reveals a file that was removed
  // or added, but not one whose contents changed.
  auto find = [&] { return testsupport::RunCommand("cd '" + storage.SiteFolder("s") + "' && find . | sort").out; };

  // The order counts: the sound copy comes last and stays in place as the masthead for the loads
  // after the loop.
  for (const std::string* copy : {&tampered, &masthead}) {
    testsupport::WriteFile(storage.SiteFolder("s") + "/__Local/Masthead", *copy);
    const std::string before = find();
    if (copy == &masthead) {
      // The masthead itself is sound: its relevance is what fails.
      struct Irrelevant : GuardReceiverBase {
        bool Result() override { return false; }
      };
      static Irrelevant irrelevant;
      // The guard is static so that a lambda without captures can return its address. The hook is
      // shared by all loads, so it is cleared again right after this one; otherwise the sound load
      // further down would fail too.
      Site::mastheadGuard = [] { return static_cast<GuardReceiverBase*>(&irrelevant); };
      EXPECT_THROW(Site::Load("s", nullptr), MastheadNotRelevant);
      Site::mastheadGuard = nullptr;
    } else {
      EXPECT_ANY_THROW(Site::Load("s", nullptr));  // the signature no longer verifies
    }
    // The load threw and returned no pointer, so the map is the only way to see that the site is
    // still listed.
    ASSERT_NE(Site::FindSite(URL(ConstData(kContentGather))), nullptr);
    Site::DropFailedSite("s");
    EXPECT_EQ(Site::FindSite(URL(ConstData(kContentGather))), nullptr);
    EXPECT_EQ(find(), before);
    SiteMapHolder::ReleaseAll();
  }

  // The sound masthead loads; one naming another URL deletes the site.
  Site* site = Site::Load("s", nullptr);
  ASSERT_NE(site, nullptr);
  // The display name is the masthead's organization, not its site name "Content Site".
  EXPECT_STREQ(site->GetDisplayName().Text(), "Content Org");
  EXPECT_EQ(site->GetMastheadType(), 1u);
  delete site;
  // Only the site data changes; the masthead on disk still names the first URL. This mismatch
  // gives a null result instead of an exception, and the data file is gone afterwards.
  sitetest::WriteSiteData(data, "url='http://content.example.test/other'");
  EXPECT_EQ(Site::Load("s", nullptr), nullptr);
  EXPECT_NE(testsupport::RunCommand("test -e '" + storage.SiteFolder("s") + "/__Local/SiteData'").status, 0);
  SiteMapHolder::ReleaseAll();
}

}  // namespace
