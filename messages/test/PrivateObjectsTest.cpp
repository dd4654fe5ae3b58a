// The private identifiers and CRL extensions, read from CRLs that
// `openssl ca -gencrl` made and shown by `openssl crl -text` when we make
// them.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "CertificateTestPKI.h"
#include "AutoASN1.h"
#include "AutoBIO.h"
#include "KlondaObjects.h"

using certtest::Der;
using certtest::PKI;

namespace {

// The last argument asks for the numbers even when the object has a registered name; without it
// the name would be returned.
std::string Dotted(int nid) {
  char text[128];
  OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(nid), 1);
  return text;
}

// An overload beside certtest::Der for the part of a CRL that gets signed, without the signature
// around it. The buffer is allocated by OpenSSL because the pointer starts as null, and is freed
// after the copy.
std::string Der(X509_CRL_INFO* revocations) {
  unsigned char* bytes = nullptr;
  int length = i2d_X509_CRL_INFO(revocations, &bytes);
  std::string der(reinterpret_cast<char*>(bytes), static_cast<std::size_t>(length));
  OPENSSL_free(bytes);
  return der;
}

}  // namespace

TEST(PrivateObjectsTest, IdentifiersLieOnTheArc) {
  PKI::The();
  // The sub-role first: it registers its parent too.
  int user = KLDRoleCustomSiteUserNID();
  EXPECT_STREQ(OBJ_nid2sn(user), "kld custom site user");
  EXPECT_STREQ(OBJ_nid2ln(user), "KLD Custom Site User");
  EXPECT_EQ(OBJ_sn2nid("kld role"), KLDRoleNID());
  // Each row holds the function and not its result, so that the loop can call it repeatedly. The
  // numbers are given out at run time, which is why the rows compare dotted text and names
  // instead.
  struct Row {
    int (*nid)();
    const char* dotted;
    const char* shortName;
  };
  const Row rows[] = {
      {KLDIndirectRevocationNID, "1.3.6.1.4.1.0.9.9.4", "kld indirect revocation list"},
      {KLDActionAuthorizationNID, "1.3.6.1.4.1.0.9.9.5", "kld action authorized"},
      {KLDRoleNID, "1.3.6.1.4.1.0.9.9.6", "kld role"},
      {KlondaSupportingCertificatesNID, "1.3.6.1.4.1.0.9.9.7", "kld crl supporting certificates"},
      {KLDIntendedSiteNID, "1.3.6.1.4.1.0.9.9.9", "kld intended site"},
      {KLDRoleCustomSiteOwnerNID, "1.3.6.1.4.1.0.9.9.6.1", "kld custom site owner"},
      {KLDRoleCustomSiteUserNID, "1.3.6.1.4.1.0.9.9.6.2", "kld custom site user"},
      {RightKlondaNID, "1.3.6.1.4.1.0.9.9", "klonda"},
  };
  for (const Row& row : rows) {
    int nid = row.nid();
    // A second call must return the identifier already registered, not make another.
    EXPECT_EQ(row.nid(), nid);
    EXPECT_EQ(Dotted(nid), row.dotted);
    EXPECT_STREQ(OBJ_nid2sn(nid), row.shortName);
    EXPECT_EQ(OBJ_txt2nid(row.dotted), nid);
  }
  const ASN1_OBJECT* object = OBJ_nid2obj(KLDIndirectRevocationNID());
  // These are the content bytes without tag and length. The first two arcs share one byte, 1 * 40
  // + 3 = 43 or 2b, and each later arc is below 128 and takes one byte of its own.
  EXPECT_EQ(testsupport::Hex(std::string(reinterpret_cast<const char*>(OBJ_get0_data(object)), OBJ_length(object))), "2b060104010009090" "4");
}

TEST(PrivateObjectsTest, FirstRegistrationsRaceSafely) {
  PKI::The();
  // The vectors get their full size before the threads start, and each thread writes only its own
  // element, so the results need no lock.
  std::vector<int> intended(8), supporting(8);
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run.
    threads.emplace_back([&, i] {
      intended[i] = KLDIntendedSiteNID();
      supporting[i] = RegisteredSupportingCertificatesExtensionNID();
    });
  }
  // The results may be read only after every thread has been joined.
  for (std::thread& thread : threads) thread.join();
  for (int i = 1; i < 8; ++i) {
    EXPECT_EQ(intended[i], intended[0]);
    EXPECT_EQ(supporting[i], supporting[0]);
  }
  // Registering the extension must reuse the identifier of the object and not create a second one.
  EXPECT_EQ(supporting[0], KlondaSupportingCertificatesNID());
}

TEST(PrivateObjectsTest, OpenSSLMadeExtensionsAreRead) {
  const PKI& pki = PKI::The();
  AutoX509_CRL indirect = pki.CRL("indirect");
  int position = 0;
  // The position is a cursor: the first call sets it, GetNextKLDIndirectRevocation continues from
  // it, and it becomes -1 when no further list is found.
  AutoX509_CRL_INFO revocations = GetFirstKLDIndirectRevocation(indirect, position);
  ASSERT_FALSE(revocations.Empty());
  EXPECT_EQ(Der(revocations.Get()), pki.Bytes("crlB.tbs.der"));
  // The view lets OpenSSL's functions for whole CRLs read the bare list.
  AutoX509_CRL view = RevocationListView(revocations);
  char issuer[128];
  X509_NAME_oneline(X509_CRL_get_issuer(view), issuer, sizeof issuer);
  EXPECT_STREQ(issuer, "/O=KLD Test/CN=Test Registrar");
  EXPECT_EQ(sk_X509_REVOKED_num(X509_CRL_get_REVOKED(view)), 2);
  EXPECT_TRUE(GetNextKLDIndirectRevocation(indirect, position).Empty());
  EXPECT_EQ(position, -1);
  EXPECT_TRUE(GetSupportingCertificates(indirect).Empty());

  AutoX509Stack supporting = GetSupportingCertificates(pki.CRL("supporting"));
  ASSERT_EQ(sk_X509_num(supporting), 1);
  EXPECT_EQ(Der(sk_X509_value(supporting, 0)), pki.Bytes("registrar.der"));
  // A missing extension gives an empty result, as above, but a missing CRL is an error and throws.
  EXPECT_THROW(GetSupportingCertificates(nullptr), GetCRLSupportingCertificatesFailed);
  EXPECT_THROW(GetFirstKLDIndirectRevocation(nullptr, position), GetKLDIndirectRevocationFailed);
}

TEST(PrivateObjectsTest, OurExtensionsShowInOpenSSL) {
  const PKI& pki = PKI::The();
  AutoX509_CRL crl = pki.CRL("rootcrl");
  AutoX509_CRL_INFO listB = CRLInformation(pki.CRL("crlB"));
  AutoX509_CRL_INFO listA = CRLInformation(pki.CRL("crlA"));
  AutoX509_CRL_INFO listC = CRLInformation(pki.CRL("crlC"));
  ASSERT_FALSE(listB.Empty());
  EXPECT_EQ(Der(listB.Get()), pki.Bytes("crlB.tbs.der"));
  // The three lists are added with other extensions between them, so that reading must step over
  // the supporting certificates and the CRL number to find the next list.
  AddKLDIndirectRevocationExtension(crl, listA);
  AddSupportingCertificatesExtension(crl, pki.Stack({"root"}));
  AddKLDIndirectRevocationExtension(crl, listB);
  AutoASN1Integer number = NewASN1Integer(7);
  X509_CRL_add1_ext_i2d(crl, NID_crl_number, number, 0, X509V3_ADD_APPEND);
  AddKLDIndirectRevocationExtension(crl, listC);

  int position = 0;
  std::vector<std::string> read;
  for (AutoX509_CRL_INFO next = GetFirstKLDIndirectRevocation(crl, position); !next.Empty();
       next = GetNextKLDIndirectRevocation(crl, position)) {
    read.push_back(Der(next.Get()));
  }
  // The lists come back in the order in which they were added: A, B, C.
  EXPECT_EQ(read, (std::vector<std::string>{Der(listA.Get()), Der(listB.Get()), Der(listC.Get())}));
  EXPECT_EQ(position, -1);
  AutoX509Stack supporting = GetSupportingCertificates(crl);
  ASSERT_EQ(sk_X509_num(supporting), 1);

  AutoEVP_PKEY key;
  {
    AutoBIO file(BIO_new_file(pki.Path("root/key.pem").c_str(), "r"));
    key = ReadPrivateKey(file, "");
  }
  // Signing comes after the last extension is added, because the signature covers the extensions.
  // X509_CRL_sign returns the signature's length, or 0 on failure.
  ASSERT_GT(X509_CRL_sign(crl, key, EVP_sha256()), 0);
  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("ours.der"), Der(crl.Get()));
  std::string text = testsupport::RunCommand("openssl crl -inform DER -in '" + dir.File("ours.der") + "' -noout -text").out;
  // The openssl program runs as its own process without our registrations, so it shows the
  // extensions by number and not by name.
  EXPECT_NE(text.find("1.3.6.1.4.1.0.9.9.4:"), std::string::npos) << text;
  EXPECT_NE(text.find("1.3.6.1.4.1.0.9.9.7:"), std::string::npos) << text;
  // The result of the check goes to the error stream, hence the redirection.
  auto verified = testsupport::RunCommand("openssl crl -inform DER -in '" + dir.File("ours.der") + "' -noout -CAfile '" +
                                          pki.Path("root.pem") + "' 2>&1");
  EXPECT_NE(verified.out.find("verify OK"), std::string::npos) << verified.out;

  // One call removes all three lists, although they are not adjacent.
  DeleteKLDIndirectRevocationExtensions(crl);
  EXPECT_TRUE(GetFirstKLDIndirectRevocation(crl, position).Empty());
  DeleteSupportingCertificates(crl);
  EXPECT_TRUE(GetSupportingCertificates(crl).Empty());
  // The CRL number stood between the deleted extensions and must survive. The search starts at -1
  // to include the first extension, and a found index may be 0.
  EXPECT_EQ(X509_CRL_get_ext_by_NID(crl, NID_crl_number, -1) >= 0, true);

  AutoX509Stack empty = CreateX509Stack();
  AutoX509Extension extension = MakeSupportingCertificatesExtension(empty);
  // No certificates still give a value: one tag byte and a length of zero. The size 2 is passed
  // because the string would otherwise end at the zero byte.
  EXPECT_EQ(MakeString(AsConstData(X509_EXTENSION_get_data(extension))), std::string("\xA1\x00", 2));
}

TEST(PrivateObjectsTest, ListsGetExtensions) {
  const PKI& pki = PKI::The();
  AutoX509_CRL_INFO list = CRLInformation(pki.CRL("crlA"));
  AutoX509Extension extension = MakeSupportingCertificatesExtension(pki.Stack({"registrar"}));
  // The extension goes into the bare list and not into a whole CRL, so it is read back through a
  // view.
  AddExtension(list, extension);
  AutoX509_CRL view = RevocationListView(list);
  EXPECT_EQ(sk_X509_num(GetSupportingCertificates(view)), 1);
}
