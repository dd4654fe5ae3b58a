#include "ChecksumReceiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ChecksumFolds.h"

namespace {

constexpr std::uint32_t kPolynomial = 0x04C11DB7u;
constexpr int kSlices = 16;

// tables[0][i] is the register after shifting i << 24 eight times through the
// polynomial; tables[k][i] is the same followed by k zero bytes. With them
// sixteen bytes fold in one round of independent look-ups (slicing-by-16),
// which gives exactly the byte-at-a-time result.
struct CrcTables {
  std::uint32_t t[kSlices][256];
};

constexpr CrcTables MakeTables() {
  CrcTables tables{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t r = i << 24;
    for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
    tables.t[0][i] = r;
  }
  for (int k = 1; k < kSlices; ++k) {
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t previous = tables.t[k - 1][i];
      tables.t[k][i] = (previous << 8) ^ tables.t[0][previous >> 24];
    }
  }
  return tables;
}

constexpr CrcTables kTables = MakeTables();

static_assert(kTables.t[0][1] == kPolynomial, "the table starts from the polynomial");
constexpr std::uint32_t CheckValue() {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char* p = "123456789"; *p; ++p) crc = (crc << 8) ^ kTables.t[0][(crc >> 24) ^ static_cast<u8>(*p)];
  return ~crc;
}
static_assert(CheckValue() == 0xFC891918u, "the published check value of CRC-32/BZIP2");

inline std::uint32_t LoadBigEndian32(const u8* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

}  // namespace

std::uint32_t FoldByTables(std::uint32_t crc, const u8* p, std::size_t count) {
  const auto& t = kTables.t;
  while (count >= 16) {
    std::uint32_t a = crc ^ LoadBigEndian32(p);
    std::uint32_t b = LoadBigEndian32(p + 4);
    std::uint32_t c = LoadBigEndian32(p + 8);
    std::uint32_t d = LoadBigEndian32(p + 12);
    crc = t[15][a >> 24] ^ t[14][(a >> 16) & 0xFF] ^ t[13][(a >> 8) & 0xFF] ^ t[12][a & 0xFF] ^
          t[11][b >> 24] ^ t[10][(b >> 16) & 0xFF] ^ t[9][(b >> 8) & 0xFF] ^ t[8][b & 0xFF] ^
          t[7][c >> 24] ^ t[6][(c >> 16) & 0xFF] ^ t[5][(c >> 8) & 0xFF] ^ t[4][c & 0xFF] ^
          t[3][d >> 24] ^ t[2][(d >> 16) & 0xFF] ^ t[1][(d >> 8) & 0xFF] ^ t[0][d & 0xFF];
    p += 16;
    count -= 16;
  }
  for (; count > 0; --count) crc = (crc << 8) ^ t[0][(crc >> 24) ^ *p++];
  return crc;
}

#if defined(__x86_64__)

namespace {

// x^n mod P, the polynomial that multiplies a block to move it n bits on.
constexpr std::uint64_t XPowerModP(int n) {
  std::uint32_t r = 1;
  for (int i = 0; i < n; ++i) r = (r & 0x80000000u) ? (r << 1) ^ kPolynomial : r << 1;
  return r;
}

// The first 16 bytes as a 128-bit polynomial, the first byte's high bit the
// coefficient of x^127.
__attribute__((target("pclmul,sse4.1"))) inline __m128i LoadBlock(const u8* p) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// x * x^d + next mod P, for the distance d whose two constants k holds:
// x^(d + 64) mod P high, x^d mod P low. The result stays within 96 bits.
__attribute__((target("pclmul,sse4.1"))) inline __m128i FoldBlock(__m128i x, __m128i k, __m128i next) {
  const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
  const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
  return _mm_xor_si128(_mm_xor_si128(high, low), next);
}

}  // namespace

// The register joins the first four bytes, the message is folded 64 bytes
// at a time in four independent lanes, the lanes into one, and what is left
// (a 16-byte remainder standing for all that was folded, and the last bytes
// short of a block) goes through the tables.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldByCarrylessMultiply(std::uint32_t crc, const u8* p,
                                                                              std::size_t count) {
  if (count < 64) return FoldByTables(crc, p, count);
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(XPowerModP(576)), static_cast<long long>(XPowerModP(512)));
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(XPowerModP(192)), static_cast<long long>(XPowerModP(128)));

  __m128i x0 = _mm_xor_si128(LoadBlock(p), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i x1 = LoadBlock(p + 16);
  __m128i x2 = LoadBlock(p + 32);
  __m128i x3 = LoadBlock(p + 48);
  p += 64;
  count -= 64;
  while (count >= 64) {
    x0 = FoldBlock(x0, by512, LoadBlock(p));
    x1 = FoldBlock(x1, by512, LoadBlock(p + 16));
    x2 = FoldBlock(x2, by512, LoadBlock(p + 32));
    x3 = FoldBlock(x3, by512, LoadBlock(p + 48));
    p += 64;
    count -= 64;
  }
  __m128i x = FoldBlock(x0, by128, x1);
  x = FoldBlock(x, by128, x2);
  x = FoldBlock(x, by128, x3);
  while (count >= 16) {
    x = FoldBlock(x, by128, LoadBlock(p));
    p += 16;
    count -= 16;
  }
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  alignas(16) u8 rest[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(rest), _mm_shuffle_epi8(x, reverse));
  return FoldByTables(FoldByTables(0, rest, sizeof rest), p, count);
}

bool CarrylessMultiplyAvailable() {
  static const bool available = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return available;
}

#else

std::uint32_t FoldByCarrylessMultiply(std::uint32_t crc, const u8* p, std::size_t count) {
  return FoldByTables(crc, p, count);
}

bool CarrylessMultiplyAvailable() { return false; }

#endif

namespace {

std::uint32_t Fold(std::uint32_t crc, const u8* p, std::size_t count) {
  // Short pieces are not worth the set-up of the lanes.
  if (count >= 64 && CarrylessMultiplyAvailable()) return FoldByCarrylessMultiply(crc, p, count);
  return FoldByTables(crc, p, count);
}

}  // namespace

std::uint32_t ChecksumReceiver::FactorByte(std::uint32_t crc, u8 b) {
  return (crc << 8) ^ kTables.t[0][(crc >> 24) ^ b];
}

void ChecksumReceiver::Receive(ConstData bytes) {
  if (bytes.Empty()) return;
  m_crc = Fold(m_crc, bytes.m_start, bytes.Length());
}

void StartCRC(std::uint32_t& crc) { crc = 0xFFFFFFFFu; }

void ReceiveCRC(std::uint32_t& crc, const unsigned char* bytes, std::size_t count) {
  if (count == 0) return;
  crc = Fold(crc, bytes, count);
}

void FinalCRC(std::uint32_t& crc) { crc = ~crc; }

int CalcCRC(const char* path, std::uint32_t& crc) {
  if (path == nullptr) return 0;
  int fd;
  do {
    fd = ::open(path, O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;

  StartCRC(crc);
  unsigned char block[32768];
  int result = 0;
  for (;;) {
    ssize_t got = ::read(fd, block, sizeof block);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;  // a read error: crc keeps its unfinished value
    }
    if (got == 0) {
      FinalCRC(crc);
      result = 1;
      break;
    }
    ReceiveCRC(crc, block, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return result;
}
