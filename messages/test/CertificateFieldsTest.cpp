// Site facts, serial numbers and dates against `openssl x509`, the name
// comparison, and the deployment data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutoASN1.h"
#include "CertificateFields.h"
#include "CertificateTestPKI.h"
#include "KLDNameComparison.h"
#include "KlondaDeployment.h"
#include "KlondaObjects.h"

using certtest::InPKI;
using certtest::PKI;

namespace {

// Gives the accessors' byte ranges as strings, so that EXPECT_EQ compares them with literals by
// content and prints them when they differ.
std::string Text(ConstData bytes) { return MakeString(bytes); }

// A certificate with the subject entries (attribute, type, value), a
// serial and a notBefore; not signed.
AutoX509 Made(const std::vector<std::tuple<int, int, std::string>>& entries, long serial = 1, const char* notBefore = nullptr) {
  AutoX509 certificate = CreateX509();
  // This pointer is to the name inside the certificate, so entries added below change the
  // certificate itself and there is nothing to free.
  X509_NAME* name = X509_get_subject_name(certificate);
  for (const auto& [nid, type, value] : entries) {
    // Position -1 appends and set 0 opens a new RDN, so the entries keep the order of the vector.
    // The length is passed explicitly, so a value needs no terminating zero.
    X509_NAME_add_entry_by_NID(name, nid, type, reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()), -1, 0);
  }
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  // Takes both forms of ASN.1 time: "060102030405Z" is a UTCTime with a two-digit year,
  // "20060112030405.5Z" a GeneralizedTime.
  if (notBefore) ASN1_TIME_set_string(X509_getm_notBefore(certificate), notBefore);
  return certificate;
}

// One entry for MakeName. The type is a V_ASN1_ tag, which makes OpenSSL store the bytes under
// exactly that string type; an MBSTRING_ flag would let it choose one, and the rows about
// differing types would lose their meaning.
struct NameEntry {
  int nid;
  int type;
  std::string value;
  int set;  // 0: a new RDN; -1 with the entry before
};

// The vector's order becomes the order in the name. The caller owns the result and releases it
// with X509_NAME_free.
X509_NAME* MakeName(const std::vector<NameEntry>& entries) {
  X509_NAME* name = X509_NAME_new();
  for (const NameEntry& entry : entries) {
    X509_NAME_add_entry_by_NID(name, entry.nid, entry.type, reinterpret_cast<const unsigned char*>(entry.value.data()),
                               static_cast<int>(entry.value.size()), -1, entry.set);
  }
  return name;
}

}  // namespace

TEST(CertificateFieldsTest, HeadsAgainstOpenSSLsSubject) {
  const PKI& pki = PKI::The();
  AutoX509 signer = pki.Certificate("signer");
  // RFC2253 style puts the subject on one line with commas between entries; -esc_msb leaves bytes
  // above 127 unescaped, as the accessors' raw bytes are.
  std::string subject = InPKI("openssl x509 -in signer.pem -noout -subject -nameopt RFC2253,-esc_msb").out;
  struct Row {
    // The four accessors share this signature, which lets one loop check them all.
    ConstData (*accessor)(X509*);
    const char* head;
  };
  const Row rows[] = {{GatherURL, "GatherURL:"}, {Server, "Server:"}, {SiteName, "Sitename:"}, {AdministratorType, "Type:"}};
  for (const Row& row : rows) {
    // RFC 2253 lists the entries last first: the first entry is the last match.
    std::string key = std::string("name=") + row.head;
    std::size_t at = subject.rfind(key);
    // Has to stop the test: with npos the start computed next would wrap around and cut the
    // expected text from an unrelated place.
    ASSERT_NE(at, std::string::npos) << row.head;
    std::size_t start = at + key.size();
    // The value runs to the next comma or the end of the line, so the site facts in the test
    // certificate must not contain a comma themselves.
    std::string expected = subject.substr(start, subject.find_first_of(",\n", start) - start);
    EXPECT_EQ(Text(row.accessor(signer)), expected) << row.head;
  }
  EXPECT_EQ(Text(HashName(signer)), "sha1");  // Hash:sha1 comes before Hash:md5
  EXPECT_EQ(Hash(signer), HashAlgorithmReceiver::cSHA1);
  EXPECT_EQ(Text(FirstCommonName(signer)), "Site Signer");
  EXPECT_EQ(Text(CommonName(signer)), "Site Signer");
  EXPECT_EQ(Text(FirstOrganization(signer)), "KLD Test");
  EXPECT_TRUE(IsAdministrator(signer));
  EXPECT_FALSE(IsAdministrator(pki.Certificate("operator")));
  EXPECT_TRUE(IsAdministrator(pki.Certificate("root")));  // no "Type:" at all

  // Heads are matched with case, so "gatherurl:" is not found. The type's value counts too:
  // "administrator" in lower case does not make an administrator.
  AutoX509 lower = Made({{NID_name, MBSTRING_ASC, "gatherurl:x"}, {NID_name, MBSTRING_ASC, "Type:administrator"}});
  EXPECT_TRUE(GatherURL(lower).Empty());
  EXPECT_FALSE(IsAdministrator(lower));
  // An empty type is treated like a missing one, as with the root above: both count as
  // administrator.
  EXPECT_TRUE(IsAdministrator(Made({{NID_name, MBSTRING_ASC, "Type:"}})));
  EXPECT_TRUE(FirstCommonName(lower).Empty());
  EXPECT_TRUE(GatherURL(nullptr).Empty());
}

TEST(CertificateFieldsTest, SerialsAndDatesAgainstOpenSSL) {
  for (const char* name : {"root", "signer", "expired", "notyet"}) {
    AutoX509 certificate = PKI::The().Certificate(name);
    std::string shown = InPKI(std::string("openssl x509 -in ") + name + ".pem -noout -serial -startdate -enddate").out;
    // Python turns openssl's "name=value" lines into our format. The serial goes from hexadecimal
    // to decimal, and the day is printed through t.day because %d would pad it: "2 Jan", not "02
    // Jan".
    std::string oracle = testsupport::RunPython(
        "import sys, datetime\n"
        "fields = dict(line.split('=', 1) for line in sys.stdin.read().splitlines())\n"
        "def show(text):\n"
        "    t = datetime.datetime.strptime(text, '%b %d %H:%M:%S %Y GMT')\n"
        "    return '%d %s GMT' % (t.day, t.strftime('%b %Y %H:%M:%S'))\n"
        "print(int(fields['serial'], 16))\n"
        "print(show(fields['notBefore']))\n"
        "print(show(fields['notAfter']))\n",
        shown);
    u8 area[32];
    Data buffer(area, sizeof area);
    // Both dates are given the same area, so the start date is copied into a string before the
    // next call may write there.
    std::string ours = std::to_string(SerialNumber(certificate)) + "\n" + Text(CertificateStartDate(certificate, buffer)) + "\n";
    ours += Text(CertificateExpirationDate(certificate, buffer)) + "\n";
    EXPECT_EQ(ours, oracle) << name;
  }
}

TEST(CertificateFieldsTest, SerialNumberAndDateEdges) {
  // 2147483647 (2^31 - 1) is the largest serial returned as it is. One more, a negative one and a
  // null certificate give 0, so a caller can't tell these from a real serial of 0.
  EXPECT_EQ(SerialNumber(Made({}, 2147483647)), 2147483647u);
  EXPECT_EQ(SerialNumber(Made({}, 2147483648L)), 0u);
  EXPECT_EQ(SerialNumber(Made({}, -5)), 0u);
  EXPECT_EQ(SerialNumber(nullptr), 0u);
  // "12 Jan 2006 03:04:05 GMT" has 24 characters, and the function wants one byte more: 25 bytes
  // succeed, while 24 give an empty range and not a shortened date.
  u8 area[25];
  AutoX509 second = Made({}, 1, "060102030405Z");
  EXPECT_EQ(Text(CertificateStartDate(second, Data(area, 25))), "2 Jan 2006 03:04:05 GMT");
  AutoX509 twelfth = Made({}, 1, "060112030405Z");
  EXPECT_EQ(Text(CertificateStartDate(twelfth, Data(area, 25))), "12 Jan 2006 03:04:05 GMT");
  EXPECT_TRUE(CertificateStartDate(twelfth, Data(area, 24)).Empty());
  // A fraction of a second is refused with an empty range, in a buffer that sufficed for the same
  // time without it.
  EXPECT_TRUE(CertificateStartDate(Made({}, 1, "20060112030405.5Z"), Data(area, 25)).Empty());
}

TEST(CertificateFieldsTest, ChainPositions) {
  AutoX509Stack three = PKI::The().Stack({"signer", "registrar", "root"});
  EXPECT_EQ(OwnerCertificate(three), sk_X509_value(three, 0));
  EXPECT_EQ(RegistrarCertificate(three), sk_X509_value(three, 1));
  EXPECT_EQ(RootCertificate(three), sk_X509_value(three, 2));
  AutoX509Stack two = PKI::The().Stack({"registrar", "root"});
  // In a stack of two the first certificate is the registrar's, and it must not be taken for the
  // owner's.
  EXPECT_EQ(OwnerCertificate(two), nullptr);
}

TEST(CertificateFieldsTest, NameComparisonTable) {
  const int P = V_ASN1_PRINTABLESTRING, U = V_ASN1_UTF8STRING, I = V_ASN1_IA5STRING;
  struct Row {
    const char* what;
    std::vector<NameEntry> a;
    std::vector<NameEntry> b;
    bool equal;
  };
  // Each row isolates one rule. In "one RDN of two values" the entries are the same and just the
  // grouping differs: -1 joins the second entry to the first one's RDN.
  const Row rows[] = {
      {"case and blanks", {{NID_commonName, P, "Hello World", 0}}, {{NID_commonName, P, "  hello   WORLD ", 0}}, true},
      {"a blank where the other has none", {{NID_commonName, P, "HelloWorld", 0}}, {{NID_commonName, P, "Hello World", 0}}, false},
      {"email without case", {{NID_pkcs9_emailAddress, I, "Site@Example.TEST", 0}}, {{NID_pkcs9_emailAddress, I, "site@example.test", 0}}, true},
      {"other IA5String byte for byte", {{NID_domainComponent, I, "Test", 0}}, {{NID_domainComponent, I, "test", 0}}, false},
      {"UTF8String byte for byte", {{NID_commonName, U, "Hello", 0}}, {{NID_commonName, U, "hello", 0}}, false},
      {"string types differ", {{NID_commonName, P, "Hello", 0}}, {{NID_commonName, U, "Hello", 0}}, false},
      {"same entries, other order",
       {{NID_organizationName, P, "KLD", 0}, {NID_commonName, P, "X", 0}},
       {{NID_commonName, P, "X", 0}, {NID_organizationName, P, "KLD", 0}},
       false},
      {"one entry more", {{NID_organizationName, P, "KLD", 0}, {NID_commonName, P, "X", 0}}, {{NID_commonName, P, "X", 0}}, false},
      {"one RDN of two values", {{NID_organizationName, P, "KLD", 0}, {NID_commonName, P, "X", -1}},
       {{NID_organizationName, P, "KLD", 0}, {NID_commonName, P, "X", 0}}, false},
      {"equal", {{NID_organizationName, P, "KLD", 0}, {NID_commonName, U, "X", 0}},
       {{NID_organizationName, P, "KLD", 0}, {NID_commonName, U, "X", 0}}, true},
  };
  for (const Row& row : rows) {
    X509_NAME* a = MakeName(row.a);
    X509_NAME* b = MakeName(row.b);
    EXPECT_EQ(KLD_x509_name_cmp_internal(a, b) == 0, row.equal) << row.what;
    // Compared both ways round, since a comparison that walked just the first name's entries could
    // miss an extra entry in the second. KLD_x509_name_cmp has to agree, as these names are in no
    // configured pair.
    EXPECT_EQ(KLD_x509_name_cmp_internal(b, a) == 0, row.equal) << row.what;
    EXPECT_EQ(KLD_x509_name_cmp(a, b) == 0, row.equal) << row.what;
    X509_NAME_free(a);
    X509_NAME_free(b);
  }
  // Where OpenSSL 3's own comparison differs: it folds UTF8String too and
  // ignores the string type.
  X509_NAME* utf8 = MakeName({{NID_commonName, U, "Hello", 0}});
  X509_NAME* folded = MakeName({{NID_commonName, U, "hello", 0}});
  X509_NAME* printable = MakeName({{NID_commonName, P, "hello", 0}});
  EXPECT_EQ(X509_NAME_cmp(utf8, folded), 0);
  EXPECT_EQ(X509_NAME_cmp(folded, printable), 0);
  X509_NAME_free(utf8);
  X509_NAME_free(folded);
  X509_NAME_free(printable);
}

TEST(CertificateFieldsTest, NamePairs) {
  const PKI& pki = PKI::The();
  AutoX509 one = pki.Certificate("pairone");
  AutoX509 two = pki.Certificate("pairtwo");
  AutoX509 signer = pki.Certificate("signer");
  AutoX509 operatorCertificate = pki.Certificate("operator");
  const X509_NAME* first = X509_get_subject_name(one);
  const X509_NAME* second = X509_get_subject_name(two);
  // The names really differ; it is the configured pair that makes KLD_x509_name_cmp call them
  // equal, in either order.
  EXPECT_NE(KLD_x509_name_cmp_internal(first, second), 0);
  EXPECT_EQ(KLD_x509_name_cmp(first, second), 0);
  EXPECT_EQ(KLD_x509_name_cmp(second, first), 0);
  EXPECT_EQ(KLD_x509_name_cmp(X509_get_subject_name(signer), X509_get_subject_name(operatorCertificate)), 0);
  // Names of two different pairs stay apart.
  EXPECT_NE(KLD_x509_name_cmp(first, X509_get_subject_name(signer)), 0);
  // The temporary certificate lives until the end of the whole expression, so the name pointer
  // taken from it is still valid during the comparison.
  EXPECT_NE(KLD_x509_name_cmp(first, X509_get_subject_name(pki.Certificate("root"))), 0);

  X509_OBJECT* a = X509_OBJECT_new();
  X509_OBJECT* b = X509_OBJECT_new();
  X509_OBJECT_set1_X509(a, one);
  X509_OBJECT_set1_X509(b, two);
  // The function takes pointers to pointers, like OpenSSL's stack comparisons. Objects holding
  // certificates with paired names compare equal too, so the pairing also reaches lookups by
  // object.
  EXPECT_EQ(KLD_x509_object_cmp(&a, &b), 0);
  // Releases b's reference to the certificate and takes one to the CRL, which therefore outlives
  // the temporary owner.
  X509_OBJECT_set1_X509_CRL(b, pki.CRL("crlA"));
  EXPECT_LT(KLD_x509_object_cmp(&a, &b), 0);  // certificates before CRLs
  X509_OBJECT_free(a);
  X509_OBJECT_free(b);
}

// Changes data the whole process shares, so the steps depend on their order, and the certificate
// and pairs cleared midway are configured again for tests that run later.
TEST(CertificateFieldsTest, DeploymentData) {
  const PKI& pki = PKI::The();
  EXPECT_EQ(certtest::Der(KlondaCertificate()), pki.Bytes("root.der"));
  EXPECT_EQ(KlondaCertificate(), KlondaCertificate());
  // One certificate is half a pair, so the list is refused as a whole.
  EXPECT_THROW(ConfigureKlondaCertificates("", {pki.Bytes("root.der")}), KlondaDeploymentDataInvalid);
  EXPECT_EQ(KlondaNamePairs().size(), 4u);  // unchanged by the refusal

  // The call itself is accepted; the failure appears when KlondaCertificate is asked for the
  // certificate.
  ConfigureKlondaCertificates("", {});
  EXPECT_THROW(KlondaCertificate(), CreateX509Failed);
  EXPECT_TRUE(KlondaNamePairs().empty());
  // With the pairs gone the same two names differ again, so no earlier answer may be kept across a
  // new configuration.
  EXPECT_NE(KLD_x509_name_cmp(X509_get_subject_name(pki.Certificate("pairone")), X509_get_subject_name(pki.Certificate("pairtwo"))), 0);

  std::vector<FileLocation> pairs;
  // Read two by two: eight files make four pairs. The last two pair a name with itself.
  for (const char* name : {"pairone", "pairtwo", "signer", "operator", "md5", "md5", "sha1", "sha1"}) {
    pairs.emplace_back(pki.Path(std::string(name) + ".der").c_str());
  }
  ConfigureKlondaCertificateFiles(pki.Path("root.der").c_str(), pairs);
  EXPECT_EQ(certtest::Der(KlondaCertificate()), pki.Bytes("root.der"));
  EXPECT_EQ(KlondaNamePairs().size(), 4u);

  // Puts the arc to use, after which it can't be changed; without this call the first refusal
  // below would have no cause.
  KLDRoleNID();
  const unsigned char arc[8] = {0x2B, 6, 1, 4, 1, 0, 9, 9};
  EXPECT_THROW(ConfigureKlondaArc(ConstData(arc, sizeof arc)), KlondaArcAlreadyInUse);
  // Even with the arc in use, a range one byte shorter is reported as invalid data, so its form is
  // checked before its use.
  EXPECT_THROW(ConfigureKlondaArc(ConstData(arc, 7)), KlondaDeploymentDataInvalid);
}
