// libFuzzer target for the signed-message reader, end to end.
//
// The input is a certificate set (the trusted certificates) followed by a
// signed message. The message is read with the content receiver a message
// maker, its signers verified and authorized under a policy trusting the
// set, with time errors ignored. The read must not crash or leak; an
// authorized chain must end in a trusted certificate and start at a
// verified signer's certificate; no more chains than verified signers; a
// second read of the same bytes gives the same counts, and so does a copy
// of the set. A broken rule throws std::logic_error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "AutoX509Stack.h"
#include "CertificateFuzzSupport.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "SignedMessageMaker.h"
#include "X509RevocationStore.h"

namespace signedmessagefuzz {

using certfuzz::Check;

struct Counts {
  std::size_t verified = 0;
  std::size_t authorized = 0;
  bool read = false;
};

inline Counts Read(ConstData message, const PKCS7SignaturePolicy& policy, STACK_OF(X509)* trusted) {
  Counts counts;
  SignatureSet set;
  MessageMaker content;
  SignedMessageMaker reader;
  MessageMaker outer(reader(content, set));
  LineMaker lines(outer);
  try {
    lines.Start();
    for (std::size_t at = 0; at < message.Length(); at += 2048)
      lines.Receive(message.Sub(at, at + 2048 < message.Length() ? at + 2048 : message.Length()));
    lines.ReceiveEnd();
  } catch (const std::logic_error&) {
    throw;
  } catch (...) {
    return counts;  // NotASignedMessage, an OpenSSL failure: allowed
  }
  counts.read = true;
  set.AuthorizeSigners(policy);
  counts.verified = set.VerifiedSigners().Count();
  counts.authorized = set.AuthorizedChains().Count();
  Check(counts.authorized <= counts.verified, "no more chains than verified signers");
  for (std::size_t i = 0; i < counts.authorized; ++i) {
    STACK_OF(X509)* chain = set.AuthorizedChains()[i];
    Check(sk_X509_num(chain) > 0, "a chain is not empty");
    X509* anchor = sk_X509_value(chain, sk_X509_num(chain) - 1);
    bool trustedAnchor = false;
    for (int j = 0; j < sk_X509_num(trusted); ++j) trustedAnchor = trustedAnchor || X509_cmp(anchor, sk_X509_value(trusted, j)) == 0;
    Check(trustedAnchor, "a chain ends in a trusted certificate");
    bool fromSigner = false;
    for (std::size_t k = 0; k < counts.verified; ++k)
      fromSigner = fromSigner || X509_cmp(sk_X509_value(chain, 0), set.VerifiedSigners()[k].SigningCertificate()) == 0;
    Check(fromSigner, "a chain starts at a verified signer");
  }
  PKCS7SignatureSet copy(set);
  Check(copy.VerifiedSigners().Count() == counts.verified && copy.AuthorizedChains().Count() == counts.authorized,
        "a copy keeps the signers and chains");
  return counts;
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  certfuzz::ConfigureOnce();
  AutoX509Stack trusted = CreateX509Stack();
  ConstBuffer in(ConstData(data, size));
  try {
    ReadX509Stack(in, trusted);
  } catch (const ReadX509StackFailed&) {
    return;
  }
  PKCS7SignaturePolicy policy;
  for (int i = 0; i < sk_X509_num(trusted); ++i) policy.AddTrustedCertificate(sk_X509_value(trusted, i));
  policy.IgnoreTimeErrors();
  X509RevocationStore::The().Clear();
  Counts first = Read(in.Rest(), policy, trusted);
  Counts second = Read(in.Rest(), policy, trusted);
  Check(first.read == second.read && first.verified == second.verified && first.authorized == second.authorized,
        "a second read gives the same verdict");
  X509RevocationStore::The().Clear();
}

}  // namespace signedmessagefuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  signedmessagefuzz::Run(data, size);
  return 0;
}
