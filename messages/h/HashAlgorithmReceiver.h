// HashAlgorithmReceiver: reads a list of digest algorithm names, such as the
// "micalg" parameter of a signed message, into a HashAlgorithmSet.
//
// Names are separated by commas; bytes of value 32 or less are skipped and
// letters are lower-cased. Each name found in the table (md5, pgp-md5,
// rsa-md5: MD5; sha1, pgp-sha1, rsa-sha1: SHA-1) adds its bit, an unknown name
// adds nothing. Start clears the set. A name is held in 20 bytes inside the
// object: a longer one throws DataOverflow out of Receive, so memory never
// grows with the input.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "DataReceiver.h"

// Bit 1: MD5; bit 2: SHA-1.
typedef std::uint32_t HashAlgorithmSet;

class HashAlgorithmReceiver : public DataReceiver {
public:
  static constexpr HashAlgorithmSet cMD5 = 1;
  static constexpr HashAlgorithmSet cSHA1 = 2;

  HashAlgorithmReceiver() = default;

  // Binds the set to fill; returns the receiver as the one to feed.
  DataReceiver& operator()(HashAlgorithmSet& set) {
    m_set = &set;
    return *this;
  }

  void Start() override;
  void Receive(ConstData names) override;
  void ReceiveEnd() override;

  // The bits of one lower-case name; 0 when it is unknown.
  static HashAlgorithmSet Lookup(ConstData name);

private:
  void AddName();
  HashAlgorithmSet& Set() { return m_set ? *m_set : m_unbound; }

  BufferOfSize<20> m_name;
  HashAlgorithmSet* m_set = nullptr;
  // Where an unbound receiver collects.
  HashAlgorithmSet m_unbound = 0;
};
