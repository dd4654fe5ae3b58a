#include "Sha1Receiver.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline std::uint32_t LoadBigEndian32(const u8* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline void StoreBigEndian32(std::uint32_t v, u8* p) {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

inline std::uint32_t Choose(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return d ^ (b & (c ^ d)); }
inline std::uint32_t Parity(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return b ^ c ^ d; }
inline std::uint32_t Majority(std::uint32_t b, std::uint32_t c, std::uint32_t d) { return (b & c) | (d & (b | c)); }

constexpr std::uint32_t K0 = 0x5A827999u;
constexpr std::uint32_t K1 = 0x6ED9EBA1u;
constexpr std::uint32_t K2 = 0x8F1BBCDCu;
constexpr std::uint32_t K3 = 0xCA62C1D6u;

// The message schedule kept as a ring of 16 words: word i for i >= 16 is
// computed in place of word i - 16.
inline std::uint32_t Schedule(std::uint32_t (&w)[16], int i) {
  if (i < 16) return w[i];
  std::uint32_t x = Rotl(w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15], 1);
  w[i & 15] = x;
  return x;
}

// The 80-step compression of one 64-byte block, fully unrolled: the five
// working words rotate through the macro's arguments instead of being moved.
void Compress(std::uint32_t (&h)[5], const u8* p) {
  std::uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBigEndian32(p + 4 * i);
  std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];

#define SHA1_STEP(a, b, c, d, e, F, K, i)                   \
  e += Rotl(a, 5) + F(b, c, d) + K + Schedule(w, i);      \
  b = Rotl(b, 30);
#define SHA1_FIVE(F, K, i)                 \
  SHA1_STEP(a, b, c, d, e, F, K, i)        \
  SHA1_STEP(e, a, b, c, d, F, K, i + 1)    \
  SHA1_STEP(d, e, a, b, c, F, K, i + 2)    \
  SHA1_STEP(c, d, e, a, b, F, K, i + 3)    \
  SHA1_STEP(b, c, d, e, a, F, K, i + 4)

  SHA1_FIVE(Choose, K0, 0)
  SHA1_FIVE(Choose, K0, 5)
  SHA1_FIVE(Choose, K0, 10)
  SHA1_FIVE(Choose, K0, 15)
  SHA1_FIVE(Parity, K1, 20)
  SHA1_FIVE(Parity, K1, 25)
  SHA1_FIVE(Parity, K1, 30)
  SHA1_FIVE(Parity, K1, 35)
  SHA1_FIVE(Majority, K2, 40)
  SHA1_FIVE(Majority, K2, 45)
  SHA1_FIVE(Majority, K2, 50)
  SHA1_FIVE(Majority, K2, 55)
  SHA1_FIVE(Parity, K3, 60)
  SHA1_FIVE(Parity, K3, 65)
  SHA1_FIVE(Parity, K3, 70)
  SHA1_FIVE(Parity, K3, 75)

#undef SHA1_FIVE
#undef SHA1_STEP

  h[0] += a;
  h[1] += b;
  h[2] += c;
  h[3] += d;
  h[4] += e;
}

}  // namespace

void Sha1Receiver::Start() {
  m_context = Context{};
  m_context.intermediateHash[0] = 0x67452301u;
  m_context.intermediateHash[1] = 0xEFCDAB89u;
  m_context.intermediateHash[2] = 0x98BADCFEu;
  m_context.intermediateHash[3] = 0x10325476u;
  m_context.intermediateHash[4] = 0xC3D2E1F0u;
  std::fill(std::begin(m_digest), std::end(m_digest), u8{0});
  m_started = true;
  m_finished = false;
}

void Sha1Receiver::ProcessBlocks(const u8* blocks, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) Compress(m_context.intermediateHash, blocks + 64 * i);
}

void Sha1Receiver::Receive(const char* bytes, std::size_t count) {
  if (!m_started || m_finished || m_context.corrupted) throw Sha1Error();
  if (count == 0) return;
  if (bytes == nullptr) throw Sha1Error();

  // The length in bits must stay within 64 bits; a message that would pass
  // 2^64 - 1 bits has no digest, and the receiver stays failed from here on.
  std::uint64_t bits = (std::uint64_t{m_context.lengthHigh} << 32) | m_context.lengthLow;
  std::uint64_t roomInBytes = (std::numeric_limits<std::uint64_t>::max() - bits) / 8;
  if (count > roomInBytes) {
    m_context.corrupted = true;
    throw Sha1Error();
  }
  bits += static_cast<std::uint64_t>(count) * 8;
  m_context.lengthLow = static_cast<std::uint32_t>(bits);
  m_context.lengthHigh = static_cast<std::uint32_t>(bits >> 32);

  const u8* p = reinterpret_cast<const u8*>(bytes);
  if (m_context.blockIndex > 0) {
    std::size_t take = std::min<std::size_t>(64 - m_context.blockIndex, count);
    std::memcpy(m_context.block + m_context.blockIndex, p, take);
    m_context.blockIndex += static_cast<std::uint32_t>(take);
    p += take;
    count -= take;
    if (m_context.blockIndex < 64) return;
    ProcessBlocks(m_context.block, 1);
    m_context.blockIndex = 0;
  }
  // Whole blocks are compressed straight from the caller's bytes.
  std::size_t whole = count / 64;
  ProcessBlocks(p, whole);
  p += whole * 64;
  count -= whole * 64;
  if (count > 0) {
    std::memcpy(m_context.block, p, count);
    m_context.blockIndex = static_cast<std::uint32_t>(count);
  }
}

void Sha1Receiver::PadAndFinish() {
  Context& c = m_context;
  std::uint32_t index = c.blockIndex;
  c.block[index++] = 0x80;
  if (index > 56) {
    std::fill(c.block + index, c.block + 64, u8{0});
    ProcessBlocks(c.block, 1);
    index = 0;
  }
  std::fill(c.block + index, c.block + 56, u8{0});
  StoreBigEndian32(c.lengthHigh, c.block + 56);
  StoreBigEndian32(c.lengthLow, c.block + 60);
  ProcessBlocks(c.block, 1);

  for (int i = 0; i < 5; ++i) StoreBigEndian32(c.intermediateHash[i], m_digest + 4 * i);
  // The message itself is not kept once the digest exists.
  std::fill(std::begin(c.block), std::end(c.block), u8{0});
  c.blockIndex = 0;
  c.lengthLow = 0;
  c.lengthHigh = 0;
  c.computed = true;
}

void Sha1Receiver::ReceiveEnd() {
  if (!m_started || m_finished || m_context.corrupted) throw Sha1Error();
  PadAndFinish();
  m_finished = true;
}

void Sha1Receiver::GetSha1Value(Sha1Value& value) const {
  if (!m_finished) throw Sha1Error();
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 20; ++i) {
    value[2 * i] = kDigits[m_digest[i] >> 4];
    value[2 * i + 1] = kDigits[m_digest[i] & 15];
  }
}
