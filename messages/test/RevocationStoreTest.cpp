// The revocation store against `openssl verify -crl_check_all`, the
// replacement rules, indirect revocation, and the "__revocations" file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <ctime>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "AutoASN1.h"
#include "AutoBIO.h"
#include "CertificateTestPKI.h"
#include "MessagesDebugLog.h"
#include "PersistentX509RevocationStore.h"
#include "X509RevocationStore.h"
#include "X509Store.h"

using certtest::Der;
using certtest::InPKI;
using certtest::PKI;

namespace {

// Builds the chain a signature check would use: the root is the sole trust anchor and the
// registrar is offered as an untrusted intermediate, matching -CAfile and -untrusted in the
// openssl command below. No revocation store is consulted, so a revoked leaf still gets a chain.
AutoX509Stack Chain(const char* leaf) {
  const PKI& pki = PKI::The();
  AutoX509_STORE store = NewX509_STORE();
  AddToX509_STORE(store, pki.Certificate("root").Get());
  AutoX509Stack untrusted = pki.Stack({"registrar"});
  AutoX509 certificate = pki.Certificate(leaf);
  return BuildVerifiedChain(store, certificate, untrusted, X509_PURPOSE_SMIME_SIGN);
}

// Hands the store a CRL together with the certificates that may have signed it. The default covers
// the root and the registrar, so a list of either finds its signer; tests of unknown issuers pass
// other names or none.
void Offer(X509RevocationStore& store, const std::string& crl, const std::vector<std::string>& issuers = {"root", "registrar"}) {
  AutoX509Stack candidates = PKI::The().Stack(issuers);
  store.Add(PKI::The().CRL(crl), candidates);
}

// Whether openssl finds the leaf revoked with the CRL (and the root's own,
// since every level is checked); 23 is "certificate revoked".
int OpenSSLRevocation(const std::string& crl, const std::string& leaf) {
  // With -crl_check_all openssl wants a CRL for the root's level as well, so rootcrl goes in
  // beside the list under test. The exit status is not looked at: the first "error N at" in the
  // merged output gives the result, and 0 means no such line appeared.
  auto result = InPKI("openssl verify -crl_check_all -CRLfile " + crl + ".crl.pem -CRLfile rootcrl.crl.pem -CAfile root.pem "
                      "-untrusted registrar.pem " + leaf + ".pem 2>&1");
  std::smatch match;
  if (std::regex_search(result.out, match, std::regex("error ([0-9]+) at"))) return std::stoi(match[1]);
  return 0;
}

std::vector<std::string> StoredCRLs(const X509RevocationStore& store) {
  std::vector<std::string> stored;
  AutoX509_CRLStack stack = store.GetRevocationStack();
  for (int i = 0; i < sk_X509_CRL_num(stack); ++i) stored.push_back(Der(sk_X509_CRL_value(stack, i)));
  return stored;
}

// Gives one fixed answer and remembers which CRL it was asked about. Throw stands for a policy
// that fails while deciding, which IsIndirectlyRevoked must treat like a refusal.
class Policy : public IndirectRevocationPolicy {
public:
  enum Answer { Accept, Refuse, Throw };
  explicit Policy(Answer answer) : m_answer(answer) {}
  bool IndirectRevocationIsAuthorized(X509*, X509_CRL* revokingCRL) const override {
    m_asked = revokingCRL;
    if (m_answer == Throw) throw CertificateRevoked();
    return m_answer == Accept;
  }
  mutable X509_CRL* m_asked = nullptr;

private:
  Answer m_answer;
};

// A CRL of the registrar revoking many serials, dated now: a file that
// takes a while to write.
AutoX509_CRL LargeRegistrarCRL(int entries) {
  const PKI& pki = PKI::The();
  AutoX509_CRL crl = pki.CRL("current");
  ASN1_TIME* now = ASN1_TIME_set(nullptr, std::time(nullptr));
  // The lastUpdate decides which CRL of an issuer stays. The setter copies the time, as
  // X509_REVOKED_set_revocationDate does below, which is why one object serves the list and its
  // entries and is freed once after the loop.
  X509_CRL_set1_lastUpdate(crl, now);
  for (int i = 0; i < entries; ++i) {
    X509_REVOKED* revoked = X509_REVOKED_new();
    AutoASN1Integer serial = NewASN1Integer(100000L + i);
    X509_REVOKED_set_serialNumber(revoked, serial);
    X509_REVOKED_set_revocationDate(revoked, now);
    // The add0 call hands the entry over to the CRL, so it must not be freed here.
    X509_CRL_add0_revoked(crl, revoked);
  }
  ASN1_TIME_free(now);
  AutoBIO file(BIO_new_file(pki.Path("registrar.key").c_str(), "r"));
  AutoEVP_PKEY key = ReadPrivateKey(file, "");
  // Signing comes last because it covers the new date and entries. Under the old signature the
  // registrar would no longer count as the signer, and the store would not keep the list.
  X509_CRL_sign(crl, key, EVP_sha256());
  return crl;
}

std::vector<std::string> g_lines;
void RecordLine(const char* text, const char* detail) { g_lines.push_back(std::string(text) + "|" + (detail ? detail : "")); }

}  // namespace

TEST(RevocationStoreTest, AnswersEqualOpenSSLWithCurrentCRLs) {
  X509RevocationStore store;
  Offer(store, "current");
  Offer(store, "rootcrl");
  for (const char* leaf : {"signer", "revoked", "revoked2", "md5", "sha1"}) {
    AutoX509Stack chain = Chain(leaf);
    bool revoked = OpenSSLRevocation("current", leaf) == X509_V_ERR_CERT_REVOKED;
    EXPECT_EQ(IsRevoked(chain, store), revoked) << leaf;
    if (revoked) {
      EXPECT_THROW(CheckRevocation(chain, store), CertificateRevoked);
    } else {
      EXPECT_NO_THROW(CheckRevocation(chain, store));
    }
  }
}

TEST(RevocationStoreTest, NamedRowsWhereOpenSSLDiffers) {
  // openssl refuses every chain without a current, genuine, fully handled
  // CRL; the store answers only what its CRLs revoke.
  struct Row {
    const char* crl;
    int openssl;
    bool revoked;  // our answer for "revoked"
  };
  const Row rows[] = {
      {nullptr, X509_V_ERR_UNABLE_TO_GET_CRL, false},              // missing: nothing known
      {"expiredcrl", X509_V_ERR_CRL_HAS_EXPIRED, true},            // dates play no part
      {"forged", X509_V_ERR_UNABLE_TO_GET_CRL, false},             // no issuer signed it: not kept
      {"critical", X509_V_ERR_UNHANDLED_CRITICAL_CRL_EXTENSION, false},  // revokes nothing
  };
  for (const Row& row : rows) {
    X509RevocationStore store;
    if (row.crl) Offer(store, row.crl);
    AutoX509Stack chain = Chain("revoked");
    // The missing row passes rootcrl twice, which leaves openssl without a list from the registrar
    // and gives the expected error.
    EXPECT_EQ(OpenSSLRevocation(row.crl ? row.crl : "rootcrl", "revoked"), row.openssl) << (row.crl ? row.crl : "missing");
    EXPECT_EQ(IsRevoked(chain, store), row.revoked) << (row.crl ? row.crl : "missing");
  }
  // In the forged row false could also come from a list that was kept but not counted; an empty
  // store shows that it was not taken in.
  X509RevocationStore store;
  Offer(store, "forged");
  EXPECT_TRUE(store.IsEmpty());
}

TEST(RevocationStoreTest, NewerCRLsSupersedeOlderOnes) {
  const PKI& pki = PKI::The();
  X509RevocationStore store;
  Offer(store, "crlA");
  Offer(store, "crlB");
  EXPECT_EQ(StoredCRLs(store), std::vector<std::string>{pki.Bytes("crlB.crl.der")});
  Offer(store, "crlA");  // older: refused
  Offer(store, "crlC");  // older than B: refused
  EXPECT_EQ(StoredCRLs(store), std::vector<std::string>{pki.Bytes("crlB.crl.der")});

  // A replacement has to be strictly newer. With equal dates the first one offered stays, so
  // repeated offers cannot make the store swap back and forth.
  X509RevocationStore equal;
  Offer(equal, "crlA");
  Offer(equal, "crlAequal");  // the same lastUpdate: refused
  EXPECT_EQ(StoredCRLs(equal), std::vector<std::string>{pki.Bytes("crlA.crl.der")});

  AutoX509 registrar = pki.Certificate("registrar");
  AutoX509_CRL best = store.GetBestCRL(registrar);
  ASSERT_FALSE(best.Empty());
  EXPECT_EQ(Der(best), pki.Bytes("crlB.crl.der"));
  EXPECT_TRUE(store.GetBestCRL(pki.Certificate("root")).Empty());
}

TEST(RevocationStoreTest, ACRLWithACriticalExtensionLeavesTheOrdinaryCRL) {
  const PKI& pki = PKI::The();
  X509RevocationStore store;
  Offer(store, "crlA");
  Offer(store, "crlBcritical");  // newer, but revokes nothing: A stays revoking
  // Two lists of one issuer may stand side by side when one has a critical extension. Dropping
  // crlA for the newer list would make the revoked certificate pass again.
  EXPECT_EQ(StoredCRLs(store).size(), 2u);
  EXPECT_TRUE(IsRevoked(Chain("revoked"), store));
  Offer(store, "crlC");  // between A and B: still replaces A
  std::vector<std::string> stored = StoredCRLs(store);
  ASSERT_EQ(stored.size(), 2u);
  // crlA sat in front and was removed; crlC was added at the end, so crlBcritical moves to first
  // place. Its later date did not keep crlC out, because it is not what an ordinary list is
  // compared with.
  EXPECT_EQ(stored[0], pki.Bytes("crlBcritical.crl.der"));
  EXPECT_EQ(stored[1], pki.Bytes("crlC.crl.der"));
  EXPECT_TRUE(IsRevoked(Chain("revoked"), store));
  EXPECT_FALSE(IsRevoked(Chain("revoked2"), store));  // C predates its revocation
}

TEST(RevocationStoreTest, IssuersComeFromTheCRLOrTheCandidates) {
  X509RevocationStore store;
  Offer(store, "crlB", {"root", "signer"});  // nobody here signed it
  EXPECT_TRUE(store.IsEmpty());
  Offer(store, "supporting", {});  // carries the registrar itself
  EXPECT_FALSE(store.IsEmpty());
  AutoX509Stack supporting = GetSupportingCertificates(PKI::The().CRL("supporting"));
  ASSERT_EQ(sk_X509_num(supporting), 1);
  EXPECT_EQ(Der(sk_X509_value(supporting, 0)), PKI::The().Bytes("registrar.der"));
  EXPECT_TRUE(IsRevoked(Chain("revoked2"), store));
}

TEST(RevocationStoreTest, IndirectRevocationsCountWhenThePolicyAccepts) {
  X509RevocationStore store;
  Offer(store, "indirect");  // the root's CRL carrying the registrar's list B
  AutoX509Stack chain = Chain("revoked2");
  // A plain check does not count the registrar's list inside the root's CRL; it takes a policy to
  // give it effect.
  EXPECT_FALSE(IsRevoked(chain, store));
  Policy accept(Policy::Accept);
  Policy refuse(Policy::Refuse);
  Policy fail(Policy::Throw);
  EXPECT_TRUE(IsIndirectlyRevoked(chain, accept, store));
  // The policy is asked about the root's CRL that carries the list, not about the list itself,
  // because the authority to revoke for another issuer is what it has to judge.
  ASSERT_NE(accept.m_asked, nullptr);
  char issuer[128];
  X509_NAME_oneline(X509_CRL_get_issuer(accept.m_asked), issuer, sizeof issuer);
  EXPECT_STREQ(issuer, "/O=KLD Test/CN=Test Root");
  EXPECT_THROW(CheckIndirectRevocation(chain, accept, store), CertificateIndirectlyRevoked);
  EXPECT_FALSE(IsIndirectlyRevoked(chain, refuse, store));
  // An exception from the policy is swallowed and means not revoked; it does not reach the caller.
  EXPECT_FALSE(IsIndirectlyRevoked(chain, fail, store));
  EXPECT_FALSE(IsIndirectlyRevoked(Chain("signer"), accept, store));

  // A newer CRL of the root takes the indirect revocations with the old one.
  X509RevocationStore replaced;
  Offer(replaced, "indirect");
  Offer(replaced, "rootlater");
  EXPECT_EQ(StoredCRLs(replaced), std::vector<std::string>{PKI::The().Bytes("rootlater.crl.der")});
  EXPECT_FALSE(IsIndirectlyRevoked(chain, accept, replaced));
}

namespace {

// Asks the store again from inside the indirect-revocation answer, as the
// role checks do when they build a chain.
class AskingPolicy : public IndirectRevocationPolicy {
public:
  AskingPolicy(const X509RevocationStore& store, X509* certificate, X509* issuer)
      : m_store(store), m_certificate(certificate), m_issuer(issuer) {}
  // Calls back into the store while the store is waiting for this answer. A lock held across the
  // policy call that cannot be taken twice would hang here.
  bool IndirectRevocationIsAuthorized(X509*, X509_CRL*) const override { return !m_store.IsRevoked(m_certificate, m_issuer); }

private:
  const X509RevocationStore& m_store;
  X509* m_certificate;
  X509* m_issuer;
};

}  // namespace

TEST(RevocationStoreTest, ConcurrentReadersAndAWriter) {
  const PKI& pki = PKI::The();
  X509RevocationStore store;
  Offer(store, "indirect");
  Offer(store, "crlA");
  std::vector<std::thread> readers;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      // Each thread its own certificate objects: OpenSSL caches into them.
      AutoX509 revoked2 = pki.Certificate("revoked2");
      AutoX509 signer = pki.Certificate("signer");
      AutoX509 registrar = pki.Certificate("registrar");
      AskingPolicy policy(store, signer, registrar);
      // Both answers stay the same throughout: no list offered revokes the signer, and the writer
      // offers lists of the registrar alone, so the root's CRL with the indirect revocation is not
      // replaced. Four readers with 50 rounds put each question 200 times.
      for (int i = 0; i < 50; ++i) {
        if (store.IsRevoked(signer, registrar)) ++wrong;
        if (!store.IsIndirectlyRevoked(revoked2, policy)) ++wrong;
      }
    });
  }
  std::thread writer([&] {
    for (const char* crl : {"crlC", "crlB", "crlBcritical", "current"}) Offer(store, crl);
  });
  writer.join();
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(IsRevoked(Chain("revoked2"), store));
}

TEST(RevocationStoreTest, ShouldReplaceReadsBothTimeForms) {
  struct Row {
    const char* text;
    int type;
    bool valid;
    std::uint32_t year;
  };
  // A UTCTIME year below 50 belongs to 20xx and the others to 19xx: 49 gives 2049 and 50 gives
  // 1950. The refused rows lack seconds, use an offset in place of Z, name month 13, or carry a
  // fraction of a second.
  const Row rows[] = {
      {"491231235959Z", V_ASN1_UTCTIME, true, 2049},
      {"500101000000Z", V_ASN1_UTCTIME, true, 1950},
      {"20490101000000Z", V_ASN1_GENERALIZEDTIME, true, 2049},
      {"4912312359Z", V_ASN1_UTCTIME, false, 0},
      {"491231235959+0100", V_ASN1_UTCTIME, false, 0},
      {"491331235959Z", V_ASN1_UTCTIME, false, 0},
      {"20490101000000.5Z", V_ASN1_GENERALIZEDTIME, false, 0},
  };
  for (const Row& row : rows) {
    // Built as a bare string of the given type, since OpenSSL's checked time setters would turn
    // malformed rows away before ConvertASN1_TIME saw them.
    ASN1_TIME* time = ASN1_STRING_type_new(row.type);
    ASN1_STRING_set(time, row.text, -1);
    if (row.valid) {
      EXPECT_EQ(ConvertASN1_TIME(time).m_date.m_year, row.year) << row.text;
    } else {
      EXPECT_THROW(ConvertASN1_TIME(time), InvalidASN1_TIME) << row.text;
    }
    ASN1_TIME_free(time);
  }
  // A CRL with a bad lastUpdate replaces nothing and is replaced by any.
  AutoX509_CRL bad = PKI::The().CRL("crlA");
  ASN1_TIME* invalid = ASN1_STRING_type_new(V_ASN1_UTCTIME);
  ASN1_STRING_set(invalid, "2001", -1);
  X509_CRL_set1_lastUpdate(bad, invalid);
  ASN1_TIME_free(invalid);
  AutoX509_CRL good = PKI::The().CRL("crlA");
  // The first argument is the newcomer and the second the stored list. Both come from crlA, and
  // equal dates would not replace, so the true answer below is owed to the bad date alone.
  EXPECT_FALSE(ShouldReplace(bad, good));
  EXPECT_TRUE(ShouldReplace(good, bad));
}

TEST(RevocationStoreTest, TheFileEqualsPythonsSetAndReloads) {
  const PKI& pki = PKI::The();
  X509RevocationStore& store = X509RevocationStore::The();
  store.Clear();
  Offer(store, "current");
  Offer(store, "indirect");
  Offer(store, "crlBcritical");
  testsupport::TempDir dir;
  FileLocation file(dir.File("__revocations").c_str());
  SerializeRevocationStore(file);
  std::string written = testsupport::ReadFile(dir.File("__revocations"));
  EXPECT_EQ(written, certtest::PythonSetOf({pki.Path("current.crl.der"), pki.Path("indirect.crl.der"), pki.Path("crlBcritical.crl.der")}));
  auto parsed = testsupport::RunCommand("openssl asn1parse -inform DER -in '" + dir.File("__revocations") + "'");
  EXPECT_NE(parsed.out.find("cont [ 1 ]"), std::string::npos);

  store.Clear();
  {
    // The constructor loads the file and the destructor stores the process-wide store back, so the
    // scope decides when the file is touched.
    PersistentX509RevocationStore persistent(file);
    EXPECT_EQ(StoredCRLs(store).size(), 3u);
    Policy accept(Policy::Accept);
    EXPECT_TRUE(IsRevoked(Chain("revoked"), store));
    EXPECT_FALSE(IsRevoked(Chain("signer"), store));
    EXPECT_TRUE(IsIndirectlyRevoked(Chain("revoked2"), accept, store));
    // The replacement rule holds for what was loaded.
    Offer(store, "crlA");
    EXPECT_EQ(StoredCRLs(store).size(), 3u);
    store.Clear();
  }  // storing an empty store leaves the file as it is
  EXPECT_EQ(testsupport::ReadFile(dir.File("__revocations")), written);
}

TEST(RevocationStoreTest, LoadFailuresEmptyTheStoreAndAreReported) {
  testsupport::TempDir dir;
  SetMessagesDebugHook(RecordLine);
  X509RevocationStore& store = X509RevocationStore::The();
  struct Row {
    const char* what;
    std::string bytes;
    const char* line;
  };
  std::string crl = PKI::The().Bytes("current.crl.der");
  // An empty file counts as a store with nothing in it, so no line is required for it; damaged
  // bytes and a set of certificates are both reported as damaged.
  const Row rows[] = {
      {"empty", "", nullptr},
      {"damaged", "\xA1\x05garbage", "Failed to load revocation store (damaged)."},
      {"certificate set", certtest::PythonSetOf({PKI::The().Path("root.der")}), "Failed to load revocation store (damaged)."},
  };
  for (const Row& row : rows) {
    g_lines.clear();
    Offer(store, "current");
    testsupport::WriteFile(dir.File("__revocations"), row.bytes);
    PersistentX509RevocationStore(dir.File("__revocations").c_str()).Load();
    EXPECT_TRUE(store.IsEmpty()) << row.what;
    if (row.line) {
      ASSERT_FALSE(g_lines.empty()) << row.what;
      // The detail is the path. The first line is compared because constructing the object already
      // loads once and Load does so again, which may report twice.
      EXPECT_EQ(g_lines[0], std::string(row.line) + "|" + dir.File("__revocations")) << row.what;
    }
    std::remove(dir.File("__revocations").c_str());
  }

  // A file of 4 GiB (sparse) is refused before it is read.
  g_lines.clear();
  Offer(store, "current");
  ASSERT_EQ(testsupport::RunCommand("truncate -s 4G '" + dir.File("big") + "'").status, 0);
  PersistentX509RevocationStore(dir.File("big").c_str()).Load();
  EXPECT_TRUE(store.IsEmpty());
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines[0].substr(0, g_lines[0].find('|')), "Failed to load revocation store (too large).");

  // A missing file leaves the store as it is; a folder that cannot take
  // the file is reported.
  Offer(store, "current");
  PersistentX509RevocationStore(dir.File("missing").c_str()).Load();
  EXPECT_FALSE(store.IsEmpty());
  g_lines.clear();
  SerializeRevocationStore(dir.File("no/such/folder/__revocations").c_str());
  ASSERT_FALSE(g_lines.empty());
  EXPECT_EQ(g_lines[0].substr(0, g_lines[0].find('|')), "Failed to store revocation store.");
  store.Clear();
  SetMessagesDebugHook(nullptr);
}

TEST(RevocationStoreTest, AWriterKilledMidWriteLeavesTheOldFileLoadable) {
  // A child writes a large store over a small one again and again and is
  // killed at some moment: the file is always one of them whole.
  const PKI& pki = PKI::The();
  testsupport::TempDir dir;
  FileLocation file(dir.File("__revocations").c_str());
  X509RevocationStore& store = X509RevocationStore::The();
  store.Clear();
  Offer(store, "current");
  Offer(store, "indirect");
  SerializeRevocationStore(file);
  std::string first = testsupport::ReadFile(dir.File("__revocations"));
  store.Clear();
  AutoX509Stack candidates = pki.Stack({"registrar"});
  store.Add(LargeRegistrarCRL(40000), candidates);
  Offer(store, "rootcrl");
  ASSERT_GT(store.WrittenSizeBound(), 500000u);
  // The string keeps the full bound as its length, so a finished file matches it only if the bound
  // equals the bytes written.
  std::string second(store.WrittenSizeBound(), '\0');
  Buffer out(&second[0], second.size());
  store.Write(out);
  for (int round = 0; round < 4; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The child has its own copy of the store and loops until killed, so it never returns into
      // the test runner.
      for (;;) SerializeRevocationStore(file);
    }
    // Waits 5, 25, 45 and 65 milliseconds, so the kills land at different moments of a write.
    usleep(5000 + 20000 * round);
    kill(child, SIGKILL);
    int status = 0;
    // The file is read after the child is gone, so no write can run during the comparison.
    waitpid(child, &status, 0);
    std::string now = testsupport::ReadFile(dir.File("__revocations"));
    EXPECT_TRUE(now == first || now == second) << "round " << round << ": " << now.size() << " bytes";
    store.Clear();
    PersistentX509RevocationStore(file).Load();
    EXPECT_FALSE(store.IsEmpty());
  }
  store.Clear();
}
