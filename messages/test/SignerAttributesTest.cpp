/*
 * Signs files with chosen attributes, reads them back through ReadActionFile under a policy that
 * trusts KlondaCertificate, and hands the verified signer's info to the attribute checks. Each
 * outcome is compared as a word, either "accepted" or the name of the refusal. The openssl command
 * line acts as a second, independent reader. The last test needs no attributes: it transplants a
 * signature onto other content and expects both readers to refuse it.
 */
#include <gtest/gtest.h>

#include <string>

#include "AutoASN1.h"
#include "CertificateTestPKI.h"
#include "KlondaDeployment.h"
#include "KlondaObjects.h"
#include "SignedMessageMaker.h"
#include "SignedTestFiles.h"
#include "SignerAttributes.h"

using certtest::PKI;

namespace {

const char* const kContent = "Subject: attributes\r\n\r\nbody\r\n";

// The signer info of a file signed with the attributes.
struct Signed {
  explicit Signed(const std::vector<X509_ATTRIBUTE*>& attributes) {
    path = certtest::SignFileWithAttributes("attributes", kContent, "signer", {"registrar"}, attributes);
    PKCS7SignaturePolicy policy;
    policy.AddTrustedCertificate(KlondaCertificate());
    ReadActionFile(FileLocation(path.c_str()), policy, set, nullptr);
  }
  // Indexes without a check, so the constructor's ReadActionFile must have left at least one
  // verified signer in the set.
  PKCS7_SIGNER_INFO* Info() const { return set.VerifiedSigners()[0].signerInfo; }
  std::string path;
  SignatureSet set;
};

TEST(SignerAttributes, OpensslReadsTheAttributes) {
  PKI::The();  // configures the arc before the first attribute
  AutoX509Attribute site = MakeIntendedSiteAttribute(ConstData("CustomSite_test"));
  AutoX509Attribute actions = MakeKLDActionAuthorizationAttribute(true);
  Signed file({site, actions});
  EXPECT_TRUE(certtest::OpensslVerifies(file.path, "", "cms"));
  testsupport::CommandResult printed = certtest::InPKI("openssl cms -cmsout -print -in '" + file.path + "'");
  ASSERT_EQ(printed.status, 0);
  EXPECT_NE(printed.out.find(std::string(certtest::kArc) + ".9"), std::string::npos);
  EXPECT_NE(printed.out.find(std::string(certtest::kArc) + ".5"), std::string::npos);
  // The dump puts a dash after the eighth byte. The pattern covers 13 of the value's 15 bytes and
  // leaves out the final "st".
  EXPECT_NE(printed.out.find("43 75 73 74 6f 6d 53 69-74 65 5f 74 65"), std::string::npos);  // "CustomSite_te"
  EXPECT_NE(printed.out.find("BOOLEAN:TRUE"), std::string::npos) << printed.out;
}

TEST(SignerAttributes, Checks) {
  PKI::The();  // configures the arc before the first attribute
  AutoX509Attribute site = MakeIntendedSiteAttribute(ConstData("Site A"));
  AutoX509Attribute denied = MakeKLDActionAuthorizationAttribute(false);
  Signed withBoth({site, denied});
  Signed without({});
  // An absent attribute is refused only when required, but a present one must match even when it
  // is not. The match is exact: a different case or a mere prefix fails. A null signer info is a
  // failure of its own, not a missing attribute.
  struct Row {
    const char* name;
    PKCS7_SIGNER_INFO* info;
    const char* site;
    bool required;
    const char* verdict;
  } rows[] = {
      {"matching", withBoth.Info(), "Site A", false, "accepted"},
      {"matching required", withBoth.Info(), "Site A", true, "accepted"},
      {"other site", withBoth.Info(), "Site B", false, "IntendedSiteDoesNotMatch"},
      {"other case", withBoth.Info(), "site a", false, "IntendedSiteDoesNotMatch"},
      {"prefix", withBoth.Info(), "Site", false, "IntendedSiteDoesNotMatch"},
      {"missing", without.Info(), "Site A", false, "accepted"},
      {"missing required", without.Info(), "Site A", true, "IntendedSiteNotPresent"},
      {"no signer info", nullptr, "Site A", false, "GetKLDIntendedSiteFailed"},
  };
  for (const Row& row : rows)
    EXPECT_EQ(certtest::Verdict([&] { CheckKLDIntendedSite(row.info, ConstData(row.site), row.required); }), row.verdict) << row.name;

  AutoX509Attribute allowed = MakeKLDActionAuthorizationAttribute(true);
  Signed withAllowed({allowed});
  EXPECT_EQ(certtest::Verdict([&] { CheckKLDActionAuthorization(withAllowed.Info(), true); }), "accepted");
  // The flag decides only when the attribute is absent: false accepts, true denies. An attribute
  // that says false is denied even with the flag false.
  EXPECT_EQ(certtest::Verdict([&] { CheckKLDActionAuthorization(without.Info(), false); }), "accepted");
  EXPECT_EQ(certtest::Verdict([&] { CheckKLDActionAuthorization(without.Info(), true); }), "ActionAuthorizationDenied");
  EXPECT_EQ(certtest::Verdict([&] { CheckKLDActionAuthorization(withBoth.Info(), false); }), "ActionAuthorizationDenied");
  EXPECT_EQ(certtest::Verdict([&] { GetKLDActionAuthorization(nullptr, true); }), "GetKLDActionAuthorizationFailed");
  // An attribute of another type counts as missing.
  AutoX509Attribute notBoolean = NewOctetStringX509Attribute(KLDActionAuthorizationNID(), ConstData("yes"));
  Signed withOctets({notBoolean});
  // The second argument is the answer when no boolean is found. Asking with both values shows that
  // the octets "yes" are not read as either.
  EXPECT_TRUE(GetKLDActionAuthorization(withOctets.Info(), true));
  EXPECT_FALSE(GetKLDActionAuthorization(withOctets.Info(), false));
}

// A signature taken from one file and put onto other content.
TEST(SignerAttributes, SignatureMovedOntoOtherContentIsRefused) {
  std::string a = testsupport::ReadFile(certtest::SignFile("moved-a", "Subject: a\r\n\r\nfirst\r\n", "signer", "registrar.pem"));
  std::size_t at = a.find("Subject: a");
  // Keeps what precedes the content and what follows it, signature included; 7 is the length of
  // "first\r\n". The new text is as long as the old, so only the bytes differ.
  std::string moved = a.substr(0, at) + "Subject: b\r\n\r\nother\r\n" + a.substr(a.find("first\r\n") + 7);
  std::string path = PKI::The().Path("moved.eml");
  testsupport::WriteFile(path, moved);
  EXPECT_FALSE(certtest::OpensslVerifies(path));
  PKCS7SignaturePolicy policy;
  policy.AddTrustedCertificate(KlondaCertificate());
  SignatureSet set;
  EXPECT_EQ(certtest::Verdict([&] { ReadActionFile(FileLocation(path.c_str()), policy, set, nullptr); }), "NoVerifiedSignature");
}

}  // namespace
