/*
 * Computes MD5 and SHA-1 digests of one data stream with OpenSSL and holds results as values of
 * limited length. HashSet's call operator selects the digests and returns the receiver to feed, a
 * tee that passes the data to both hashes. OpenSSLHash runs it through a chain of BIOs.
 */
#include "HashSet.h"

#include <cstring>

#include "EVPInitializer.h"

OpenSSLHashValue::OpenSSLHashValue(ConstData bytes) {
  // Bytes that do not fit are not cut short; none are copied.
  if (bytes.Length() > sizeof m_bytes) return;
  if (bytes.Length() > 0) std::memcpy(m_bytes, bytes.m_start, bytes.Length());
  m_length = static_cast<std::uint32_t>(bytes.Length());
}

OpenSSLHashValue::OpenSSLHashValue(BIO* digestFilter) {
  if (!digestFilter) return;
  // On a digest filter, BIO_gets delivers the digest itself, and its return value is the digest's
  // length.
  int count = BIO_gets(digestFilter, reinterpret_cast<char*>(m_bytes), sizeof m_bytes);
  if (count <= 0 || count > static_cast<int>(sizeof m_bytes)) {
    m_length = 0;
    return;
  }
  m_length = static_cast<std::uint32_t>(count);
}

bool operator==(const OpenSSLHashValue& a, const OpenSSLHashValue& b) {
  // Two empty values are unequal, so a digest that failed matches nothing.
  return !a.Empty() && a.Length() == b.Length() && std::memcmp(a.Bytes().m_start, b.Bytes().m_start, a.Length()) == 0;
}

void OpenSSLHash::Start() {
  bio = NewDigestBIO(theHash);
  // The digest filter passes its data on, so it needs a sink, which discards them.
  bio.PushBack(NewBIO(BIO_s_null()));
}

void OpenSSLHash::Receive(ConstData bytes) { bio.Head() << bytes; }

void OpenSSLHash::ReceiveEnd() { FlushBIO(bio.Head()); }

DataReceiver& HashSet::operator()(HashAlgorithmSet algorithms) {
  // Kept so that MD5() and SHA1() return null for a digest that was not selected.
  m_algorithms = algorithms;
  DataReceiver& first = (algorithms & HashAlgorithmReceiver::cMD5) ? m_md5(EVPInitializer::The().MD5()) : DataReceiver::ignore();
  DataReceiver& second = (algorithms & HashAlgorithmReceiver::cSHA1) ? m_sha1(EVPInitializer::The().SHA1()) : DataReceiver::ignore();
  m_tee.SetOutputs(first, second);
  return m_tee;
}

const OpenSSLHash* HashSet::MD5() const { return (m_algorithms & HashAlgorithmReceiver::cMD5) ? &m_md5 : nullptr; }

const OpenSSLHash* HashSet::SHA1() const { return (m_algorithms & HashAlgorithmReceiver::cSHA1) ? &m_sha1 : nullptr; }

AutoX509Attribute MessageDigestAttribute(const OpenSSLHashValue& value) {
  return NewOctetStringX509Attribute(NID_pkcs9_messageDigest, value.Bytes());
}
