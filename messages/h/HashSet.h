// The digests of streamed content: OpenSSLHash (one digest filter fed as a
// DataReceiver), HashSet (MD5 and SHA-1 side by side, as a signed message's
// "micalg" selects them) and OpenSSLHashValue (a digest value held inline).
//
// A hash's Value finalises its digest filter: read it once per Start.
// Signature verification works on a copy of the digest state and may come
// before Value. One thread at a time per object.
#pragma once

#include <cstdint>

#include "AutoASN1.h"
#include "AutoBIO.h"
#include "DataReceiver.h"
#include "DataTee2.h"
#include "HashAlgorithmReceiver.h"

class OpenSSLHashValue {
public:
  OpenSSLHashValue() = default;
  // More than 64 bytes give the empty value.
  explicit OpenSSLHashValue(ConstData bytes);
  // The final digest of the filter; empty when it cannot be read.
  explicit OpenSSLHashValue(BIO* digestFilter);

  ConstData Bytes() const { return ConstData(m_bytes, m_length); }
  std::uint32_t Length() const { return m_length; }
  bool Empty() const { return m_length == 0; }

private:
  unsigned char m_bytes[64] = {};
  std::uint32_t m_length = 0;
};

// Both non-empty, of equal length and byte-equal: an empty value equals
// nothing, not even another empty value.
bool operator==(const OpenSSLHashValue& a, const OpenSSLHashValue& b);
inline bool operator!=(const OpenSSLHashValue& a, const OpenSSLHashValue& b) { return !(a == b); }

class OpenSSLHash : public DataReceiver {
public:
  OpenSSLHash() = default;
  DataReceiver& operator()(const EVP_MD* digest) {
    theHash = digest;
    return *this;
  }
  void Start() override;
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override;
  // The digest filter; null before the first Start.
  BIO* Bio() const { return bio.Head(); }
  OpenSSLHashValue Value() const { return OpenSSLHashValue(Bio()); }

  const EVP_MD* theHash = nullptr;
  AutoBIODeque bio;
};

class HashSet {
public:
  HashSet() = default;
  HashSet(const HashSet&) = delete;
  HashSet& operator=(const HashSet&) = delete;

  // Selects the digests (bit 1 MD5, bit 2 SHA-1) and returns the receiver
  // that feeds them.
  DataReceiver& operator()(HashAlgorithmSet algorithms);
  // Null when that digest was not selected.
  const OpenSSLHash* MD5() const;
  const OpenSSLHash* SHA1() const;
  HashAlgorithmSet Algorithms() const { return m_algorithms; }

private:
  OpenSSLHash m_md5;
  OpenSSLHash m_sha1;
  DataTee2 m_tee;
  HashAlgorithmSet m_algorithms = 0;
};

// The PKCS#9 messageDigest attribute holding the value.
AutoX509Attribute MessageDigestAttribute(const OpenSSLHashValue& value);
