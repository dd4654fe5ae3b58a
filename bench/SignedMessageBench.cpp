// The signed-message reader beside OpenSSL's own S/MIME read: N signed
// files (4 KiB of content each, SHA-1, P-256 keys, a chain of signer,
// intermediate and root) read, verified and authorized by ReadActionFile
// with a policy trusting the root, and the same files read with
// SMIME_read_PKCS7 and checked with PKCS7_verify against a store of the
// root, in the same process. Then the digest set's SHA-1 beside EVP_Digest
// on one 1 MiB buffer. The last lines give ours / peer.

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "AutoBIO.h"
#include "AutoPKCS7.h"
#include "AutoX509.h"
#include "AutoX509Stack.h"
#include "BenchSupport.h"
#include "HashSet.h"
#include "SignedMessageMaker.h"
#include "X509Store.h"

namespace {

// One benchmark iteration reads all 32 files, so the item counts below multiply the iterations by
// this.
constexpr int kFiles = 32;

AutoEVP_PKEY NewKey() { return AutoEVP_PKEY(EVP_EC_gen("P-256")); }

// The context must name both certificates, because the "hash" key identifier is computed from the
// subject's public key. The key therefore has to be set before the first call for a certificate.
void AddExtension(X509* certificate, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
  // X509_add_ext stores a copy, so the extension made here is still ours to free; -1 appends it
  // after those already present.
  X509_add_ext(certificate, extension, -1);
  X509_EXTENSION_free(extension);
}

// A null issuer and issuerKey make a self-signed certificate: it takes its own subject as issuer
// name and is signed with its own key, as the root is. The others name the certificate one step
// above them.
AutoX509 MakeCertificate(const char* name, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, long serial, bool ca) {
  AutoX509 certificate = CreateX509();
  // The field counts from zero, so 2 means X.509 version 3, the version that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), serial);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(certificate), "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name), -1, -1, 0);
  X509_set_issuer_name(certificate, issuer ? X509_get_subject_name(issuer) : X509_get_subject_name(certificate));
  // Validity starts an hour back and ends 365 days ahead, 31536000 seconds, counted from the
  // moment the fixture is built.
  X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
  X509_gmtime_adj(X509_getm_notAfter(certificate), 3600L * 24 * 365);
  X509_set_pubkey(certificate, key);
  X509* signer = issuer ? issuer : certificate.Get();
  AddExtension(certificate, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
  AddExtension(certificate, signer, NID_key_usage, ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
  AddExtension(certificate, signer, NID_subject_key_identifier, "hash");
  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a later change would invalidate it.
  X509_sign(certificate, issuerKey ? issuerKey : key, EVP_sha256());
  return certificate;
}

// Builds the keys, the chain and the signed files once, then gives the same root to both sides:
// policy for ReadActionFile, store for PKCS7_verify.
struct Fixture {
  Fixture() {
    const std::string& folder = scratch.Path();
    AutoEVP_PKEY rootKey = NewKey();
    AutoEVP_PKEY middleKey = NewKey();
    AutoEVP_PKEY signerKey = NewKey();
    root = MakeCertificate("Bench Root", rootKey, nullptr, nullptr, 1, true);
    AutoX509 middle = MakeCertificate("Bench Intermediate", middleKey, root, rootKey, 2, true);
    AutoX509 signer = MakeCertificate("Bench Signer", signerKey, middle, middleKey, 3, false);
    // The intermediate travels inside each signature, so a verifier that knows just the root can
    // still link signer to root.
    AutoX509Stack extra = CreateX509Stack();
    PushX509(extra, middle.Get());
    // The 18 header bytes and 64 lines of 64 bytes make 4114 bytes, the first length to reach
    // 4096. The loop below adds the file's number, so no two files have the same digest.
    std::string content = "Subject: bench\r\n\r\n";
    while (content.size() < 4096) content += "a line of signed content that the reader digests as it streams\r\n";
    for (int i = 0; i < kFiles; ++i) {
      std::string text = content + std::to_string(i) + "\r\n";
      AutoBIO in(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
      // PKCS7_sign has no parameter for the digest. PKCS7_PARTIAL leaves the structure open
      // without a signer, so that the next call can add one with SHA-1, and PKCS7_final then
      // digests the content and signs.
      AutoPKCS7 signature(PKCS7_sign(nullptr, nullptr, extra, in, PKCS7_DETACHED | PKCS7_PARTIAL));
      PKCS7_sign_add_signer(signature, signer, signerKey, EVP_sha1(), PKCS7_DETACHED | PKCS7_PARTIAL);
      PKCS7_final(signature, in, PKCS7_DETACHED);
      std::string path = folder + "/file" + std::to_string(i) + ".eml";
      // PKCS7_final has read the first memory BIO to its end, so writing the message needs a
      // second one over the same text.
      AutoBIO again(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
      AutoBIO out(BIO_new_file(path.c_str(), "w"));
      SMIME_write_PKCS7(out, signature, again, PKCS7_DETACHED);
      files.push_back(path);
    }
    policy.AddTrustedCertificate(root);
    store = NewX509_STORE();
    AddToX509_STORE(store, root.Get());
  }
  bench::ScratchFolder scratch;
  AutoX509 root;
  std::vector<std::string> files;
  PKCS7SignaturePolicy policy;
  AutoX509_STORE store;
};

// The static is built on the first call. Both benchmarks call this before their timed loop, which
// keeps key generation and file writing out of the figures.
Fixture& TheFixture() {
  static Fixture fixture;
  return fixture;
}

void OursReadActionFile(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    for (const std::string& file : fixture.files) {
      // A new set for each file keeps one file's signatures from carrying over into the next.
      SignatureSet set;
      try {
        ReadActionFile(FileLocation(file.c_str()), fixture.policy, set, nullptr);
      } catch (...) {
        state.SkipWithError("a bench file was refused");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void PeerSMIMEReadAndVerify(benchmark::State& state) {
  Fixture& fixture = TheFixture();
  for (auto _ : state) {
    for (const std::string& file : fixture.files) {
      AutoBIO in(BIO_new_file(file.c_str(), "r"));
      BIO* content = nullptr;
      // For a detached signature OpenSSL returns the content as a separate BIO that the caller
      // must free, hence contentOwner. It stays null if the read fails.
      AutoPKCS7 signature(SMIME_read_PKCS7(in, &content));
      AutoBIO contentOwner(content);
      // No extra certificates are passed, so signer and intermediate come from the message itself;
      // flags of 0 leave the chain check on, as the policy does for our reader.
      if (signature.Empty() || PKCS7_verify(signature, nullptr, fixture.store, content, nullptr, 0) != 1) {
        state.SkipWithError("OpenSSL refused a bench file");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kFiles);
}

const std::string& Buffer1MiB() {
  static const std::string buffer(1 << 20, 'x');
  return buffer;
}

void OursHashSetSHA1(benchmark::State& state) {
  const std::string& buffer = Buffer1MiB();
  HashSet hashes;
  for (auto _ : state) {
    // The same set serves the whole run; Start begins a new digest in it, and ReceiveEnd must come
    // before the value is read.
    DataReceiver& receiver = hashes(HashAlgorithmReceiver::cSHA1);
    receiver.Start();
    receiver.Receive(ConstData(buffer));
    receiver.ReceiveEnd();
    benchmark::DoNotOptimize(hashes.SHA1()->Value());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(buffer.size()));
}

void PeerEVPDigestSHA1(benchmark::State& state) {
  const std::string& buffer = Buffer1MiB();
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  for (auto _ : state) {
    EVP_Digest(buffer.data(), buffer.size(), digest, &length, EVP_sha1(), nullptr);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(buffer.size()));
}

}  // namespace

// These names are the keys that main passes for the comparison, so a renamed benchmark must be
// renamed there too.
BENCHMARK(OursReadActionFile)->Name("ReadActionFile");
BENCHMARK(PeerSMIMEReadAndVerify)->Name("Peer/SMIME_read_PKCS7+PKCS7_verify");
BENCHMARK(OursHashSetSHA1)->Name("HashSet/SHA1");
BENCHMARK(PeerEVPDigestSHA1)->Name("Peer/EVP_Digest-SHA1");

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"ReadActionFile", "Peer/SMIME_read_PKCS7+PKCS7_verify"}, {"HashSet/SHA1", "Peer/EVP_Digest-SHA1"}});
}
