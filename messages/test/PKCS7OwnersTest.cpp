// The PKCS#7 owners and operations on structures that the openssl command
// line made and reads back, and the CRLs they carry offered to a store.
#include <gtest/gtest.h>

#include <string>

#include "AutoBIO.h"
#include "AutoPKCS7.h"
#include "CertificateTestPKI.h"
#include "X509RevocationStore.h"

using certtest::InPKI;
using certtest::PKI;

namespace {

// d2i_PKCS7 moves the pointer it is given past the bytes it has read, hence the local one. It
// returns null for input it cannot parse, which the callers see as Empty().
AutoPKCS7 ReadDER(const std::string& der) {
  const unsigned char* next = reinterpret_cast<const unsigned char*>(der.data());
  return AutoPKCS7(d2i_PKCS7(nullptr, &next, static_cast<long>(der.size())));
}

// The pointer must start as null: i2d_PKCS7 then allocates the buffer itself, and it has to be
// released with OPENSSL_free once the bytes are copied.
std::string WriteDER(PKCS7* signature) {
  unsigned char* bytes = nullptr;
  int length = i2d_PKCS7(signature, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

}  // namespace

TEST(PKCS7OwnersTest, SignersOfAnOpenSSLSignature) {
  const PKI& pki = PKI::The();
  // The commands are joined with &&, so "ok" is printed only if the signing worked. The
  // registrar's certificate is added as an extra that signed nothing.
  auto made = InPKI("printf 'content' > content.txt && openssl smime -sign -binary -in content.txt -signer signer.pem -inkey signer.key "
                    "-certfile registrar.pem -outform DER -out signature.der && echo ok");
  ASSERT_NE(made.out.find("ok"), std::string::npos);
  AutoPKCS7 signature = ReadDER(pki.Bytes("signature.der"));
  ASSERT_FALSE(signature.Empty());
  AutoPKCS7 copy = DuplicatePKCS7(signature);
  // The duplicate must encode to the very bytes that openssl wrote.
  EXPECT_EQ(WriteDER(copy), pki.Bytes("signature.der"));

  AutoX509ReferenceStack signers = GetSigners(signature, nullptr);
  // The signature carries two certificates, but only the one that its signer info names counts as
  // a signer.
  ASSERT_EQ(sk_X509_num(signers), 1);
  AutoX509 signer = pki.Certificate("signer");
  EXPECT_EQ(X509_cmp(sk_X509_value(signers, 0), signer), 0);
  PKCS7_SIGNER_INFO* info = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(signature), 0);
  EXPECT_TRUE(Matches(info, signer));
  EXPECT_FALSE(Matches(info, pki.Certificate("operator")));  // same issuer, other serial
  EXPECT_FALSE(Matches(info, pki.Certificate("rootleaf")));  // other issuer
  // The forger's leaf has the same issuer name and serial: names and serials
  // are all that is compared.
  EXPECT_TRUE(Matches(info, pki.Certificate("wrong")));
  EXPECT_FALSE(Matches(nullptr, signer));

  // Without the signer among its certificates nobody is found.
  AutoPKCS7 bare = CreatePKCS7();
  SetType(bare, NID_pkcs7_signed);
  EXPECT_TRUE(GetSigners(bare, nullptr).Empty());
}

TEST(PKCS7OwnersTest, BuiltStructuresReadInOpenSSL) {
  const PKI& pki = PKI::The();
  AutoPKCS7 signature = CreatePKCS7();
  SetType(signature, NID_pkcs7_signed);
  // The order counts: the type decides which inner structure exists to take the content, and the
  // content must exist before it can be detached.
  PKCS7_content_new(signature, NID_pkcs7_data);
  SetDetached(signature, true);
  EXPECT_TRUE(PKCS7_is_detached(signature));
  AddCertificates(signature, pki.Stack({"registrar", "signer"}));
  AutoX509_CRLStack crls = CreateX509_CRLStack();
  AddX509_CRL(crls, pki.CRL("current"));
  AddRevocationLists(signature, crls);

  AutoPKCS7SignerInfo info(PKCS7_SIGNER_INFO_new());
  AutoEVP_PKEY key;
  {
    // The inner scope closes the key file as soon as the key is read.
    AutoBIO file(BIO_new_file(pki.Path("signer.key").c_str(), "r"));
    key = ReadPrivateKey(file, "");
  }
  // This fills in the signer's identity, key and digest but computes no signature; openssl is only
  // asked below to print what the structure holds.
  ASSERT_EQ(PKCS7_SIGNER_INFO_set(info, pki.Certificate("signer"), key, EVP_sha1()), 1);
  AddSigner(signature, info);
  // The structure now owns the signer info. If this owner still held it too, it would be freed
  // twice.
  EXPECT_TRUE(info.Empty());

  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("built.der"), WriteDER(signature));
  auto printed = testsupport::RunCommand("openssl pkcs7 -inform DER -in '" + dir.File("built.der") + "' -print_certs -noout 2>&1");
  EXPECT_NE(printed.out.find("CN = Test Registrar"), std::string::npos) << printed.out;
  EXPECT_NE(printed.out.find("CN = Site Signer"), std::string::npos) << printed.out;
  // This text comes from the printed CRL, so it shows that the revocation list was written along
  // with the certificates.
  EXPECT_NE(printed.out.find("Last Update"), std::string::npos) << printed.out;

  // A structure of another type refuses a signer; the owner keeps it.
  AutoPKCS7 data = CreatePKCS7();
  SetType(data, NID_pkcs7_data);
  AutoPKCS7SignerInfo kept(PKCS7_SIGNER_INFO_new());
  // Plain data has no place for signers or certificates, so both additions must fail.
  EXPECT_THROW(AddSigner(data, kept), PKCS7AddSignerFailed);
  EXPECT_THROW(AddCertificate(data, pki.Certificate("root")), PKCS7AddCertificateFailed);
  // The identifier is a valid one, but it names an attribute and not a PKCS#7 content type.
  EXPECT_THROW(SetType(data, NID_commonName), PKCS7SetTypeFailed);

  AutoPKCS7 envelope = CreatePKCS7();
  SetType(envelope, NID_pkcs7_enveloped);
  SetCipher(envelope, EVP_aes_128_cbc());
  AddRecipients(envelope, pki.Stack({"signer"}));
  // The member d is a union, and enveloped may be read only because SetType chose that type above.
  EXPECT_EQ(sk_PKCS7_RECIP_INFO_num(envelope->d.enveloped->recipientinfo), 1);
}

TEST(PKCS7OwnersTest, TheCRLsASignatureCarriesReachTheStore) {
  const PKI& pki = PKI::The();
  // crl2pkcs7 makes a signed-data structure without any signer, just a container for the CRL and
  // the certificate.
  ASSERT_EQ(InPKI("openssl crl2pkcs7 -in current.crl.pem -certfile registrar.pem -outform DER -out carried.der").status, 0);
  AutoPKCS7 signature = ReadDER(pki.Bytes("carried.der"));
  ASSERT_FALSE(signature.Empty());
  X509RevocationStore store;
  StoreRevocations(signature, signature->d.sign->cert, store);
  AutoX509_CRLStack stored = store.GetRevocationStack();
  ASSERT_EQ(sk_X509_CRL_num(stored), 1);
  EXPECT_EQ(certtest::Der(sk_X509_CRL_value(stored, 0)), pki.Bytes("current.crl.der"));
  AutoPKCS7 none = CreatePKCS7();
  SetType(none, NID_pkcs7_signed);
  StoreRevocations(none, nullptr, store);
  // A structure without CRLs adds nothing, even with no certificates given, so the store still
  // holds the one from before.
  EXPECT_EQ(sk_X509_CRL_num(store.GetRevocationStack()), 1);
}
