// The certificate and CRL set forms against python3's sorted concatenation
// and the openssl command line, and the stack operations around them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AutoBIO.h"
#include "AutoX509Stack.h"
#include "CertificateTestPKI.h"
#include "FileErrors.h"
#include "FileItem.h"

using certtest::Der;
using certtest::PKI;
using testsupport::RunCommand;

namespace {

// Writes into a string of exactly the computed size and checks that it is filled. The bound
// therefore has to be the exact length, not just an upper limit.
std::string WrittenCertificates(STACK_OF(X509)* stack) {
  std::string bytes(X509StackWrittenSizeBound(stack), '\0');
  Buffer out(&bytes[0], bytes.size());
  WriteX509Stack(out, stack);
  EXPECT_EQ(out.UsedLength(), bytes.size());
  return bytes;
}

std::string WrittenCRLs(STACK_OF(X509_CRL)* stack) {
  std::string bytes(X509_CRLStackWrittenSizeBound(stack), '\0');
  Buffer out(&bytes[0], bytes.size());
  WriteX509_CRLStack(out, stack);
  // The same demand as for certificates: a bound that is too large would leave zero bytes at the
  // end of the result.
  EXPECT_EQ(out.UsedLength(), bytes.size());
  return bytes;
}

// Turns names inside the test PKI into full paths, keeping their order, for the Python side to
// read.
std::vector<std::string> Paths(const std::vector<std::string>& files) {
  std::vector<std::string> paths;
  for (const std::string& file : files) paths.push_back(PKI::The().Path(file));
  return paths;
}

}  // namespace

TEST(CertificateSetTest, EmptySetsAreA100) {
  AutoX509Stack certificates = CreateX509Stack();
  EXPECT_EQ(X509StackWrittenSizeBound(certificates), 2u);
  // The length 2 is given explicitly, because the second byte is zero and would otherwise end the
  // string.
  EXPECT_EQ(WrittenCertificates(certificates), std::string("\xA1\x00", 2));
  AutoX509_CRLStack crls = CreateX509_CRLStack();
  EXPECT_EQ(WrittenCRLs(crls), std::string("\xA1\x00", 2));
  ConstBuffer in{ConstData("\xA1\x00", 2)};
  ReadX509Stack(in, certificates);
  EXPECT_EQ(sk_X509_num(certificates), 0);
  EXPECT_TRUE(in.Exhausted());
}

TEST(CertificateSetTest, CertificateSetsEqualPythonsSortedConcatenation) {
  const PKI& pki = PKI::The();
  // Written in the order c, a, b; the set holds them sorted.
  const std::vector<std::string> names = {"signer", "root", "registrar", "md5", "pairone"};
  AutoX509Stack stack = pki.Stack(names);
  std::string written = WrittenCertificates(stack);
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(name + ".der");
  // Python gets the files in the same unsorted order and sorts them itself, so the two results
  // agree just when our sorting and length encoding are right.
  EXPECT_EQ(written, certtest::PythonSetOf(Paths(files)));
  EXPECT_GT(written.size(), 255u);  // a long-form length

  testsupport::TempDir dir;
  testsupport::WriteFile(dir.File("set.der"), written);
  auto parsed = RunCommand("openssl asn1parse -inform DER -in '" + dir.File("set.der") + "'");
  // Looks at the first line of the listing alone, which describes the outermost element; the
  // certificates inside may contain tags of the same kind.
  EXPECT_NE(parsed.out.substr(0, parsed.out.find('\n')).find("cont [ 1 ]"), std::string::npos) << parsed.out;

  // Each element re-read by openssl is the same bytes.
  AutoX509Stack read = CreateX509Stack();
  // The braces matter: with parentheses this line would declare a function.
  ConstBuffer in{ConstData(written)};
  ReadX509Stack(in, read);
  // Stops the test on a wrong count, since the loop below indexes five elements.
  ASSERT_EQ(sk_X509_num(read), 5);
  for (int i = 0; i < 5; ++i) {
    std::string element = Der(sk_X509_value(read, i));
    testsupport::WriteFile(dir.File("element.der"), element);
    auto again = RunCommand("openssl x509 -inform DER -in '" + dir.File("element.der") + "' -outform DER");
    EXPECT_EQ(again.out, element);
    if (i > 0) {
      // std::string compares its characters as unsigned bytes, which is the order the set is
      // sorted in. Strictly less also rules out an element that appears twice.
      EXPECT_LT(Der(sk_X509_value(read, i - 1)), element);
    }
  }
}

TEST(CertificateSetTest, CRLSetsEqualPythonsSortedConcatenation) {
  const PKI& pki = PKI::The();
  const std::vector<std::string> names = {"crlC", "crlA", "crlB", "critical"};
  AutoX509_CRLStack stack = CreateX509_CRLStack();
  std::vector<std::string> files;
  for (const std::string& name : names) {
    // The stack takes over the CRL from the temporary owner, so nothing is left here to release.
    AddX509_CRL(stack, pki.CRL(name));
    files.push_back(name + ".crl.der");
  }
  std::string written = WrittenCRLs(stack);
  // Two independent checks: the bytes against Python's, then every element read back and
  // re-encoded by openssl.
  EXPECT_EQ(written, certtest::PythonSetOf(Paths(files)));
  AutoX509_CRLStack read = CreateX509_CRLStack();
  ConstBuffer in{ConstData(written)};
  ReadX509_CRLStack(in, read);
  ASSERT_EQ(sk_X509_CRL_num(read), 4);
  testsupport::TempDir dir;
  for (int i = 0; i < 4; ++i) {
    std::string element = Der(sk_X509_CRL_value(read, i));
    testsupport::WriteFile(dir.File("element.der"), element);
    EXPECT_EQ(RunCommand("openssl crl -inform DER -in '" + dir.File("element.der") + "' -outform DER").out, element);
  }
}

TEST(CertificateSetTest, PythonMadeSetsReadBackInTheirOrder) {
  // An unsorted set, as another writer may have made it: read in stored order.
  const PKI& pki = PKI::The();
  // The header is always a1 82 and two length bytes, so the body must stay below 65536 bytes. The
  // result travels as hex, because raw bytes don't pass through Python's text output.
  std::string script =
      "import sys\n"
      "body = b''.join(open(p, 'rb').read() for p in ['" + pki.Path("signer.der") + "', '" + pki.Path("root.der") +
      "'])\n"
      "n = len(body)\n"
      "sys.stdout.write((b'\\xa1\\x82' + n.to_bytes(2, 'big') + body + b'trailing').hex())\n";
  std::string set = testsupport::Unhex(testsupport::RunPython(script));
  // Starts with one certificate, so the two that are read land at positions 1 and 2.
  AutoX509Stack stack = pki.Stack({"md5"});
  ConstBuffer in{ConstData(set)};
  ReadX509Stack(in, stack);  // appends after what is there
  ASSERT_EQ(sk_X509_num(stack), 3);
  EXPECT_EQ(Der(sk_X509_value(stack, 1)), pki.Bytes("signer.der"));
  EXPECT_EQ(Der(sk_X509_value(stack, 2)), pki.Bytes("root.der"));
  // Reading ends where the set's length says, and the bytes after it stay in the buffer for the
  // caller.
  EXPECT_EQ(in.Rest(), ConstData("trailing"));
}

TEST(CertificateSetTest, MalformedSetsFail) {
  const PKI& pki = PKI::The();
  std::string certificate = pki.Bytes("root.der");
  std::string crl = pki.Bytes("crlA.crl.der");
  // Puts a tag and length before a body. Under 128 bytes one length byte is enough: 50 gives A1
  // 32. Longer bodies get 82 and two bytes, high one first: 1000 gives A1 82 03 E8.
  auto wrap = [](const std::string& body) {
    std::string length = body.size() < 0x80 ? std::string(1, static_cast<char>(body.size()))
                                             : std::string("\x82") + static_cast<char>(body.size() >> 8) + static_cast<char>(body.size() & 0xFF);
    return "\xA1" + length + body;
  };
  struct Row {
    const char* what;
    std::string bytes;
  };
  // One defect per row. For "another tag" just the first byte is exchanged; for "length beyond the
  // bytes" the header still announces the full body after the cut to 100 bytes.
  const Row certificateRows[] = {
      {"empty range", ""},
      {"another tag", "\x31" + wrap(certificate).substr(1)},
      {"indefinite length", std::string("\xA1\x80\x00\x00", 4)},
      {"length beyond the bytes", wrap(certificate).substr(0, 100)},
      {"element that does not decode", wrap(certificate.substr(0, 50))},
      {"a CRL among certificates", wrap(certificate + crl)},
  };
  for (const Row& row : certificateRows) {
    // A new stack for each row, because a failed read may leave the elements it had already
    // decoded.
    AutoX509Stack stack = CreateX509Stack();
    ConstBuffer in{ConstData(row.bytes)};
    EXPECT_THROW(ReadX509Stack(in, stack), ReadX509StackFailed) << row.what;
  }
  AutoX509_CRLStack crls = CreateX509_CRLStack();
  // The valid CRL comes first, to show that a failed read doesn't roll back: the caller must not
  // expect the stack to be as it was before the exception.
  std::string mixed = wrap(crl + certificate);
  ConstBuffer in{ConstData(mixed)};
  EXPECT_THROW(ReadX509_CRLStack(in, crls), ReadX509_CRLStackFailed);
  EXPECT_EQ(sk_X509_CRL_num(crls), 1);  // what came before stays appended
}

TEST(CertificateSetTest, CertificateFilesAndTexts) {
  const PKI& pki = PKI::The();
  testsupport::TempDir dir;
  // The smallest valid store is two bytes. A file of no bytes is not an empty store but an error,
  // and a missing file fails earlier, with the file layer's own exception.
  testsupport::WriteFile(dir.File("CertStore.dat"), std::string("\xA1\x00", 2));
  EXPECT_EQ(sk_X509_num(ReadX509StackFile(dir.File("CertStore.dat").c_str())), 0);
  testsupport::WriteFile(dir.File("empty"), "");
  EXPECT_THROW(ReadX509StackFile(dir.File("empty").c_str()), ReadX509StackFailed);
  EXPECT_THROW(ReadX509StackFile(dir.File("missing").c_str()), FileItemError);

  std::string set = certtest::PythonSetOf({pki.Path("signer.der"), pki.Path("registrar.der")});
  testsupport::WriteFile(dir.File("CertStore.dat"), set);
  EXPECT_EQ(sk_X509_num(ReadX509StackFile(dir.File("CertStore.dat").c_str())), 2);
  std::string base64 = RunCommand("base64 -w 64 '" + dir.File("CertStore.dat") + "'").out;
  AutoX509Stack fromText = ReadBase64EncodedX509StackString(base64);
  // Reading the text and writing the stack again gives the same bytes, as the set was already
  // sorted.
  EXPECT_EQ(WrittenCertificates(fromText), set);

  std::set<FileLocation> files = {FileLocation(pki.Path("root.pem").c_str()), FileLocation(dir.File("empty").c_str())};
  AutoX509Stack fromFiles = ReadX509FilesIntoStack(files);
  ASSERT_EQ(sk_X509_num(fromFiles), 1);  // a file without a certificate adds nothing
  EXPECT_EQ(Der(sk_X509_value(fromFiles, 0)), pki.Bytes("root.der"));
}

TEST(CertificateSetTest, StackOperations) {
  const PKI& pki = PKI::The();
  AutoX509Stack stack = pki.Stack({"root", "registrar"});
  // Valid positions in a stack of two are 0 and 1, so 2 is refused, and the count stays as it was.
  EXPECT_THROW(ReplaceX509(stack, 2, sk_X509_value(stack, 0)), ReplaceX509Failed);
  EXPECT_EQ(sk_X509_num(stack), 2);

  AutoX509Stack again = pki.Stack({"registrar", "signer"});
  // Merge keeps duplicates: 2 + 2 = 4, with the registrar in twice.
  EXPECT_EQ(sk_X509_num(Merge(stack, again)), 4);
  // Drops the second registrar, which leaves three, and returns them sorted by X509_cmp.
  AutoX509Stack distinct = MergeDistinct(stack, again);
  ASSERT_EQ(sk_X509_num(distinct), 3);
  for (int i = 1; i < 3; ++i) EXPECT_LT(X509_cmp(sk_X509_value(distinct, i - 1), sk_X509_value(distinct, i)), 0);

  // Shift takes the first and pop the last. Together they empty the stack, which shows that the
  // merges above took nothing out of it, and both operations then throw.
  AutoX509 root = ShiftX509(stack);
  AutoX509 registrar = PopX509(stack);
  EXPECT_THROW(PopX509(stack), PopX509Failed);
  EXPECT_THROW(ShiftX509(stack), ShiftX509Failed);
  // Each certificate goes in at the front, so the registrar has to go first to end up behind the
  // root.
  UnshiftX509(stack, registrar);
  UnshiftX509(stack, root);
  // The local owner still holds the root after UnshiftX509, unlike the CRL below, whose owner is
  // emptied by AddX509_CRL.
  EXPECT_EQ(X509_cmp(sk_X509_value(stack, 0), root), 0);

  // The search goes by issuer and serial number and returns the stack's own pointer.
  EXPECT_EQ(FindCertificate(again, X509_get_issuer_name(sk_X509_value(again, 1)), X509_get_serialNumber(sk_X509_value(again, 1))),
            sk_X509_value(again, 1));
  EXPECT_THROW(FindCertificate(again, X509_get_subject_name(root), X509_get_serialNumber(root)), FindCertificateFailed);

  AutoX509_CRLStack crls = CreateX509_CRLStack();
  AutoX509_CRL crl = pki.CRL("crlA");
  // Remembered before the stack takes the CRL, as the owner is empty afterwards and removal needs
  // the exact pointer.
  X509_CRL* held = crl.Get();
  AddX509_CRL(crls, crl);
  EXPECT_TRUE(crl.Empty());
  AutoX509_CRL copy = DuplicateX509_CRL(held);
  EXPECT_THROW(RemoveX509_CRL(crls, copy), RemoveX509_CRLFailed);  // equal content is not the CRL
  // Removal hands back the very object that was put in, now under an owner of its own.
  EXPECT_EQ(RemoveX509_CRL(crls, held).Get(), held);
}

TEST(CertificateSetTest, AddOrReplaceCertificate) {
  const PKI& pki = PKI::The();
  AutoX509Stack stack = pki.Stack({"root", "signer"});
  AutoX509 signer = pki.Certificate("signer");
  // False means that the stack was left unchanged.
  EXPECT_FALSE(AddOrReplaceCertificate(stack, signer));  // already there
  // A newer issuance of the same names and serial with the same key
  // identifier replaces the entry in place.
  AutoX509 reissued = CreateX509(ConstData(Der(signer)));
  // Sets the end to now plus 5000 days, that is 432,000,000 seconds. The certificate differs from
  // the entry in the stack from here on, but keeps its names, serial and key identifier.
  X509_gmtime_adj(X509_getm_notAfter(reissued), 86400L * 5000);
  // Declared outside the block, so the key stays while the file's BIO is closed at the block's
  // end.
  AutoEVP_PKEY key;
  {
    AutoBIO bio(BIO_new_file(pki.Path("registrar.key").c_str(), "r"));
    key = ReadPrivateKey(bio, "");
  }
  // Signing also renews the encoded form that OpenSSL keeps; without it the changed date would not
  // appear in the certificate's bytes.
  ASSERT_GT(X509_sign(reissued, key, EVP_sha256()), 0);
  EXPECT_TRUE(AddOrReplaceCertificate(stack, reissued));
  // Still two entries, with the new certificate at the old one's position.
  ASSERT_EQ(sk_X509_num(stack), 2);
  EXPECT_EQ(X509_cmp(sk_X509_value(stack, 1), reissued), 0);
  AutoX509 md5 = pki.Certificate("md5");
  // Matches no entry, so it is added; true is returned for an addition as well as for a
  // replacement.
  EXPECT_TRUE(AddOrReplaceCertificate(stack, md5));
  EXPECT_EQ(sk_X509_num(stack), 3);
}
