/*
 * Checks whose signatures count for a custom site's content. The fixture verifies a signed action
 * masthead and keeps its signature set, which keys the policies under test; each fixture test then
 * signs small files and compares the outcome as text, "accepted" or an error's name. Revocation
 * lists go into a store shared by the whole process, so the order of the tests matters. The last
 * test needs no masthead and tries the role and grant functions directly on certificates.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CertificateTestPKI.h"
#include "CustomSiteAuthorization.h"
#include "Masthead.h"
#include "SignedTestFiles.h"
#include "SignerAttributes.h"
#include "SiteSignaturePolicies.h"
#include "X509RevocationStore.h"

using certtest::PKI;

namespace {

const char* const kSite = "CustomSite_test";
const char* const kContent = "Subject: custom\r\n\r\ncustom content\r\n";

class CustomSite : public ::testing::Test {
protected:
  void SetUp() override {
    std::string masthead = certtest::SignFile(
        "cs-masthead",
        "x-remedon-site-gather-url: http://relay.example.test:52311/cgi-bin/actionsite\r\nx-remedon-site-name: actionsite\r\n"
        "organization: Action Org\r\n"
         "content-type: multipart/related; type=\"application/x-remedon-site-masthead\"; boundary=\"B\"\r\n"
         "\r\n--B\r\n\r\nbody\r\n--B--\r\n",
        "actionowner", "actionreg.pem");
    // The maker and the policy get the same header set, because the signer's certificate is judged
    // against the headers of the masthead being read. The set only has to last for this read;
    // later tests need just m_masthead.
    MastheadHeaderSet headers;
    GuardReceiverBase guard;
    MastheadHeaderSetMaker maker(guard);
    MastheadSignaturePolicy policy;
    ReadMasthead(FileLocation(masthead.c_str()), maker(headers, 2), MessageReceiver::ignore(), m_masthead, policy(headers, cActionMasthead));
  }

  // Signs with the certificates (names, concatenated as one -certfile).
  std::string Verdict(const std::string& name, const std::string& signer, const std::vector<std::string>& certificates,
                      CustomSiteSignerType type) {
    // The name also names the files, here the certificate bundle and later the signed ".eml", so
    // each signing needs a name of its own or it overwrites an earlier one.
    std::string certfile = name + "-certs.pem";
    std::string cat = "cat";
    for (const std::string& c : certificates) cat += " " + c + ".pem";
    EXPECT_EQ(certtest::InPKI(cat + " > " + certfile).status, 0);
    std::string path = certtest::SignFile(name, kContent, signer, certfile);
    return ReadVerdict(path, type);
  }

  // Kept apart from signing so that one signed file can be judged again after the revocation store
  // has changed. Policy and signature set are new on each call, so no earlier verdict carries
  // over.
  std::string ReadVerdict(const std::string& path, CustomSiteSignerType type) {
    return certtest::Verdict([&] {
      CustomSiteSignaturePolicy policy(m_masthead, kSite, type);
      SignatureSet set;
      ReadActionFile(FileLocation(path.c_str()), policy, set, nullptr);
    });
  }

  SignatureSet m_masthead;
};

TEST_F(CustomSite, RoleTable) {
  const std::vector<std::string> chain = {"actionowner", "actionreg"};
  // Puts the grants in front of the owner's chain: with({"usergrant"}) gives usergrant,
  // actionowner, actionreg. The argument is a copy, so chain stays as it is for the other rows.
  auto with = [&](std::vector<std::string> extra) {
    extra.insert(extra.end(), chain.begin(), chain.end());
    return extra;
  };
  // The signer type sets how much a grant is worth: operator1 with usergrant passes for
  // CustomSiteOwnerOrUserSigner but not for CustomSiteOwnerSigner, where it takes ownergrant. A
  // grant must name the whole site, and a user cannot pass the role on: operator2's grant comes
  // from operator1, who holds only usergrant, so it is refused.
  struct Row {
    const char* name;
    const char* signer;
    std::vector<std::string> certificates;
    CustomSiteSignerType type;
    const char* verdict;
  } rows[] = {
      {"owner", "actionowner", {"actionreg"}, CustomSiteOwnerSigner, "accepted"},
      {"administrator", "administrator", chain, CustomSiteOwnerSigner, "accepted"},
      {"operator without grant", "operator1", chain, CustomSiteOwnerOrUserSigner, "NoAuthorizedSignature"},
      {"operator with user grant", "operator1", with({"usergrant"}), CustomSiteOwnerOrUserSigner, "accepted"},
      {"user grant, owner signers only", "operator1", with({"usergrant"}), CustomSiteOwnerSigner, "NoAuthorizedSignature"},
      {"operator with owner grant", "operator1", with({"ownergrant"}), CustomSiteOwnerSigner, "accepted"},
      {"grant for a prefix of the site", "operator1", with({"prefixgrant"}), CustomSiteOwnerOrUserSigner, "NoAuthorizedSignature"},
      {"grant with a critical extension", "operator1", with({"criticalgrant"}), CustomSiteOwnerOrUserSigner, "NoAuthorizedSignature"},
      {"grant from a user-role holder", "operator2", with({"usertouser", "operator1", "usergrant"}), CustomSiteOwnerOrUserSigner,
       "NoAuthorizedSignature"},
      {"another site's owner", "otherowner", {"actionreg"}, CustomSiteOwnerOrUserSigner, "NoAuthorizedSignature"},
  };
  int n = 0;
  for (const Row& row : rows) EXPECT_EQ(Verdict("cs-" + std::to_string(n++), row.signer, row.certificates, row.type), row.verdict) << row.name;
}

// Adds revocation lists to the shared store and takes none out, so it has to run after RoleTable,
// which expects the same usergrant to be accepted. Google Test keeps the order of definition
// unless told to shuffle.
TEST_F(CustomSite, IndirectRevocationCountsOnlyFromASignerWithStanding) {
  const std::vector<std::string> certificates = {"usergrant", "actionowner", "actionreg"};
  // Shows that the grant works before any revocation, without which the later refusal would prove
  // nothing. It also writes the file that is read twice below.
  ASSERT_EQ(Verdict("cs-indirect", "operator1", certificates, CustomSiteOwnerOrUserSigner), "accepted");
  std::string path = PKI::The().Path("cs-indirect.eml");
  X509RevocationStore::The().Add(PKI::The().CRL("otherrevokes"), nullptr);
  EXPECT_EQ(ReadVerdict(path, CustomSiteOwnerOrUserSigner), "accepted");
  X509RevocationStore::The().Add(PKI::The().CRL("adminrevokes"), nullptr);
  // The file is the same one as before; only the administrator's list is new. The administrator
  // can sign as an owner, as RoleTable shows, so this list counts where the previous one changed
  // nothing.
  EXPECT_EQ(ReadVerdict(path, CustomSiteOwnerOrUserSigner), "NoAuthorizedSignature");
  // The owner's own standing does not depend on the grant.
  EXPECT_EQ(Verdict("cs-owner-after", "actionowner", {"actionreg"}, CustomSiteOwnerSigner), "accepted");
}

TEST_F(CustomSite, SignatureForAnotherIntendedSiteIsRefused) {
  AutoX509Attribute other = MakeIntendedSiteAttribute(ConstData("CustomSite_other"));
  AutoX509Attribute same = MakeIntendedSiteAttribute(ConstData(kSite));
  std::string toOther = certtest::SignFileWithAttributes("cs-other-site", kContent, "actionowner", {"actionreg"}, {other});
  // Both files have the same content, signer and chain, so only the attribute can explain
  // different verdicts. A file without the attribute is not refused for that: the "owner" row of
  // RoleTable has none.
  std::string toSame = certtest::SignFileWithAttributes("cs-same-site", kContent, "actionowner", {"actionreg"}, {same});
  EXPECT_EQ(ReadVerdict(toOther, CustomSiteOwnerSigner), "NoAuthorizedSignature");
  EXPECT_EQ(ReadVerdict(toSame, CustomSiteOwnerSigner), "accepted");
  // The action code's file-list policy applies the same rule.
  FileListSignaturePolicy actions(false, 0, false, true, std::string(kSite));
  // The policy keeps a pointer to the set, not a copy, so m_masthead must outlive it. The operator
  // rule is off, which leaves the serial number 0 without effect.
  actions.SetKeys(m_masthead);
  SignatureSet set;
  EXPECT_EQ(certtest::Verdict([&] { ReadActionFile(FileLocation(toOther.c_str()), actions, set, nullptr); }), "NoAuthorizedSignature");
  EXPECT_EQ(certtest::Verdict([&] { ReadActionFile(FileLocation(toSame.c_str()), actions, set, nullptr); }), "accepted");
}

TEST(Roles, ExtensionsAndGrants) {
  PKI::The();
  KLDRole owner = CustomSiteOwnerRole(ConstData(kSite));
  KLDRole user = CustomSiteUserRole(ConstData(kSite));
  EXPECT_FALSE(owner == user);
  EXPECT_TRUE(owner == CustomSiteOwnerRole(ConstData(kSite)));
  AutoX509 grant = PKI::The().Certificate("usergrant");
  EXPECT_TRUE(GrantsRole(grant, user));
  EXPECT_FALSE(GrantsRole(grant, owner));
  EXPECT_FALSE(GrantsRole(nullptr, user));
  // Our extension is byte for byte the one the openssl configuration wrote.
  AutoX509Extension ours = MakeRoleExtension(user);
  // The search starts before the first extension (-1). If there is none of this kind, the index is
  // -1 and X509_get_ext gives null, which the next check catches. The pointer belongs to grant and
  // must not be freed.
  X509_EXTENSION* theirs = X509_get_ext(grant, X509_get_ext_by_NID(grant, user.nid, -1));
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(ASN1_STRING_cmp(X509_EXTENSION_get_data(ours), X509_EXTENSION_get_data(theirs)), 0);
  // A critical role extension would make the grant useless, as the criticalgrant row of RoleTable
  // shows.
  EXPECT_EQ(X509_EXTENSION_get_critical(ours), 0);
  AutoX509 made = PKI::The().Certificate("operator2");
  AddRoleExtension(made, user);
  EXPECT_TRUE(GrantsRole(made, user));
  AutoX509 owner1 = PKI::The().Certificate("actionowner");
  AutoX509 operator1 = PKI::The().Certificate("operator1");
  EXPECT_TRUE(IsAuthorizationGrantor(grant, owner1));
  // The grant comes first, the possible grantor second. This asks only who issued the grant, not
  // whether that holder may grant: operator1 counts as grantor of usertouser below, yet RoleTable
  // refuses that chain.
  EXPECT_FALSE(IsAuthorizationGrantor(grant, operator1));
  AutoX509 fromUser = PKI::The().Certificate("usertouser");
  EXPECT_TRUE(IsAuthorizationGrantor(fromUser, operator1));  // no keyCertSign, still a grantor
}

}  // namespace
