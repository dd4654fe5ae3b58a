/*
 * Computes a SHA-1 digest over data that arrives in pieces, through libcrypto's EVP interface.
 * Start comes first, then any number of Receive calls, then ReceiveEnd, and only then does
 * GetSha1Value give the result as hex digits; a call out of this order throws Sha1Error. The
 * context beside the hash state counts the message length in bits and holds a corrupted mark,
 * which blocks further input until the next Start. Copies duplicate the running state, so each can
 * go on by itself.
 */
#include "Sha1Receiver.h"

#include <openssl/evp.h>

#include <algorithm>
#include <limits>

namespace {

// Fetched once: an implicit fetch on every Start costs more than hashing a
// short message.
const EVP_MD* Sha1Digest() {
  // A failed fetch is remembered as null, which Start turns into Sha1Error.
  static EVP_MD* const digest = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  return digest;
}

}  // namespace

Sha1Receiver::~Sha1Receiver() { EVP_MD_CTX_free(m_hash); }

Sha1Receiver::Sha1Receiver(const Sha1Receiver& other)
    : m_context(other.m_context), m_started(other.m_started), m_finished(other.m_finished) {
  std::copy(std::begin(other.m_digest), std::end(other.m_digest), std::begin(m_digest));
  if (!other.m_hash) return;
  m_hash = EVP_MD_CTX_new();
  if (!m_hash || EVP_MD_CTX_copy_ex(m_hash, other.m_hash) != 1) {
    // The destructor does not run for an object whose constructor throws, so the state is freed
    // here.
    EVP_MD_CTX_free(m_hash);
    throw Sha1Error();
  }
}

Sha1Receiver& Sha1Receiver::operator=(const Sha1Receiver& other) {
  if (this == &other) return *this;
  // If the source has no hash state, this object keeps its own for the next Start to reuse.
  if (other.m_hash) {
    if (!m_hash) m_hash = EVP_MD_CTX_new();
    if (!m_hash || EVP_MD_CTX_copy_ex(m_hash, other.m_hash) != 1) throw Sha1Error();
  }
  m_context = other.m_context;
  std::copy(std::begin(other.m_digest), std::end(other.m_digest), std::begin(m_digest));
  m_started = other.m_started;
  m_finished = other.m_finished;
  return *this;
}

void Sha1Receiver::Start() {
  m_started = false;
  m_finished = false;
  m_context = Context{};
  std::fill(std::begin(m_digest), std::end(m_digest), u8{0});
  if (!m_hash) m_hash = EVP_MD_CTX_new();
  const EVP_MD* digest = Sha1Digest();
  if (!m_hash || !digest || EVP_DigestInit_ex(m_hash, digest, nullptr) != 1) throw Sha1Error();
  // Set last, so that after a failed initialisation Receive and ReceiveEnd still refuse to run.
  m_started = true;
}

void Sha1Receiver::Receive(const char* bytes, std::size_t count) {
  if (!m_started || m_finished || m_context.corrupted) throw Sha1Error();
  if (count == 0) return;
  if (bytes == nullptr) throw Sha1Error();

  // The length in bits must stay within 64 bits; a message that would pass
  // 2^64 - 1 bits has no digest, and the receiver stays failed from here on.
  std::uint64_t bits = (std::uint64_t{m_context.lengthHigh} << 32) | m_context.lengthLow;
  // Dividing the room by 8 avoids the overflow that multiplying count by 8 could cause. With 2^64
  // - 16 bits counted, 15 bits are left, which is room for 1 byte.
  const std::uint64_t roomInBytes = (std::numeric_limits<std::uint64_t>::max() - bits) / 8;
  if (count > roomInBytes) {
    m_context.corrupted = true;
    throw Sha1Error();
  }
  bits += static_cast<std::uint64_t>(count) * 8;
  m_context.lengthLow = static_cast<std::uint32_t>(bits);
  m_context.lengthHigh = static_cast<std::uint32_t>(bits >> 32);

  if (EVP_DigestUpdate(m_hash, bytes, count) != 1) {
    m_context.corrupted = true;
    throw Sha1Error();
  }
}

void Sha1Receiver::ReceiveEnd() {
  if (!m_started || m_finished || m_context.corrupted) throw Sha1Error();
  unsigned int length = 0;
  // The final step also wipes the message block held in libcrypto's state.
  if (EVP_DigestFinal_ex(m_hash, m_digest, &length) != 1 || length != sizeof m_digest) {
    m_context.corrupted = true;
    throw Sha1Error();
  }
  m_context.lengthLow = 0;
  m_context.lengthHigh = 0;
  // From here on further input throws until Start is called again.
  m_finished = true;
}

void Sha1Receiver::GetSha1Value(Sha1Value& value) const {
  if (!m_finished) throw Sha1Error();
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    // High half first: the byte 0x3F becomes "3f". Exactly 40 characters are written, with no
    // terminating NUL.
    value[2 * i] = kDigits[m_digest[i] >> 4];
    value[2 * i + 1] = kDigits[m_digest[i] & 15];
  }
}
