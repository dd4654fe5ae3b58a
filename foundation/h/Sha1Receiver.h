// Sha1Receiver: the SHA-1 digest (FIPS 180-1, RFC 3174) of the bytes given
// between Start and ReceiveEnd, which identifies download and upload content.
// The compression runs in libcrypto, which picks the fastest code the
// processor allows.
//
// Order of calls: Start, any number of Receive, ReceiveEnd, then any number
// of GetSha1Value; Start again begins a new hash and discards the old one.
// Any call out of that order throws Sha1Error, and so does a failure of the
// computation: a null pointer with a non-zero count, a message longer than
// 2^64 - 1 bits, or libcrypto refusing a step. Once the length has
// overflowed the receiver stays failed until the next Start: that Receive
// and every later Receive or ReceiveEnd throw, and no digest is ever given
// for the message. One object serves one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Data.h"
#include "Exceptions.h"

DECLARE_SIGNAL(Sha1Error);

// The digest as 40 lower-case hexadecimal digits, each byte high digit first;
// no terminator.
typedef char Sha1Value[40];

struct evp_md_ctx_st;

class Sha1Receiver {
public:
  // Neither started nor finished; nothing is allocated before Start.
  Sha1Receiver() = default;
  ~Sha1Receiver();
  // A copy continues the same computation on its own.
  Sha1Receiver(const Sha1Receiver& other);
  Sha1Receiver& operator=(const Sha1Receiver& other);

  // Begins a new hash: the standard initial hash words, length 0.
  void Start();
  // Adds count bytes (none for a count of 0).
  void Receive(const char* bytes, std::size_t count);
  // Pads the message and computes the digest.
  void ReceiveEnd();
  // Writes the digest's 40 digits; only after ReceiveEnd.
  void GetSha1Value(Sha1Value& value) const;

private:
  friend class Sha1ReceiverProbe;  // lets the tests place the length near its limit

  // What is kept beside libcrypto's state: the message length in bits, so
  // that a message past the 64-bit limit fails before libcrypto sees it.
  struct Context {
    std::uint32_t lengthLow;   // message length in bits, low half
    std::uint32_t lengthHigh;  // and high half
    bool corrupted;
  };

  Context m_context{};
  evp_md_ctx_st* m_hash = nullptr;  // libcrypto's state, made by the first Start
  u8 m_digest[20]{};
  bool m_started = false;
  bool m_finished = false;
};
