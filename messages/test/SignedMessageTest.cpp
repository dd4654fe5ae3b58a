/*
 * Signs a small message with openssl, alters the result in many ways, and checks that reading it
 * gives the verdict openssl gives, apart from a few named differences. ReadVerdict sends a file
 * through ReadActionFile with its own policy and signature set, and the outcome comes back as
 * "accepted" or the name of an exception. Split, Join and Write take the signature's DER out of a
 * message, put a changed one back and save it. Revocation lists carried by a message land in a
 * store shared by the process, so the order of reads matters there.
 */
#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <string>
#include <utility>
#include <vector>

#include "CertificateTestPKI.h"
#include "FileLocation.h"
#include "HashSet.h"
#include "KlondaDeployment.h"
#include "SignedMessageMaker.h"
#include "SignedTestFiles.h"
#include "X509RevocationStore.h"

using certtest::InPKI;
using certtest::PKI;

namespace {

// Line breaks are CRLF, the form a signature is made over. The content flip test finds the text by
// "Subject: test" and "line two", so keep both if this changes.
const char* const kContent = "Subject: test\r\n\r\nline one\r\nline two\r\n";

// Ours: a policy trusting the PKI's root.
std::string ReadVerdict(const std::string& path, bool ignoreTimeErrors = false) {
  return certtest::Verdict([&] {
    PKCS7SignaturePolicy policy;
    policy.AddTrustedCertificate(KlondaCertificate());
    // Must follow AddTrustedCertificate: before a trusted certificate is added the policy has no
    // store, and the call does nothing.
    if (ignoreTimeErrors) policy.IgnoreTimeErrors();
    SignatureSet set;
    ReadActionFile(FileLocation(path.c_str()), policy, set, nullptr);
  });
}

// The signed file split into the text around the base64 signature and the
// signature's DER, so that the DER can be changed and put back.
struct SplitFile {
  // The head ends with the blank line before the base64 text, and the tail begins with the line
  // break that ends it, so head, signature and tail leave nothing out.
  std::string head;
  std::string der;
  std::string tail;
};

std::string Base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends: 4 bytes need 8 + 1 = 9. The resize below drops the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), reinterpret_cast<const unsigned char*>(bytes.data()),
                          static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  std::string lines;
  for (std::size_t i = 0; i < out.size(); i += 64) lines += out.substr(i, 64) + "\n";
  return lines;
}

SplitFile Split(const std::string& file) {
  std::size_t part = file.find("smime.p7s");
  part = file.find("\n\n", part);
  EXPECT_NE(part, std::string::npos);
  std::size_t start = part + 2;
  std::size_t end = file.find("\n\n", start);
  SplitFile split{file.substr(0, start), "", file.substr(end)};
  std::string text;
  for (char c : file.substr(start, end - start))
    if (c != '\n' && c != '\r') text += c;
  std::string der(text.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(&der[0]), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  // EVP_DecodeBlock counts padding as decoded bytes: "QQ==" gives 3, and taking one off for each
  // "=" leaves the single real byte. Without this the DER would end in extra zeros.
  while (!text.empty() && text.back() == '=') {
    text.pop_back();
    --n;
  }
  der.resize(static_cast<std::size_t>(n));
  split.der = der;
  return split;
}

std::string Join(const SplitFile& split, const std::string& der) {
  std::string encoded = Base64(der);
  // The tail already brings the break that ends the last base64 line, so the one from Base64 is
  // dropped.
  encoded.pop_back();
  return split.head + encoded + split.tail;
}

std::string Write(const std::string& name, const std::string& bytes) {
  std::string path = PKI::The().Path(name);
  testsupport::WriteFile(path, bytes);
  return path;
}

struct VerdictRow {
  const char* name;
  const char* signer;
  const char* certfiles;
  const char* options;
  const char* tool;
  // Goes together with opensslOptions: ours skips time errors where openssl is given
  // -no_check_time, otherwise the verdicts could not be compared.
  bool ignoreTimeErrors;
  const char* opensslOptions;
};

TEST(SignedMessageReader, VerdictsEqualOpenssl) {
  const VerdictRow rows[] = {
      {"smime-sha1", "signer", "registrar.pem", "-md sha1", "smime", false, ""},
      {"smime-md5", "signer", "registrar.pem", "-md md5", "smime", false, ""},
      {"cms-sha1", "signer", "registrar.pem", "-md sha1", "cms", false, ""},
      {"outside-root", "wrong", "forger.pem", "-md sha1", "smime", false, ""},
      {"no-registrar", "signer", "", "-md sha1", "smime", false, ""},
      {"expired-fresh", "expired", "registrar.pem", "-md sha1", "smime", false, ""},
      {"expired-ignoring", "expired", "registrar.pem", "-md sha1", "smime", true, "-no_check_time"},
      {"notyet-ignoring", "notyet", "registrar.pem", "-md sha1", "smime", true, "-no_check_time"},
  };
  for (const VerdictRow& row : rows) {
    std::string path = certtest::SignFile(row.name, kContent, row.signer, row.certfiles, row.options, row.tool);
    std::string ours = ReadVerdict(path, row.ignoreTimeErrors);
    bool openssl = certtest::OpensslVerifies(path, row.opensslOptions, row.tool);
    EXPECT_EQ(ours == "accepted", openssl) << row.name << ": ours " << ours;
    // The same file with LF line breaks only.
    std::string lf;
    // The signature was made over CRLF text, so the outcome depends on how a reader treats bare
    // LF; openssl's verdict on the same changed file is the measure.
    for (char c : testsupport::ReadFile(path))
      if (c != '\r') lf += c;
    std::string lfPath = Write(std::string(row.name) + "-lf.eml", lf);
    EXPECT_EQ(ReadVerdict(lfPath, row.ignoreTimeErrors) == "accepted", certtest::OpensslVerifies(lfPath, row.opensslOptions, row.tool))
        << row.name << " with LF";
  }
}

// Where we differ from openssl on purpose.
TEST(SignedMessageReader, NamedDifferencesFromOpenssl) {
  // SHA-256 ("sha-256" in micalg) is not a digest signed content may use.
  std::string sha256 = certtest::SignFile("sha256", kContent, "signer", "registrar.pem", "-md sha256");
  EXPECT_TRUE(certtest::OpensslVerifies(sha256));
  EXPECT_EQ(ReadVerdict(sha256), "NoVerifiedSignature");
  // The transfer encoding is compared in lower case only.
  std::string file = testsupport::ReadFile(certtest::SignFile("capital", kContent, "signer", "registrar.pem"));
  std::size_t at = file.find("Content-Transfer-Encoding: base64");
  ASSERT_NE(at, std::string::npos);
  file.replace(at, 33, "Content-Transfer-Encoding: Base64");
  EXPECT_EQ(ReadVerdict(Write("capital-base64.eml", file)), "NoVerifiedSignature");
}

TEST(SignedMessageReader, EveryContentByteFlipIsRefused) {
  std::string file = testsupport::ReadFile(certtest::SignFile("flip-content", kContent, "signer", "registrar.pem"));
  std::size_t start = file.find("Subject: test");
  std::size_t end = file.find("line two") + 8;
  for (std::size_t i = start; i < end; ++i) {
    if (file[i] == '\r' || file[i] == '\n') continue;
    std::string changed = file;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    std::string path = Write("flip.eml", changed);
    EXPECT_NE(ReadVerdict(path), "accepted") << "content byte " << i;
  }
  EXPECT_FALSE(certtest::OpensslVerifies(Write("flip.eml", file.substr(0, start) + "X" + file.substr(start + 1))));
}

TEST(SignedMessageReader, SignatureByteFlipsMatchOpenssl) {
  std::string file = testsupport::ReadFile(certtest::SignFile("flip-signature", kContent, "signer", "registrar.pem"));
  SplitFile split = Split(file);
  ASSERT_GT(split.der.size(), 1000u);
  // An unchanged signature taken apart and joined again is accepted, so refusals in the loop come
  // from the flipped byte and not from the rebuilding.
  ASSERT_EQ(ReadVerdict(Write("flip-same.eml", Join(split, split.der))), "accepted");
  // The digest-algorithm list of the SignedData, which only openssl reads.
  const std::string sha1Algorithm("\x06\x05\x2B\x0E\x03\x02\x1A", 7);
  std::size_t listAt = split.der.find(sha1Algorithm);
  ASSERT_NE(listAt, std::string::npos);
  for (std::size_t i = 0; i < split.der.size(); i += 7) {
    std::string der = split.der;
    der[i] = static_cast<char>(der[i] ^ 0x01);
    std::string path = Write("flip-sig.eml", Join(split, der));
    bool ours = ReadVerdict(path) == "accepted";
    bool openssl = certtest::OpensslVerifies(path);
    // A difference is allowed in one small window: with the algorithm found at 30, bytes 26 to 38,
    // which takes in the four bytes before it and two after. It may also go in one direction, ours
    // accepting what openssl refuses.
    if (ours != openssl) {
      // Named row: a changed digest-algorithm list entry.
      EXPECT_TRUE(i >= listAt - 4 && i < listAt + sha1Algorithm.size() + 2) << "DER byte " << i << " ours " << ours;
      EXPECT_TRUE(ours);
    }
  }
}

// Every byte of the signature value, of the signed attributes and of the
// signer's certificate, flipped one at a time, is refused.
TEST(SignedMessageReader, EveryFlipOfTheSignedPartsIsRefused) {
  std::string file = testsupport::ReadFile(certtest::SignFile("flip-parts", kContent, "signer", "registrar.pem"));
  SplitFile split = Split(file);
  const std::string signer = certtest::Der(PKI::The().Certificate("signer"));
  const std::string contentTypeAttribute("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x09\x03", 11);
  const std::string rsaEncryption("\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x01\x01", 11);
  std::size_t certificateAt = split.der.find(signer);
  // Searched from the back, because the signed attributes belong to the signer info, which stands
  // behind the certificates.
  std::size_t attributesAt = split.der.rfind(contentTypeAttribute);
  ASSERT_NE(certificateAt, std::string::npos);
  ASSERT_NE(attributesAt, std::string::npos);
  // The key algorithm also occurs in the certificates, so the search starts at the attributes; the
  // next match is the signature algorithm that follows them.
  std::size_t attributesEnd = split.der.find(rsaEncryption, attributesAt);
  ASSERT_NE(attributesEnd, std::string::npos);
  struct Region {
    const char* name;
    std::size_t first;
    // One past the end. The signature value is taken as the last 128 bytes of the DER, which fits
    // a 1024-bit RSA key and a signer info without unsigned attributes.
    std::size_t last;
  } regions[] = {
      {"signer certificate", certificateAt, certificateAt + signer.size()},
      {"signed attributes", attributesAt - 4, attributesEnd},
      {"signature value", split.der.size() - 128, split.der.size()},
  };
  for (const Region& region : regions) {
    for (std::size_t i = region.first; i < region.last; ++i) {
      std::string der = split.der;
      der[i] = static_cast<char>(der[i] ^ 0x01);
      EXPECT_NE(ReadVerdict(Write("flip-part.eml", Join(split, der))), "accepted") << region.name << ", DER byte " << i;
    }
  }
}

// Puts a CRL into an already signed message. The lists of a PKCS #7 structure lie outside what the
// signer signs, so the signature still verifies.
std::string WithCRL(const std::string& name, const std::string& signedPath, const std::string& crlName) {
  SplitFile split = Split(testsupport::ReadFile(signedPath));
  const unsigned char* next = reinterpret_cast<const unsigned char*>(split.der.data());
  AutoPKCS7 signature(d2i_PKCS7(nullptr, &next, static_cast<long>(split.der.size())));
  AutoX509_CRL crl = PKI::The().CRL(crlName);
  AddRevocationList(signature, crl);
  unsigned char* bytes = nullptr;
  int length = i2d_PKCS7(signature, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return Write(name, Join(split, der));
}

TEST(SignedMessageReader, RevokedSignerStaysRefused) {
  std::string plain = certtest::SignFile("revoked2", kContent, "revoked2", "registrar.pem");
  // This has to run before crlB is read: the store keeps that list, and the same file is refused
  // afterwards.
  EXPECT_EQ(ReadVerdict(plain), "accepted");
  std::string older = WithCRL("revoked2-crlA.eml", plain, "crlA");
  EXPECT_EQ(ReadVerdict(older), "accepted");
  std::string revoking = WithCRL("revoked2-crlB.eml", plain, "crlB");
  // The signature itself still verifies, which is why the verdict speaks of authorization, unlike
  // the NoVerifiedSignature of the SHA-256 case.
  EXPECT_EQ(ReadVerdict(revoking), "NoAuthorizedSignature");
  // The set tells a revoked signer from one no trusted chain vouches for.
  const std::string unrevoked = certtest::SignFile("unrevoked", kContent, "signer", "registrar.pem");
  const std::vector<std::pair<std::string, std::size_t>> rows = {{revoking, 1}, {unrevoked, 0}};
  for (const auto& [path, revokedSigners] : rows) {
    PKCS7SignaturePolicy policy;
    policy.AddTrustedCertificate(KlondaCertificate());
    SignatureSet set;
    try {
      ReadActionFile(FileLocation(path.c_str()), policy, set, nullptr);
    } catch (const NoAuthorizedSignature&) {
    }
    EXPECT_EQ(set.RevokedSignerCount(), revokedSigners) << path;
  }
  ASSERT_EQ(InPKI("cat root.pem crlB.crl.pem > root-crlB.pem && cat root.pem crlA.crl.pem > root-crlA.pem").status, 0);
  EXPECT_FALSE(certtest::OpensslVerifies(revoking, "-CAfile root-crlB.pem -crl_check -no_check_time"));
  EXPECT_TRUE(certtest::OpensslVerifies(plain, "-CAfile root-crlA.pem -crl_check -no_check_time"));

  // Written and read back, the store still revokes; the older CRL offered
  // again changes nothing.
  X509RevocationStore& store = X509RevocationStore::The();
  BufferOfSize<1 << 16> written;
  ASSERT_LE(store.WrittenSizeBound(), written.UnusedLength());
  store.Write(written);
  store.Clear();
  ConstBuffer in(written.Written());
  store.Read(in);
  // The plain file carries no CRL, so its refusal can come only from the store read back.
  EXPECT_EQ(ReadVerdict(plain), "NoAuthorizedSignature");
  EXPECT_EQ(ReadVerdict(older), "NoAuthorizedSignature");
}

TEST(SignedMessageReader, MalformedMessages) {
  std::string good = testsupport::ReadFile(certtest::SignFile("malformed", kContent, "signer", "registrar.pem"));
  struct Row {
    const char* name;
    const char* from;
    const char* to;
    const char* verdict;
  } rows[] = {
      {"text/plain", "multipart/signed", "text/plain", "NotASignedMessage"},
      {"no micalg", "micalg=\"sha1\"", "x=\"sha1\"", "NoVerifiedSignature"},
      {"md5 micalg for a sha1 signer", "micalg=\"sha1\"", "micalg=\"md5\"", "NoVerifiedSignature"},
      {"signature of another type", "application/x-pkcs7-signature; name=\"smime.p7s\"", "application/octet-stream",
       "NoVerifiedSignature"},
  };
  for (const Row& row : rows) {
    std::string file = good;
    // Each row changes one header text and leaves the signature bytes alone. Losing
    // multipart/signed makes it no signed message at all; the other rows keep that type and lose
    // their one usable signature.
    std::size_t at = file.find(row.from);
    ASSERT_NE(at, std::string::npos) << row.name;
    file.replace(at, std::string(row.from).size(), row.to);
    EXPECT_EQ(ReadVerdict(Write("malformed.eml", file)), row.verdict) << row.name;
  }
  // A signature with its content inside is dropped.
  testsupport::CommandResult made =
      InPKI("openssl smime -sign -nodetach -md sha1 -signer signer.pem -inkey signer.key -in malformed.txt -out opaque.eml");
  ASSERT_EQ(made.status, 0);
  EXPECT_EQ(ReadVerdict(PKI::The().Path("opaque.eml")), "NotASignedMessage");
  // A signature over the same content that carries it inside, put in the
  // signature part of a multipart/signed message, is refused too.
  made = InPKI("openssl smime -sign -nodetach -md sha1 -signer signer.pem -inkey signer.key -certfile registrar.pem "
               "-outform DER -in malformed.txt -out attached.der");
  ASSERT_EQ(made.status, 0);
  // Wraps the attached form in the headers of the good message, so type and micalg are right and
  // the content inside the signature is what gets it refused.
  const std::string attached = Join(Split(good), testsupport::ReadFile(PKI::The().Path("attached.der")));
  EXPECT_EQ(ReadVerdict(Write("attached.eml", attached)), "NoVerifiedSignature");
}

TEST(SignedMessageReader, OversizedSignaturePartIsRefused) {
  std::string file = testsupport::ReadFile(certtest::SignFile("oversized", kContent, "signer", "registrar.pem"));
  SplitFile split = Split(file);
  // A valid signature followed by padding past the limit in the same part.
  std::string padded = split.der + std::string(PKCS7SignatureMaker::cSignaturePartLimit, '\0');
  EXPECT_EQ(ReadVerdict(Write("oversized.eml", Join(split, padded))), "NoVerifiedSignature");
  EXPECT_EQ(ReadVerdict(Write("padded.eml", Join(split, split.der + std::string(1000, '\0')))), "accepted");
}

TEST(SignedMessageReader, ThirdPartSignatureCountsAndCopiesKeepSigners) {
  std::string file = testsupport::ReadFile(certtest::SignFile("third", kContent, "signer", "registrar.pem"));
  std::string other = testsupport::ReadFile(certtest::SignFile("third-md5", kContent, "md5", "registrar.pem", "-md md5"));
  SplitFile mine = Split(file);
  SplitFile theirs = Split(other);
  std::size_t boundaryAt = file.find("boundary=\"") + 10;
  std::string boundary = file.substr(boundaryAt, file.find('"', boundaryAt) - boundaryAt);
  // The new part goes in front of the closing delimiter, the boundary with two dashes behind it; a
  // part after that would not belong to the message.
  std::size_t close = file.rfind("--" + boundary + "--");
  std::string third = file.substr(0, close) + "--" + boundary +
                      "\nContent-Type: application/pkcs7-signature\nContent-Transfer-Encoding: base64\n\n" + Base64(theirs.der) +
                      "\n" + file.substr(close);
  // The reader needs the digest named in micalg; without md5 here the added signature could not be
  // verified. 13 is the length of the replaced text.
  third.replace(third.find("micalg=\"sha1\""), 13, "micalg=\"sha1,md5\"");
  std::string path = Write("third.eml", third);
  PKCS7SignaturePolicy policy;
  policy.AddTrustedCertificate(KlondaCertificate());
  PKCS7SignatureSet* copy = nullptr;
  {
    SignatureSet set;
    ReadActionFile(FileLocation(path.c_str()), policy, set, nullptr);
    EXPECT_EQ(set.SignatureCount(), 2u);
    EXPECT_EQ(set.VerifiedSigners().Count(), 2u);
    EXPECT_EQ(set.AuthorizedChains().Count(), 2u);
    // Made inside the block, so that the original set is gone when the copy is examined: signers
    // that still pointed into the original's signatures would dangle.
    copy = new PKCS7SignatureSet(set);
  }
  // The copy's signers point into its own signatures.
  ASSERT_EQ(copy->VerifiedSigners().Count(), 2u);
  EXPECT_EQ(X509_cmp(copy->VerifiedSigners()[0].SigningCertificate(), PKI::The().Certificate("signer")), 0);
  EXPECT_EQ(copy->AuthorizedChains().Count(), 2u);
  delete copy;
  (void)mine;
}

TEST(PKCS7SignatureSet, SignersStacksAndFailingPolicies) {
  std::string path = certtest::SignFile("set-cases", kContent, "signer", "registrar.pem");
  AutoX509Stack context = PKI::The().Stack({"signer"});
  SignatureSet set;
  set.AddContextualCertificates(context);
  set.AddContextualCertificates(nullptr);
  SignedMessageMaker reader;
  ReadFile(FileLocation(path.c_str()), reader(LineReceiver::ignore(), set), 0);
  // The signer stands in the signature and among the contextual
  // certificates: one signer info, two verified signers, one merged stack.
  EXPECT_EQ(set.VerifiedSigners().Count(), 2u);
  EXPECT_EQ(set.SupportListCount(), 1u);

  // The policy refuses the first signer it is asked about, then accepts.
  class FirstRefused : public PKCS7SignaturePolicy {
  public:
    // Counts its calls to refuse the first signer. AuthorizeSigners must go on to the next one
    // after an exception, so two signers leave one chain.
    void CheckIntent(PKCS7_SIGNER_INFO*) const override {
      if (m_calls++ == 0) throw NoAuthorizedSignature();
    }
    mutable int m_calls = 0;
  } policy;
  policy.AddTrustedCertificate(KlondaCertificate());
  set.AuthorizeSigners(policy);
  EXPECT_EQ(set.AuthorizedChains().Count(), 1u);
  // Clear drops what came from the message and keeps the contextual certificates, which have their
  // own call.
  set.Clear();
  EXPECT_EQ(set.VerifiedSigners().Count(), 0u);
  EXPECT_EQ(set.SupportListCount(), 0u);
  EXPECT_EQ(sk_X509_num(set.ContextualCertificates()), 1);
  set.ClearContextualCertificates();
  EXPECT_EQ(set.ContextualCertificates(), nullptr);
}

TEST(HashSet, ValuesAndSelection) {
  // 64 bytes is the longest digest OpenSSL makes, so 65 bytes give an empty value and not a cut
  // one.
  EXPECT_TRUE(OpenSSLHashValue(ConstData(std::string(65, 'a'))).Empty());
  // Empty values are unequal even to each other, so a missing digest cannot pass for a match with
  // another missing one.
  EXPECT_FALSE(OpenSSLHashValue() == OpenSSLHashValue());
  HashSet hashes;
  DataReceiver& receiver = hashes(HashAlgorithmReceiver::cMD5 | HashAlgorithmReceiver::cSHA1);
  // The text "abc" arrives in two pieces, and the digests must be those of the whole; Start comes
  // first and ReceiveEnd completes them.
  receiver.Start();
  receiver.Receive(ConstData("ab"));
  receiver.Receive(ConstData("c"));
  receiver.ReceiveEnd();
  const std::string sha1 = testsupport::Unhex("a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_TRUE(hashes.SHA1()->Value() == OpenSSLHashValue(ConstData(sha1)));
  EXPECT_EQ(testsupport::Hex(std::string(hashes.MD5()->Value().Bytes().Chars(), 16)), "900150983cd24fb0d6963f7d28e17f72");
  HashSet md5Only;
  DataReceiver& empty = md5Only(HashAlgorithmReceiver::cMD5);
  // No data at all still gives a digest, the one of empty input, and an algorithm that was not
  // selected gives null.
  empty.Start();
  empty.ReceiveEnd();
  EXPECT_EQ(md5Only.SHA1(), nullptr);
  EXPECT_EQ(testsupport::Hex(std::string(md5Only.MD5()->Value().Bytes().Chars(), 16)), "d41d8cd98f00b204e9800998ecf8427e");
  AutoX509Attribute attribute = MessageDigestAttribute(OpenSSLHashValue(ConstData(sha1)));
  ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attribute, 0);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(value->type, V_ASN1_OCTET_STRING);
  EXPECT_EQ(ASN1_STRING_length(value->value.octet_string), 20);
}

TEST(SignatureAcceptancePolicy, TimeErrorsAndTrust) {
  // A certificate that is already fine passes without the context being needed, so null will do.
  EXPECT_EQ(PKCS7SignaturePolicy::IgnoreTimeErrorsWhenVerifying(1, nullptr), 1);
  std::string expired = certtest::SignFile("policy-expired", kContent, "expired", "registrar.pem");
  PKCS7SignaturePolicy policy;
  policy.IgnoreTimeErrors();  // no store yet: nothing
  SignatureSet set;
  EXPECT_EQ(certtest::Verdict([&] { ReadActionFile(FileLocation(expired.c_str()), policy, set, nullptr); }), "NoAuthorizedSignature");
  // Adding the same certificate twice is allowed. The time setting has to be given again now that
  // a store exists.
  policy.AddTrustedCertificate(KlondaCertificate());
  policy.AddTrustedCertificate(KlondaCertificate());
  policy.IgnoreTimeErrors();
  EXPECT_EQ(certtest::Verdict([&] { ReadActionFile(FileLocation(expired.c_str()), policy, set, nullptr); }), "accepted");
  // Two reads went into the same set and one signer is left, so the second read did not add to the
  // first.
  ASSERT_EQ(set.VerifiedSigners().Count(), 1u);
  PKCS7SignaturePolicy copy(policy);
  EXPECT_EQ(certtest::Verdict([&] { copy.AuthorizeSigner(set.VerifiedSigners()[0]); }), "accepted");
  policy.ClearTrustedCertificates();
  policy.AddTrustedCertificate(KlondaCertificate());
  // Clearing the certificates also dropped the time setting, so the expired certificate is refused
  // with error 10, certificate has expired.
  EXPECT_EQ(certtest::Verdict([&] { policy.AuthorizeSigner(set.VerifiedSigners()[0]); }), "X509VerifyError 10");
  // The registrar as a contextual certificate stands in for the signature's.
  std::string bare = certtest::SignFile("policy-bare", kContent, "signer", "");
  AutoX509Stack registrar = PKI::The().Stack({"registrar"});
  SignatureSet withContext;
  // The bare message has no registrar inside, so its chain needs the one passed in. The copy is
  // used because it still ignores time errors and trusts the root, whatever happened to policy.
  EXPECT_EQ(certtest::Verdict([&] { ReadActionFile(FileLocation(bare.c_str()), copy, withContext, registrar); }), "accepted");
  EXPECT_EQ(withContext.SupportListCount(), 1u);
}

}  // namespace
