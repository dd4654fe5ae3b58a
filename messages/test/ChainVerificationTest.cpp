// Chains built by BuildVerifiedChain against `openssl verify -purpose
// smimesign -no_check_time` on the same certificates, the verification
// error classes, and store copies.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "CertificateTestPKI.h"
#include "KLDNameComparison.h"
#include "X509Store.h"

using certtest::InPKI;
using certtest::PKI;

namespace {

struct ChainRow {
  const char* leaf;
  std::vector<std::string> untrusted;
  std::vector<std::string> trusted;
};

// 0 when openssl accepts the chain, else the first error it names.
int OpenSSLVerdict(const ChainRow& row) {
  std::string command = "cat";
  for (const std::string& name : row.trusted) command += " " + name + ".pem";
  command += " > trusted.pem && ";
  std::string untrusted;
  if (!row.untrusted.empty()) {
    command += "cat";
    for (const std::string& name : row.untrusted) command += " " + name + ".pem";
    command += " > untrusted.pem && ";
    untrusted = "-untrusted untrusted.pem ";
  }
  command += "openssl verify -purpose smimesign -no_check_time -CAfile trusted.pem " + untrusted + row.leaf + ".pem 2>&1";
  auto result = InPKI(command);
  std::smatch match;
  if (std::regex_search(result.out, match, std::regex("error ([0-9]+) at"))) return std::stoi(match[1]);
  EXPECT_EQ(result.status, 0) << result.out;
  return 0;
}

AutoX509_STORE TrustedStore(const std::vector<std::string>& names) {
  AutoX509_STORE store = NewX509_STORE();
  for (const std::string& name : names) AddToX509_STORE(store, PKI::The().Certificate(name).Get());
  X509_VERIFY_PARAM_set_flags(X509_STORE_get0_param(store), X509_V_FLAG_NO_CHECK_TIME);
  return store;
}

// 0 and the chain's subjects when ours accepts, else the error code.
int OurVerdict(const ChainRow& row, std::vector<std::string>* subjects = nullptr) {
  const PKI& pki = PKI::The();
  AutoX509_STORE store = TrustedStore(row.trusted);
  AutoX509Stack untrusted = pki.Stack(row.untrusted);
  AutoX509 leaf = pki.Certificate(row.leaf);
  try {
    AutoX509Stack chain = BuildVerifiedChain(store, leaf, untrusted, X509_PURPOSE_SMIME_SIGN);
    for (int i = 0; subjects && i < sk_X509_num(chain); ++i) {
      char text[256];
      X509_NAME_oneline(X509_get_subject_name(sk_X509_value(chain, i)), text, sizeof text);
      subjects->push_back(text);
    }
    return 0;
  } catch (const X509VerifyGenericError& error) {
    return error.code;
  }
}

}  // namespace

TEST(ChainVerificationTest, VerdictsEqualOpenSSLVerify) {
  const ChainRow rows[] = {
      {"signer", {"registrar"}, {"root"}},
      {"expired", {"registrar"}, {"root"}},
      {"notyet", {"registrar"}, {"root"}},
      {"md5", {"registrar"}, {"root"}},
      {"sha1", {"registrar"}, {"root"}},
      {"sha256", {"registrar"}, {"root"}},
      {"revoked", {"registrar"}, {"root"}},
      {"signer", {}, {"root"}},
      {"signer", {}, {"registrar"}},
      {"signer", {"registrar"}, {"pairtwo"}},
      {"wrong", {"registrar"}, {"root"}},
      {"wrong", {"forger"}, {"root"}},
      {"rootleaf", {}, {"root"}},
      {"registrar", {}, {"root"}},
      {"root", {}, {"root"}},
  };
  for (const ChainRow& row : rows) {
    EXPECT_EQ(OurVerdict(row), OpenSSLVerdict(row)) << row.leaf << " under " << (row.trusted.empty() ? "" : row.trusted[0]);
  }
}

TEST(ChainVerificationTest, ACAWithoutCertificateSigningIsNoIssuer) {
  // openssl takes the CA as the issuer and then refuses it (79, invalid
  // CA); the issuer test installed here refuses it as the issuer, so the
  // chain ends for want of one. Both refuse.
  ChainRow row{"undercertsign", {"nocertsign"}, {"root"}};
  EXPECT_EQ(OpenSSLVerdict(row), X509_V_ERR_INVALID_CA);
  EXPECT_EQ(OurVerdict(row), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
}

TEST(ChainVerificationTest, ChainRunsFromTheSignerToTheAnchor) {
  std::vector<std::string> subjects;
  ASSERT_EQ(OurVerdict({"signer", {"registrar", "md5"}, {"root"}}, &subjects), 0);
  ASSERT_EQ(subjects.size(), 3u);
  EXPECT_NE(subjects[0].find("Site Signer"), std::string::npos);
  EXPECT_NE(subjects[1].find("Test Registrar"), std::string::npos);
  EXPECT_NE(subjects[2].find("Test Root"), std::string::npos);
}

TEST(ChainVerificationTest, ChainAcrossANamePairBuildsOnlyWithThePairComparison) {
  // pairleaf names "Pair One" as its issuer; the store holds only "Pair
  // Two", the same key under the other name of a pair.
  ChainRow row{"pairleaf", {}, {"pairtwo"}};
  EXPECT_EQ(OpenSSLVerdict(row), X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY);
  std::vector<std::string> subjects;
  ASSERT_EQ(OurVerdict(row, &subjects), 0);
  ASSERT_EQ(subjects.size(), 2u);
  EXPECT_NE(subjects[1].find("Pair Two"), std::string::npos);

  // The shared leaf keeps its own encoding.
  const PKI& pki = PKI::The();
  AutoX509 leaf = pki.Certificate("pairleaf");
  AutoX509 two = pki.Certificate("pairtwo");
  EXPECT_EQ(KLD_check_issued(nullptr, leaf, two), 1);
  EXPECT_EQ(certtest::Der(leaf), pki.Bytes("pairleaf.der"));
  EXPECT_EQ(KLD_check_issued(nullptr, leaf, pki.Certificate("root").Get()), 0);

  // A store with OpenSSL's own lookup and issuer test does not find it.
  AutoX509_STORE store = TrustedStore({"pairtwo"});
  AutoX509_STORE_CTX context(store, leaf, nullptr);
  EXPECT_THROW(VerifyCertificates(context), X509VerifyError<X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY>);
}

TEST(ChainVerificationTest, ErrorCodesMapToTheirClasses) {
  EXPECT_THROW(ThrowX509VerifyError(10), X509VerifyError<10>);
  EXPECT_THROW(ThrowX509VerifyError(2), X509VerifyError<2>);
  EXPECT_THROW(ThrowX509VerifyError(32), X509VerifyError<32>);
  EXPECT_THROW(ThrowX509VerifyError(50), X509VerifyError<50>);
  for (int code : {33, 1, 0, -4, 49, 51, 79}) {
    try {
      ThrowX509VerifyError(code);
      ADD_FAILURE();
    } catch (const X509VerifyError<32>&) {
      ADD_FAILURE() << code;
    } catch (const X509VerifyGenericError& error) {
      EXPECT_EQ(error.code, code);
    }
  }
  EXPECT_THROW(BuildVerifiedChain(nullptr, PKI::The().Certificate("signer"), nullptr, X509_PURPOSE_SMIME_SIGN), NoTrustedCertificates);
}

TEST(ChainVerificationTest, StoreContainsAndCopies) {
  const PKI& pki = PKI::The();
  AutoX509_STORE store = TrustedStore({"root", "registrar"});
  AddToX509_STORE(store, pki.CRL("current").Get());
  EXPECT_TRUE(X509_STOREContains(store, pki.Certificate("root")));
  // The forger has the registrar's name and another key.
  EXPECT_FALSE(X509_STOREContains(store, pki.Certificate("forger")));

  static int calls = 0;
  X509_STORE_set_verify_cb(store, [](int ok, X509_STORE_CTX*) {
    ++calls;
    return ok;
  });
  AutoX509_STORE copy = DuplicateX509_STORE(store);
  store.Reset();  // the copy answers alone
  EXPECT_TRUE(X509_STOREContains(copy, pki.Certificate("registrar")));
  EXPECT_EQ(sk_X509_OBJECT_num(X509_STORE_get0_objects(copy)), 3);
  EXPECT_TRUE(X509_VERIFY_PARAM_get_flags(X509_STORE_get0_param(copy)) & X509_V_FLAG_NO_CHECK_TIME);
  AutoX509 signer = pki.Certificate("signer");
  EXPECT_EQ(sk_X509_num(BuildVerifiedChain(copy, signer, nullptr, X509_PURPOSE_SMIME_SIGN)), 3);
  EXPECT_GT(calls, 0);  // the verify callback came along
  X509_OBJECT* empty = X509_OBJECT_new();
  EXPECT_THROW(AddToX509_STORE(copy, empty), AddToX509_STORE_Failed);
  X509_OBJECT_free(empty);
}
