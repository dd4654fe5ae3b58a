// The revocation store beside what a user of OpenSSL would do instead: one
// X509_CRL_get0_by_serial on the issuer's CRL plus one X509_CRL_verify of
// it. Every CRL holds 10,000 revoked entries and is signed with P-256.
// IsRevoked/N asks a store of N CRLs (one per issuer) about a certificate
// of one issuer; Add/N offers a store of N CRLs a newer CRL of one issuer,
// which replaces that issuer's CRL. The last lines give ours / peer in real
// time per operation (above 1: slower than the peer).

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "AutoBIO.h"
#include "AutoX509.h"
#include "AutoX509Stack.h"
#include "BenchSupport.h"
#include "X509RevocationStore.h"

namespace {

// Creates self-signed issuers, signs one large CRL for each, and times store lookups and
// replacements on them against direct OpenSSL calls. All certificates and CRLs are made once in a
// shared fixture, so key generation and signing stay out of the timings. Each benchmark builds its
// own store from the fixture's first N CRLs and then works on issuer 0, which owns the leaf and
// the series of newer CRLs. Certificates and CRLs are linked by issuer name and by key identifier.
constexpr int kEntries = 10000;
constexpr int kIssuers = 100;
constexpr int kNewerCRLs = 64;

// The private key stays beside the certificate because it later signs the issuer's leaf and CRLs.
struct Issuer {
  AutoEVP_PKEY key;
  AutoX509 certificate;
};

AutoEVP_PKEY NewKey() { return AutoEVP_PKEY(EVP_EC_gen("P-256")); }

// Spreads the index over the last two bytes, so index 99 ends in 0, 99 and index 300 would end in
// 1, 44. Identifiers stay distinct up to index 65535. The extension is encoded from keyID, which
// is therefore freed here.
void SetKeyIdentifier(X509* certificate, int index) {
  unsigned char id[20] = {};
  id[0] = 0x5A;
  id[18] = static_cast<unsigned char>(index >> 8);
  id[19] = static_cast<unsigned char>(index);
  ASN1_OCTET_STRING* keyID = ASN1_OCTET_STRING_new();
  ASN1_OCTET_STRING_set(keyID, id, sizeof id);
  X509_add1_ext_i2d(certificate, NID_subject_key_identifier, keyID, 0, X509V3_ADD_DEFAULT);
  ASN1_OCTET_STRING_free(keyID);
}

AutoAuthorityKeyID KeyIdentifierOf(X509* issuer) {
  AutoAuthorityKeyID identifier = NewAuthorityKeyID();
  // The lookup returns a pointer owned by the certificate, so it is duplicated; the identifier
  // frees its own copy.
  identifier->keyid = ASN1_OCTET_STRING_dup(X509_get0_subject_key_id(issuer));
  return identifier;
}

Issuer MakeIssuer(int index) {
  Issuer issuer{NewKey(), CreateX509()};
  X509* certificate = issuer.certificate;
  // Versions are stored zero-based: 2 means version 3, which extensions require.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), index + 1);
  X509_NAME* name = X509_get_subject_name(certificate);
  std::string common = "Bench Issuer " + std::to_string(index);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common.c_str()), -1, -1, 0);
  // Issuer and subject are the same name, and the certificate is signed with its own key below.
  X509_set_issuer_name(certificate, name);
  X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 86400L * 365);
  X509_set_pubkey(certificate, issuer.key);
  // Names, dates, key and extension must all be set before signing, as the signature covers them.
  SetKeyIdentifier(certificate, index);
  X509_sign(certificate, issuer.key, EVP_sha256());
  CacheExtensions(certificate);
  return issuer;
}

AutoX509 MakeLeaf(const Issuer& issuer, long serial) {
  AutoX509 leaf = CreateX509();
  X509_set_version(leaf, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(leaf), serial);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(leaf), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Leaf"), -1, -1, 0);
  X509_set_issuer_name(leaf, X509_get_subject_name(issuer.certificate));
  X509_gmtime_adj(X509_getm_notBefore(leaf), 0);
  X509_gmtime_adj(X509_getm_notAfter(leaf), 86400L * 365);
  // The leaf reuses the issuer's public key, which saves generating another one.
  X509_set_pubkey(leaf, issuer.key);
  AutoAuthorityKeyID identifier = KeyIdentifierOf(issuer.certificate);
  X509_add1_ext_i2d(leaf, NID_authority_key_identifier, identifier, 0, X509V3_ADD_DEFAULT);
  X509_sign(leaf, issuer.key, EVP_sha256());
  return leaf;
}

// A CRL revoking serials 1, 3, 5, ... signed by the issuer, decoded from
// its DER as the store would receive it.
AutoX509_CRL MakeCRL(const Issuer& issuer, long lastUpdate) {
  AutoX509_CRL crl = CreateX509_CRL();
  // Value 1 means a version 2 CRL, needed for the key identifier extension added below.
  X509_CRL_set_version(crl, 1);
  X509_CRL_set_issuer_name(crl, X509_get_subject_name(issuer.certificate));
  // Passing null allocates the time object. The setters copy it, so one object can be refilled and
  // is freed once at the end.
  ASN1_TIME* time = ASN1_TIME_set(nullptr, lastUpdate);
  X509_CRL_set1_lastUpdate(crl, time);
  ASN1_TIME_set(time, lastUpdate + 86400L * 30);
  X509_CRL_set1_nextUpdate(crl, time);
  for (int i = 0; i < kEntries; ++i) {
    X509_REVOKED* revoked = X509_REVOKED_new();
    ASN1_INTEGER* serial = ASN1_INTEGER_new();
    // Serials run from 1 to 19999 in steps of two. Entry 2500 gets 5001, the serial of the
    // fixture's leaf.
    ASN1_INTEGER_set(serial, 2L * i + 1);
    X509_REVOKED_set_serialNumber(revoked, serial);
    X509_REVOKED_set_revocationDate(revoked, time);
    ASN1_INTEGER_free(serial);
    // The CRL takes ownership of the entry, so it is not freed here, whereas the serial was copied
    // and is.
    X509_CRL_add0_revoked(crl, revoked);
  }
  ASN1_TIME_free(time);
  AutoAuthorityKeyID identifier = KeyIdentifierOf(issuer.certificate);
  X509_CRL_add1_ext_i2d(crl, NID_authority_key_identifier, identifier, 0, X509V3_ADD_DEFAULT);
  // Sorting comes before signing because the order of the entries is part of the signed bytes.
  X509_CRL_sort(crl);
  X509_CRL_sign(crl, issuer.key, EVP_sha256());
  unsigned char* der = nullptr;
  int length = i2d_X509_CRL(crl, &der);
  // Decoding advances its pointer, so a second one is used and der still points at the buffer to
  // free.
  const unsigned char* next = der;
  AutoX509_CRL decoded(d2i_X509_CRL(nullptr, &next, length));
  OPENSSL_free(der);
  return decoded;
}

struct Fixture {
  std::vector<Issuer> issuers;
  std::vector<AutoX509_CRL> crls;         // one per issuer, 2020
  std::vector<AutoX509_CRL> newer;        // of issuer 0, each newer than the one before
  AutoX509 leaf;                          // of issuer 0, serial 5001 (revoked)
  AutoX509Stack candidates;

  Fixture() : candidates(CreateX509Stack()) {
    for (int i = 0; i < kIssuers; ++i) issuers.push_back(MakeIssuer(i));
    for (int i = 0; i < kIssuers; ++i) crls.push_back(MakeCRL(issuers[i], 1577836800L));
    // Each CRL is one hour later than the one before: the first is 3,600 seconds past the issuer's
    // original, the last 64 hours past it.
    for (int i = 0; i < kNewerCRLs; ++i) newer.push_back(MakeCRL(issuers[0], 1577836800L + 3600L * (i + 1)));
    leaf = MakeLeaf(issuers[0], 5001);
    // All 100 issuers are candidates whatever the store's size, so the candidate list is the same
    // for each N.
    for (const Issuer& issuer : issuers) PushX509(candidates, issuer.certificate);
  }
};

Fixture& TheFixture() {
  static Fixture* const fixture = new Fixture;
  return *fixture;
}

// The count must not exceed kIssuers, since it indexes the fixture's CRLs directly.
std::unique_ptr<X509RevocationStore> StoreOf(int count) {
  Fixture& fixture = TheFixture();
  auto store = std::make_unique<X509RevocationStore>();
  for (int i = 0; i < count; ++i) store->Add(fixture.crls[i], fixture.candidates);
  return store;
}

void IsRevoked(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  auto store = StoreOf(static_cast<int>(state.range(0)));
  X509* issuer = fixture.issuers[0].certificate;
  for (auto _ : state) benchmark::DoNotOptimize(store->IsRevoked(fixture.leaf, issuer));
  // Checks the answer once outside the timed loop, so a store that gives the wrong result is
  // reported as an error instead of a figure.
  if (!store->IsRevoked(fixture.leaf, issuer)) state.SkipWithError("the leaf should be revoked");
}

void Add(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  auto store = StoreOf(static_cast<int>(state.range(0)));
  std::size_t next = 0;
  for (auto _ : state) {
    // After 64 additions the newer CRLs are used up, and offering them again would not be a
    // replacement by a newer one. The store is rebuilt with the clock paused and the series starts
    // over.
    if (next == fixture.newer.size()) {
      state.PauseTiming();
      store = StoreOf(static_cast<int>(state.range(0)));
      next = 0;
      state.ResumeTiming();
    }
    store->Add(fixture.newer[next++], fixture.candidates);
  }
}

void PeerLookupAndVerify(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  X509_CRL* crl = fixture.crls[0];
  // Key, serial and CRL are borrowed from the fixture, so nothing is freed here.
  EVP_PKEY* key = X509_get0_pubkey(fixture.issuers[0].certificate);
  const ASN1_INTEGER* serial = X509_get0_serialNumber(fixture.leaf);
  for (auto _ : state) {
    X509_REVOKED* entry = nullptr;
    benchmark::DoNotOptimize(X509_CRL_get0_by_serial(crl, &entry, serial));
    // Verification hashes the whole encoded list, so its cost grows with the number of entries.
    benchmark::DoNotOptimize(X509_CRL_verify(crl, key));
  }
}

}  // namespace

BENCHMARK(PeerLookupAndVerify)->Name("Peer/get0_by_serial+verify");
// Each argument is appended to the name, giving IsRevoked/1 and so on, as the comparisons in main
// expect.
BENCHMARK(IsRevoked)->Name("IsRevoked")->Arg(1)->Arg(10)->Arg(100);
BENCHMARK(Add)->Name("Add")->Arg(1)->Arg(10)->Arg(100);

int main(int argc, char** argv) {
  const std::string peer = "Peer/get0_by_serial+verify";
  // One peer figure serves all six comparisons, because the peer works on a single CRL whatever N
  // is.
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"IsRevoked/1", peer}, {"IsRevoked/10", peer}, {"IsRevoked/100", peer},
                               {"Add/1", peer}, {"Add/10", peer}, {"Add/100", peer}});
}
