// The signature test of content files that hold actions, on files that the
// openssl command line signs, with openssl's own verdict beside ours.
#include <gtest/gtest.h>

#include <string>

#include "ActionFixture.h"
#include "ActionState.h"
#include "CertificateTestPKI.h"
#include "SignedTestFiles.h"

namespace {

// Signs a masthead and several messages with test keys and checks which of them
// VerifyActionMastheadSignature accepts for the site. SetUp joins the certificate chain, signs the
// masthead and then prepares the site folder with its CertStore.dat; the test signs its content on
// top of that state and goes through Verify, which supplies the same masthead each time. This URL
// goes into both the masthead text and the test site, so that the two agree.
const char* const kActionGather = "http://RELAY.example.test:52311/cgi-bin/actionsite";

std::string MastheadText() {
  return std::string("x-remedon-site-gather-url: ") + kActionGather +
         "\r\nx-remedon-site-name: actionsite\r\norganization: Action Org\r\n"
         "content-type: multipart/related; type=\"application/x-remedon-site-masthead\"; boundary=\"B\"\r\n"
         "\r\n--B\r\n\r\nbody\r\n--B--\r\n";
}

class ActionSignature : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_EQ(certtest::InPKI("cat actionreg.pem actionowner.pem > actionchain.pem").status, 0);
    m_masthead = certtest::SignFile("action-masthead", MastheadText(), "actionowner", "actionreg.pem");
    actiontest::MakeActionSite(m_site.Get());
    // An empty certificate set.
    testsupport::WriteFile(std::string(m_site.Get().GetFolder().FullPathName()) + "/CertStore.dat",
                           std::string("\xA1\x00", 2));
  }
  bool Verify(const std::string& file, Site* site) {
    return VerifyActionMastheadSignature(FileLocation(file.c_str()), site, FileLocation(m_masthead.c_str()));
  }

  std::string m_masthead;
  sitestest::TestSite m_site{"actionsite", kActionGather};
  const std::string m_content = "subject: an action\r\n\r\nbody\r\n";
};

TEST_F(ActionSignature, OnlyAKeyTheMastheadAuthorizesForTheSitePasses) {
  const std::string good = certtest::SignFile("sig-good", m_content, "actionowner", "actionreg.pem");
  const std::string other = certtest::SignFile("sig-other", m_content, "otherowner", "actionreg.pem");
  const std::string expired = certtest::SignFile("sig-expired", m_content, "expiredop", "actionchain.pem");
  std::string flipped = testsupport::ReadFile(good);
  const std::size_t body = flipped.find("an action");
  ASSERT_NE(body, std::string::npos);
  // Turns "an action" into "An action" inside the signed file, so the signature stays in place
  // while the text it covers differs by one letter.
  flipped[body] = 'A';
  const std::string flippedPath = certtest::PKI::The().Path("sig-flipped.eml");
  testsupport::WriteFile(flippedPath, flipped);

  EXPECT_TRUE(Verify(good, &m_site.Get()));
  EXPECT_FALSE(Verify(other, &m_site.Get()));
  EXPECT_TRUE(Verify(expired, &m_site.Get()));  // time errors are ignored
  EXPECT_FALSE(Verify(flippedPath, &m_site.Get()));
  EXPECT_FALSE(Verify(good, nullptr));

  // openssl's cryptographic verdicts under the same root agree.
  EXPECT_TRUE(certtest::OpensslVerifies(good, "", "cms"));
  EXPECT_FALSE(certtest::OpensslVerifies(flippedPath, "", "cms"));
  EXPECT_FALSE(certtest::OpensslVerifies(expired, "", "cms"));
  // The two calls on this file differ only in the time check, so the expiry is openssl's only
  // objection to it.
  EXPECT_TRUE(certtest::OpensslVerifies(expired, "-no_check_time", "cms"));

  // Without the site's certificate file the test fails.
  std::remove((std::string(m_site.Get().GetFolder().FullPathName()) + "/CertStore.dat").c_str());
  // Stays last because CertStore.dat is not written back. The same arguments passed at the top of
  // the test, so the missing file alone makes the difference.
  EXPECT_FALSE(Verify(good, &m_site.Get()));
}

}  // namespace
