/*
 * Computes Adler-32 checksums, with an SSSE3 loop where the processor has it and with zlib
 * elsewhere. Adler32 picks the path on each call. Both paths take the running checksum and return
 * the next one, so a long input can be passed in pieces. The low half of the checksum is s1, the
 * sum of the bytes, and the high half is s2, the sum of the successive s1 values, both modulo
 * 65521.
 */
#include "Adler32.h"

#include <zlib.h>

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

constexpr std::uint32_t kBase = 65521;
// The most bytes whose sums stay within 32 bits before a reduction, rounded
// down to whole 32-byte blocks.
constexpr std::size_t kBlocksPerReduction = 5552 / 32;

}  // namespace

std::uint32_t Adler32ByZlib(std::uint32_t adler, const unsigned char* bytes, std::size_t count) {
  while (count > 0) {
    // zlib takes the length as a uInt, so long input goes in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls. With count 0 zlib is not called and adler comes back unchanged.
    const std::size_t step = std::min<std::size_t>(count, 1u << 30);
    adler = static_cast<std::uint32_t>(adler32(adler, bytes, static_cast<uInt>(step)));
    bytes += step;
    count -= step;
  }
  return adler;
}

#if defined(__x86_64__)

// For each 32-byte block: s2 += 32 * s1 + the bytes weighted 32 down to 1,
// s1 += the bytes; v_ps gathers the s1 of every block start.
__attribute__((target("ssse3"))) std::uint32_t Adler32ByVectors(std::uint32_t adler, const unsigned char* bytes,
                                                                 std::size_t count) {
  std::uint32_t s1 = adler & 0xFFFF;
  std::uint32_t s2 = adler >> 16;
  const __m128i weightsHigh = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
  const __m128i weightsLow = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_set1_epi16(1);
  std::size_t blocks = count / 32;
  count -= blocks * 32;
  while (blocks > 0) {
    std::size_t n = std::min(blocks, kBlocksPerReduction);
    blocks -= n;
    // The s1 from before this run counts once for each byte of all n blocks, so it enters v_ps n
    // times. For one block of 32 zero bytes with s1 = 1 and s2 = 0, v_ps is 1 and s2 becomes 1 *
    // 32 = 32.
    __m128i v_ps = _mm_set_epi32(0, 0, 0, static_cast<int>(s1 * n));
    __m128i v_s2 = _mm_set_epi32(0, 0, 0, static_cast<int>(s2));
    __m128i v_s1 = zero;
    do {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 16));
      // Must come before this block's bytes are added, because the block needs s1 as it stood at
      // its start.
      v_ps = _mm_add_epi32(v_ps, v_s1);
      v_s1 = _mm_add_epi32(v_s1, _mm_sad_epu8(first, zero));
      // The pairs are added in signed 16 bits; the largest, 255 * 32 + 255 * 31 = 16065, fits. The
      // multiplication by ones then widens them to 32 bits.
      v_s2 = _mm_add_epi32(v_s2, _mm_madd_epi16(_mm_maddubs_epi16(first, weightsHigh), ones));
      v_s1 = _mm_add_epi32(v_s1, _mm_sad_epu8(second, zero));
      v_s2 = _mm_add_epi32(v_s2, _mm_madd_epi16(_mm_maddubs_epi16(second, weightsLow), ones));
      bytes += 32;
    } while (--n);
    v_s2 = _mm_add_epi32(v_s2, _mm_slli_epi32(v_ps, 5));
    // Sum the four lanes of each.
    v_s1 = _mm_add_epi32(v_s1, _mm_shuffle_epi32(v_s1, _MM_SHUFFLE(2, 3, 0, 1)));
    v_s1 = _mm_add_epi32(v_s1, _mm_shuffle_epi32(v_s1, _MM_SHUFFLE(1, 0, 3, 2)));
    s1 += static_cast<std::uint32_t>(_mm_cvtsi128_si32(v_s1));
    v_s2 = _mm_add_epi32(v_s2, _mm_shuffle_epi32(v_s2, _MM_SHUFFLE(2, 3, 0, 1)));
    v_s2 = _mm_add_epi32(v_s2, _mm_shuffle_epi32(v_s2, _MM_SHUFFLE(1, 0, 3, 2)));
    s2 = static_cast<std::uint32_t>(_mm_cvtsi128_si32(v_s2));
    s1 %= kBase;
    s2 %= kBase;
  }
  // At most 31 bytes remain, too few to overflow either sum, so the reduction in the return is
  // enough.
  for (; count > 0; --count) {
    s1 += *bytes++;
    s2 += s1;
  }
  return ((s2 % kBase) << 16) | (s1 % kBase);
}

// Ask this before calling Adler32ByVectors on x86-64, where its instructions fault on a processor
// without SSSE3. The answer is found once and kept.
bool Adler32VectorAvailable() {
  static const bool available = __builtin_cpu_supports("ssse3");
  return available;
}

#else

std::uint32_t Adler32ByVectors(std::uint32_t adler, const unsigned char* bytes, std::size_t count) {
  return Adler32ByZlib(adler, bytes, count);
}

bool Adler32VectorAvailable() { return false; }

#endif

std::uint32_t Adler32(std::uint32_t adler, const unsigned char* bytes, std::size_t count) {
  return Adler32VectorAvailable() ? Adler32ByVectors(adler, bytes, count) : Adler32ByZlib(adler, bytes, count);
}
