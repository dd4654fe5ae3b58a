// The owners of OpenSSL objects, their operations, ASN.1 values and
// attributes, certificate files and the digests.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "AutoASN1.h"
#include "AutoBIO.h"
#include "AutoX509.h"
#include "CertificateTestPKI.h"
#include "EVPInitializer.h"
#include "ReadX509File.h"

using certtest::PKI;

namespace {

// Registrations our code makes, by digest type (the test binary is linked
// with --wrap=EVP_add_digest).
std::map<int, int>& Registrations() {
  // Built on first use, so a registration made while other static objects are still being
  // initialized finds the map ready.
  static std::map<int, int> counts;
  return counts;
}

}  // namespace

// With --wrap the linker binds this name to OpenSSL's own EVP_add_digest.
extern "C" int __real_EVP_add_digest(const EVP_MD* digest);
// Receives the calls made from the objects linked into this binary, counts them and passes them
// on, so the digest still gets registered. C linkage is required, because the linker matches the
// plain symbol name.
extern "C" int __wrap_EVP_add_digest(const EVP_MD* digest) {
  ++Registrations()[EVP_MD_get_type(digest)];
  return __real_EVP_add_digest(digest);
}

TEST(CertificateOwnersTest, CopiesHandTheObjectOver) {
  AutoX509 first = PKI::The().Certificate("root");
  // Kept as a raw pointer, since after the copy below the first owner can no longer tell which
  // object it held.
  X509* certificate = first.Get();
  // Copying an owner moves the object: the source is left empty. DuplicateX509 is the way to get a
  // second owner that outlives the first.
  AutoX509 second = first;
  EXPECT_TRUE(first.Empty());
  EXPECT_EQ(second.Get(), certificate);
  AutoX509 shared = DuplicateX509(second);
  second.Reset();
  EXPECT_EQ(X509_NAME_cmp(X509_get_subject_name(shared), X509_get_subject_name(shared)), 0);  // still alive
  EXPECT_THROW(CreateX509(ConstData("\x30\x03\x02\x01\x01", 5)), CreateX509Failed);
  // Decoding stops at the end of the certificate, so bytes after it are accepted and don't show up
  // when it is encoded again.
  std::string der = PKI::The().Bytes("root.der") + "trailing";
  EXPECT_EQ(certtest::Der(CreateX509(ConstData(der))), PKI::The().Bytes("root.der"));
}

TEST(CertificateOwnersTest, BIOsAndTheirChains) {
  AutoBIO memory = NewBIO(BIO_s_mem());
  BIO* target = memory.Get();
  // Writing an empty range does nothing and returns the BIO, and a null BIO stays null, so a
  // series of << needs no checks in between.
  EXPECT_EQ(target << ConstData(), target);
  EXPECT_EQ(static_cast<BIO*>(nullptr) << ConstData("x"), nullptr);

  AutoBIODeque chain;
  // The digest BIO goes in first and becomes the head. What is written there is hashed and passed
  // on unchanged to the memory BIO behind it.
  chain.PushBack(NewDigestBIO(EVP_sha1()));
  EXPECT_FALSE(chain.Empty());
  chain.PushBack(memory);
  // PushBack takes the BIO over, so the chain is now its owner.
  EXPECT_TRUE(memory.Empty());
  chain.Head() << ConstData("abc");
  FlushBIO(chain.Head());
  unsigned char digest[EVP_MAX_MD_SIZE];
  // On a digest BIO, BIO_gets returns the digest of what has passed through: 20 bytes for SHA-1,
  // here the well-known value for "abc".
  EXPECT_EQ(BIO_gets(chain.Head(), reinterpret_cast<char*>(digest), sizeof digest), 20);
  EXPECT_EQ(testsupport::Hex(std::string(reinterpret_cast<char*>(digest), 20)), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Takes the digest BIO off the front; the next call yields the memory BIO, which can then be
  // read by itself.
  AutoBIO head = chain.PopFront();
  EXPECT_FALSE(head.Empty());
  AutoBIO last = chain.PopFront();
  EXPECT_TRUE(chain.Empty());
  EXPECT_TRUE(chain.PopFront().Empty());
  // Four zero bytes, so the three that are read end in a zero for the string comparison.
  char text[4] = {};
  EXPECT_EQ(BIO_read(last, text, 3), 3);
  EXPECT_STREQ(text, "abc");
}

TEST(CertificateOwnersTest, PrivateKeys) {
  const PKI& pki = PKI::The();
  AutoBIO file(BIO_new_file(pki.Path("signer.key").c_str(), "r"));
  AutoEVP_PKEY key = ReadPrivateKey(file, "");
  AutoX509 signer = pki.Certificate("signer");
  EXPECT_TRUE(CertificateMatchesPrivateKey(signer, key));
  EXPECT_THROW(CheckCertificateMatchesPrivateKey(pki.Certificate("root"), key), CertificateDoesNotMatchPrivateKey);

  AutoBIO written = NewBIO(BIO_s_mem());
  WritePrivateKey(written, key, EVP_aes_128_cbc(), "secret phrase");
  char* pem = nullptr;
  // The pointer leads into the BIO's own memory, which has no terminating zero; hence the copy
  // with an explicit length.
  long length = BIO_get_mem_data(written.Get(), &pem);
  std::string encrypted(pem, static_cast<std::size_t>(length));
  EXPECT_NE(encrypted.find("ENCRYPTED PRIVATE KEY"), std::string::npos);
  // Reading uses a BIO up, so each attempt gets a new one. BIO_new_mem_buf doesn't copy, so the
  // encrypted text has to outlive them all.
  AutoBIO again(BIO_new_mem_buf(encrypted.data(), static_cast<int>(encrypted.size())));
  EXPECT_TRUE(CertificateMatchesPrivateKey(signer, ReadPrivateKey(again, "secret phrase")));
  AutoBIO wrong(BIO_new_mem_buf(encrypted.data(), static_cast<int>(encrypted.size())));
  EXPECT_THROW(ReadPrivateKey(wrong, "other phrase"), ReadPrivateKeyFailed);
  AutoBIO tooLong(BIO_new_mem_buf(encrypted.data(), static_cast<int>(encrypted.size())));
  // A phrase longer than OpenSSL's password buffer must fail, not be cut to fit.
  EXPECT_THROW(ReadPrivateKey(tooLong, std::string(5000, 'x')), ReadPrivateKeyFailed);
  // openssl reads what we wrote.
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("key.pem"), encrypted);
  EXPECT_EQ(testsupport::RunCommand("openssl pkey -in '" + dir.File("key.pem") + "' -passin pass:'secret phrase' -noout").status, 0);
}

TEST(CertificateOwnersTest, CertificateComparisons) {
  const PKI& pki = PKI::The();
  AutoX509 one = pki.Certificate("pairone");
  AutoX509 two = pki.Certificate("pairtwo");
  AutoX509 root = pki.Certificate("root");
  EXPECT_TRUE(PublicKeysAreEqual(one, one));
  // These two certificates have the same key and serial but different names, which separates the
  // comparisons from one another.
  EXPECT_TRUE(PublicKeysAreEqual(one, two));
  EXPECT_FALSE(PublicKeysAreEqual(one, root));
  // A missing certificate equals nothing: the result is false, with no exception.
  EXPECT_FALSE(PublicKeysAreEqual(one, nullptr));
  EXPECT_TRUE(SerialNumbersAreEqual(one, two));
  EXPECT_FALSE(SerialNumbersAreEqual(one, nullptr));
  EXPECT_TRUE(IsSignedBy(one, GetPublicKey(two)));
  EXPECT_FALSE(IsSignedBy(one, GetPublicKey(root)));

  // Equal names and serials where only one has a subject key identifier.
  AutoX509 bare = CreateX509(ConstData(certtest::Der(root)));
  DeleteExtensionsByNID(bare, NID_subject_key_identifier);
  EXPECT_EQ(X509_get_ext_by_NID(bare, NID_subject_key_identifier, -1), -1);
  // An identifier missing on one side doesn't count as a difference.
  EXPECT_TRUE(IdenticalForCertificateLookup(root, bare));
  EXPECT_FALSE(IdenticalForCertificateLookup(root, one));
  // The authority key identifier is built from the certificate's subject key identifier, so
  // without one there is nothing to make it from.
  EXPECT_THROW(MakeAuthorityKeyID(bare), MakeAuthorityKeyID_Failed);
  AutoAuthorityKeyID identifier = MakeAuthorityKeyID(root);
  CacheExtensions(root);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(identifier->keyid, X509_get0_subject_key_id(root)), 0);
  AutoX509Extension extension = MakeX509Extension(identifier);
  EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(extension)), NID_authority_key_identifier);
}

TEST(CertificateOwnersTest, KeyUsageExtensions) {
  // No usage at all still gives an extension, and a critical one.
  AutoX509Extension none = MakeKeyUsageExtension(0);
  EXPECT_TRUE(X509_EXTENSION_get_critical(none));
  EXPECT_EQ(ASN1_STRING_length(X509_EXTENSION_get_data(none)), 3);  // BIT STRING of no bits: 03 01 00
  AutoX509 certificate = CreateX509();
  // Named bits: 0 digitalSignature, 5 keyCertSign.
  AddKeyUsageExtension(certificate, (1UL << 0) | (1UL << 5));
  CacheExtensions(certificate);
  // The argument counts bits from the lowest, while OpenSSL's constants follow the encoding, where
  // bit 0 is the top of the first byte. So 0x21 goes in, and 0x80 | 0x04 = 0x84 comes out.
  EXPECT_EQ(X509_get_key_usage(certificate), static_cast<uint32_t>(KU_DIGITAL_SIGNATURE | KU_KEY_CERT_SIGN));
}

TEST(CertificateOwnersTest, CRLsAndTheirIssuers) {
  const PKI& pki = PKI::The();
  AutoX509_CRL crl = pki.CRL("current");
  AutoX509Stack none = CreateX509Stack();
  EXPECT_EQ(FindIssuingCertificate(crl, none), nullptr);
  // The issuer is last, so the search has to pass over two candidates before it.
  AutoX509Stack candidates = pki.Stack({"forger", "root", "registrar"});
  EXPECT_EQ(FindIssuingCertificate(crl, candidates), sk_X509_value(candidates, 2));
  // The right name and key but another key identifier: skipped.
  AutoX509 registrar = pki.Certificate("registrar");
  AutoX509 other = CreateX509(ConstData(certtest::Der(registrar)));
  // Has to come before the new identifier is added: X509V3_ADD_DEFAULT fails if the extension is
  // already there.
  DeleteExtensionsByNID(other, NID_subject_key_identifier);
  ASN1_OCTET_STRING* keyID = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(keyID, reinterpret_cast<const unsigned char*>("other"), 5);
  X509_add1_ext_i2d(other, NID_subject_key_identifier, keyID, 0, X509V3_ADD_DEFAULT);
  // The extension holds an encoded copy, so the string is still ours to free.
  ASN1_OCTET_STRING_free(keyID);
  AutoX509Stack mismatched = CreateX509Stack();
  PushX509(mismatched, other);
  EXPECT_EQ(FindIssuingCertificate(crl, mismatched), nullptr);
  EXPECT_FALSE(IsSignedBy(crl, nullptr));
  EXPECT_TRUE(KeyIDExtension(static_cast<X509_CRL*>(nullptr)).Empty());
  EXPECT_FALSE(KeyIDExtension(crl).Empty());
}

TEST(CertificateOwnersTest, ASN1ValuesAndAttributes) {
  for (bool value : {true, false}) {
    AutoX509Attribute attribute = NewBooleanX509Attribute(NID_pkcs9_challengePassword, value);
    ASN1_TYPE* type = X509_ATTRIBUTE_get0_type(attribute, 0);
    ASSERT_EQ(ASN1_TYPE_get(type), V_ASN1_BOOLEAN);
    // A null pointer makes i2d_ASN1_TYPE allocate the output, which is then released with
    // OPENSSL_free. DER writes true as ff, hence "0101ff".
    unsigned char* der = nullptr;
    int length = i2d_ASN1_TYPE(type, &der);
    EXPECT_EQ(testsupport::Hex(std::string(reinterpret_cast<char*>(der), static_cast<std::size_t>(length))), value ? "0101ff" : "010100");
    OPENSSL_free(der);
  }
  AutoASN1BitString bits = NewASN1BitString();
  // Bit 15 needs two bytes. Bit 100 lies beyond them and reads as false until setting it extends
  // the string to 13 bytes; clearing it again must not disturb bit 15.
  SetBit(bits, 15, true);
  EXPECT_FALSE(GetBit(bits, 100));
  SetBit(bits, 100, true);
  EXPECT_TRUE(GetBit(bits, 100));
  SetBit(bits, 100, false);
  EXPECT_FALSE(GetBit(bits, 100));
  EXPECT_TRUE(GetBit(bits, 15));
  AutoASN1OctetString empty = NewASN1OctetString(ConstData());
  EXPECT_EQ(ASN1_STRING_length(empty), 0);
  AutoASN1OctetString bytes = NewASN1OctetString("site");
  EXPECT_EQ(MakeString(AsConstData(DuplicateASN1OctetString(bytes))), "site");
  EXPECT_EQ(AsLong(NewASN1Integer(-42)), -42);
  AutoX509Attribute site = NewOctetStringX509Attribute(NID_pkcs9_unstructuredName, "x");
  EXPECT_EQ(X509_ATTRIBUTE_count(DuplicateX509Attribute(site)), 1);
  AutoX509Attribute content = ContentTypeAttribute(NID_pkcs7_data);
  EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(content)), NID_pkcs9_contentType);
  AutoX509Attribute signingTime = SigningTimeAttribute(NewASN1UTCTimeNow());
  EXPECT_EQ(OBJ_obj2nid(X509_ATTRIBUTE_get0_object(signingTime)), NID_pkcs9_signingTime);
  EXPECT_EQ(ASN1_TYPE_get(X509_ATTRIBUTE_get0_type(signingTime, 0)), V_ASN1_UTCTIME);
}

TEST(CertificateOwnersTest, CertificateFilesAndTexts) {
  const PKI& pki = PKI::The();
  EXPECT_EQ(certtest::Der(ReadX509File(pki.Path("root.pem").c_str())), pki.Bytes("root.der"));
  // A file that opens but holds no PEM certificate gives an empty owner; a file that can't be
  // opened throws, as checked next.
  EXPECT_TRUE(ReadX509File(pki.Path("root.der").c_str()).Empty());
  // Written out instead of EXPECT_THROW because the message is compared too; ADD_FAILURE catches
  // the case where nothing is thrown.
  try {
    ReadX509File(pki.Path("missing.pem").c_str());
    ADD_FAILURE();
  } catch (const ReadX509FileFailed& failure) {
    EXPECT_STREQ(failure.what(), "ReadX509 failed: Unable to open certificate file.");
  }
  // Wrapped at 76 characters, so the reader also has to cope with line breaks.
  std::string text = testsupport::RunCommand("base64 -w 76 '" + pki.Path("signer.der") + "'").out;
  EXPECT_EQ(certtest::Der(ReadBase64EncodedX509String(text)), pki.Bytes("signer.der"));
  EXPECT_THROW(ReadBase64EncodedX509String("!!!"), CreateX509Failed);
}

TEST(CertificateOwnersTest, DigestsAreKnown) {
  const EVPInitializer& evp = EVPInitializer::The();
  EXPECT_EQ(evp.SHA1(), evp.SHA1());
  EXPECT_EQ(evp.MD5(), evp.MD5());
  // Compares the whole map: one registration for each of the two digests and none for another,
  // however many earlier tests in this process used them.
  EXPECT_EQ(Registrations(), (std::map<int, int>{{NID_md5, 1}, {NID_sha1, 1}}));
  EXPECT_EQ(EVP_MD_get_type(evp.SHA1()), NID_sha1);
  EXPECT_EQ(EVP_MD_get_type(evp.MD5()), NID_md5);
  EXPECT_NE(EVP_get_digestbyname("SHA1"), nullptr);
}
