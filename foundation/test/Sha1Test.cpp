/*
 * Checks that Sha1Receiver turns a message fed in pieces into the 40 hex characters of its SHA-1,
 * using published digests, two command line tools and OpenSSL's EVP functions as references. A
 * hash runs through Start, any number of Receive calls and ReceiveEnd, and only then can
 * GetSha1Value read the result. Small helpers wrap that sequence for whole, random and bytewise
 * feeding. Further tests break the order, copy a receiver in mid-message or move its bit count to
 * the limit, and expect either Sha1Error or an unchanged digest.
 */
#include "Sha1Receiver.h"
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// Places the message length of a started receiver near the 64-bit limit,
// which no test could reach by feeding bytes.
class Sha1ReceiverProbe {
public:
  // Splits the count over the context's two 32-bit words, so 0x100000008 gives low 8 and high 1.
  // Call it after Start, which begins a new count; the bytes already taken in are not touched, so
  // a digest made afterwards matches no real message.
  static void SetLengthInBits(Sha1Receiver& receiver, std::uint64_t bits) {
    receiver.m_context.lengthLow = static_cast<std::uint32_t>(bits);
    receiver.m_context.lengthHigh = static_cast<std::uint32_t>(bits >> 32);
  }
};

namespace {

// The explicit size is needed because Sha1Value holds 40 characters and no terminating zero. The
// receiver must have finished its message, or GetSha1Value throws.
std::string Digest(const Sha1Receiver& receiver) {
  Sha1Value value;
  receiver.GetSha1Value(value);
  return std::string(value, sizeof value);
}

// Feeds bytes in pieces of random sizes (empty pieces included).
std::string HashInRandomPieces(const std::string& bytes, std::mt19937& random) {
  Sha1Receiver sha;
  sha.Start();
  std::size_t at = 0;
  while (at < bytes.size()) {
    // About a third of the pieces stay below 70 bytes and so end within or just past a 64-byte
    // block; the others can span thousands of blocks.
    std::size_t limit = (random() % 3 == 0) ? 70 : 200000;
    // The remainder can be 0, which sends an empty piece and goes round again; the minimum keeps
    // the last piece inside the input.
    std::size_t n = std::min<std::size_t>(random() % limit, bytes.size() - at);
    sha.Receive(bytes.data() + at, n);
    at += n;
  }
  sha.ReceiveEnd();
  return Digest(sha);
}

std::string Hash(const std::string& bytes) {
  Sha1Receiver sha;
  sha.Start();
  sha.Receive(bytes.data(), bytes.size());
  sha.ReceiveEnd();
  return Digest(sha);
}

// No call carries a whole 64-byte block, so the receiver has to put every block together from
// single bytes.
std::string HashByteByByte(const std::string& bytes) {
  Sha1Receiver sha;
  sha.Start();
  for (char b : bytes) sha.Receive(&b, 1);
  sha.ReceiveEnd();
  return Digest(sha);
}

// The first or the last whitespace-separated word of a tool's output.
std::string Word(const std::string& out, bool last) {
  std::istringstream words(out);
  std::string word, chosen;
  while (words >> word) {
    // Without last, only the first word finds chosen empty; with last, each word replaces the one
    // before. Output without words gives an empty string.
    if (chosen.empty() || last) chosen = word;
  }
  return chosen;
}

// The third text has 56 bytes: with one padding byte and the 8-byte length it comes to 65, so its
// padding spills into a second block.
TEST(Sha1Receiver, PublishedTestValues) {
  struct Case {
    std::string text;
    std::string digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hash(c.text), c.digest) << "length " << c.text.size();
}

// The padding boundaries and a multi-megabyte input, against sha1sum and
// openssl on the same bytes.
TEST(Sha1Receiver, AgreesWithSha1sumAndOpenssl) {
  // The fixed seed makes a failing split into pieces come back on the next run.
  std::mt19937 random(1753);
  std::vector<std::string> inputs;
  // 55 bytes is the most that one block holds with its padding, as 55 + 1 + 8 = 64, and 119 is the
  // same for two blocks. The neighbours of each limit and of the block size itself are tried too.
  for (std::size_t length : {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 129})
    inputs.push_back(testsupport::RandomBytes(length, static_cast<unsigned>(length) + 3));
  // 3 MiB is a multiple of 64, so the extra 17 bytes leave a partial last block.
  inputs.push_back(testsupport::RandomBytes(3 * 1024 * 1024 + 17, 99));

  for (const std::string& input : inputs) {
    testsupport::CommandResult sha1sum = testsupport::RunCommand("sha1sum", input);
    testsupport::CommandResult openssl = testsupport::RunCommand("openssl dgst -sha1", input);
    ASSERT_EQ(sha1sum.status, 0);
    ASSERT_EQ(openssl.status, 0);
    const std::string want = Word(sha1sum.out, false);
    // Stops here if the tool printed something other than a digest, before that text is used as
    // the expected value.
    ASSERT_EQ(want.size(), 40u) << sha1sum.out;
    // sha1sum prints the digest first, openssl prints it after a label, hence the different word.
    EXPECT_EQ(Word(openssl.out, true), want) << "the two tools disagree";

    EXPECT_EQ(Hash(input), want) << "whole, length " << input.size();
    // The generator runs on between rounds, so each round cuts the input differently.
    for (int round = 0; round < 3; ++round)
      EXPECT_EQ(HashInRandomPieces(input, random), want) << "in pieces, length " << input.size();
    // The large input would need more than three million calls.
    if (input.size() < 1000) {
      EXPECT_EQ(HashByteByByte(input), want) << "byte by byte, length " << input.size();
    }
  }
}

// Random lengths up to 100,000 bytes starting at every alignment 0-63, fed
// in random pieces, against OpenSSL's EVP SHA-1 over the same bytes.
TEST(Sha1Receiver, AgreesWithOpensslAtEveryAlignment) {
  constexpr std::size_t kLongest = 100000;
  // The furthest read ends at 63 + 100000, inside the 128 spare bytes.
  const testsupport::AlignedRandomBytes random(kLongest + 128, 34);
  const char* base = reinterpret_cast<const char*>(random.Data());

  // One context serves all the digests, as EVP_DigestInit_ex sets it up afresh each time.
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ASSERT_NE(context, nullptr);
  // The checks are EXPECT because ASSERT returns without a value, which a lambda returning a
  // string does not allow. EVP_DigestFinal_ex sets size to 20, and Hex makes the 40 characters to
  // compare.
  auto openssl = [&](const char* bytes, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EXPECT_EQ(EVP_DigestInit_ex(context, EVP_sha1(), nullptr), 1);
    EXPECT_EQ(EVP_DigestUpdate(context, bytes, length), 1);
    EXPECT_EQ(EVP_DigestFinal_ex(context, digest, &size), 1);
    return testsupport::Hex(std::string(reinterpret_cast<char*>(digest), size));
  };

  std::mt19937 draw(34);
  // Sixty-four offsets in a row cover each remainder modulo 64.
  for (std::size_t alignment = 0; alignment < 64; ++alignment) {
    // A short length of 0 to 199, one from the whole range, and the longest. A braced list is
    // evaluated from left to right, so the draws keep their order.
    for (std::size_t length : {std::size_t{draw() % 200}, std::size_t{draw() % (kLongest + 1)}, kLongest}) {
      const char* bytes = base + alignment;
      const std::string want = openssl(bytes, length);
      Sha1Receiver sha;
      sha.Start();
      std::size_t at = 0;
      while (at < length) {
        const std::size_t n = std::min<std::size_t>(draw() % (draw() % 2 ? 70 : 30000), length - at);
        sha.Receive(bytes + at, n);
        at += n;
      }
      sha.ReceiveEnd();
      EXPECT_EQ(Digest(sha), want) << "alignment " << alignment << ", length " << length;
    }
  }
  // After the null check the test uses only EXPECT, so a mismatch still gets here and frees the
  // context.
  EVP_MD_CTX_free(context);
}

// A copy goes on from where the original stood, apart from it.
TEST(Sha1Receiver, CopiesHashOnTheirOwn) {
  Sha1Receiver sha;
  sha.Start();
  sha.Receive("ab", 2);
  // The two bytes taken so far do not fill a block, so the copy needs its own partial block and
  // count. If they were shared, the "c" and the "cd" below would mix; instead the results are
  // those of "abc" and "abcd".
  Sha1Receiver copy(sha);
  sha.Receive("c", 1);
  sha.ReceiveEnd();
  copy.Receive("cd", 2);
  copy.ReceiveEnd();
  EXPECT_EQ(Digest(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest(copy), "81fe8bfe87576c3ecb22426f8e57847382917acf");

  Sha1Receiver idle;
  // Assignment carries the finished state over to a receiver that was never started: its digest
  // can be read, and more input is refused until Start.
  idle = sha;
  EXPECT_EQ(Digest(idle), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_THROW(idle.Receive("x", 1), Sha1Error);
  idle.Start();
  idle.ReceiveEnd();
  EXPECT_EQ(Digest(idle), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

TEST(Sha1Receiver, CallsOutOfOrderThrow) {
  using Step = std::function<void(Sha1Receiver&)>;
  const Step start = [](Sha1Receiver& s) { s.Start(); };
  const Step receive = [](Sha1Receiver& s) { s.Receive("abc", 3); };
  const Step end = [](Sha1Receiver& s) { s.ReceiveEnd(); };
  const Step value = [](Sha1Receiver& s) {
    Sha1Value v;
    s.GetSha1Value(v);
  };
  // It is the count of 1 that makes the null pointer an error; with a count of 0 it is accepted,
  // as EmptyPiecesAndRestarts shows.
  const Step receiveNull = [](Sha1Receiver& s) { s.Receive(nullptr, 1); };
  struct Case {
    const char* name;
    std::vector<Step> before;
    Step failing;
  };
  const Case cases[] = {
      {"Receive before Start", {}, receive},
      {"ReceiveEnd before Start", {}, end},
      {"GetSha1Value before Start", {}, value},
      {"GetSha1Value before ReceiveEnd", {start, receive}, value},
      {"Receive after ReceiveEnd", {start, end}, receive},
      {"ReceiveEnd twice", {start, end}, end},
      {"GetSha1Value after a new Start", {start, end, start}, value},
      {"a null pointer with a count", {start}, receiveNull},
  };
  for (const Case& c : cases) {
    Sha1Receiver sha;
    // These steps must succeed. An exception here is outside EXPECT_THROW and fails the test.
    for (const Step& step : c.before) step(sha);
    EXPECT_THROW(c.failing(sha), Sha1Error) << c.name;
  }
}

TEST(Sha1Receiver, EmptyPiecesAndRestarts) {
  Sha1Receiver sha;
  sha.Start();
  sha.Receive(nullptr, 0);
  sha.Receive("ab", 0);
  sha.Receive("xyz", 3);
  sha.ReceiveEnd();
  EXPECT_EQ(Digest(sha), Hash("xyz"));

  // Start discards the finished hash and also one in progress.
  sha.Start();
  sha.Receive("junk", 4);
  sha.Start();
  sha.Receive("abc", 3);
  sha.ReceiveEnd();
  EXPECT_EQ(Digest(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // Reading the value does not use it up, so a second read gives the same characters.
  EXPECT_EQ(Digest(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Sha1Receiver, WritesExactlyFortyCharacters) {
  Sha1Receiver sha;
  sha.Start();
  sha.ReceiveEnd();
  // Forty characters and a guard on each side. A terminating zero after the digest would overwrite
  // the last '#'.
  char area[42];
  std::fill(std::begin(area), std::end(area), '#');
  sha.GetSha1Value(*reinterpret_cast<Sha1Value*>(area + 1));
  EXPECT_EQ(std::string(area, sizeof area), "#da39a3ee5e6b4b0d3255bfef95601890afd80709#");
}

TEST(Sha1Receiver, LengthOverflowFailsTheMessageUntilTheNextStart) {
  const std::uint64_t kMaxBits = std::numeric_limits<std::uint64_t>::max();
  const std::string ten(10, 'x');

  // 10 bytes still fit below 2^64 bits, the 11th does not; the Receive that
  // would pass the limit fails itself, and every later call fails too.
  Sha1Receiver sha;
  sha.Start();
  // kMaxBits - 7 is 2^64 - 8, the largest count of whole bytes. Starting 80 bits below it leaves
  // room for exactly ten bytes; eight more bits would make 2^64, which wraps to 0.
  Sha1ReceiverProbe::SetLengthInBits(sha, (kMaxBits - 7) - 80);
  EXPECT_NO_THROW(sha.Receive(ten.data(), ten.size()));
  EXPECT_THROW(sha.Receive("y", 1), Sha1Error);
  // An empty piece adds nothing to the length, so this throw comes from the remembered failure.
  EXPECT_THROW(sha.Receive("y", 0), Sha1Error);
  EXPECT_THROW(sha.ReceiveEnd(), Sha1Error);
  Sha1Value v;
  EXPECT_THROW(sha.GetSha1Value(v), Sha1Error);

  // One Receive that crosses the limit from below.
  sha.Start();
  Sha1ReceiverProbe::SetLengthInBits(sha, (kMaxBits - 7) - 80);
  // The count stands 88 bits below 2^64, and 11 bytes are exactly 88 bits.
  EXPECT_THROW(sha.Receive("0123456789a", 11), Sha1Error);
  EXPECT_THROW(sha.ReceiveEnd(), Sha1Error);

  // A count beyond any message fails before a byte is read.
  sha.Start();
  // With a 64-bit size_t this count times 8 wraps to 2^64 - 8, which looks like a legal length, so
  // a check of the wrapped product would let it through.
  EXPECT_THROW(sha.Receive("z", std::numeric_limits<std::size_t>::max()), Sha1Error);
  EXPECT_THROW(sha.ReceiveEnd(), Sha1Error);

  // Start clears both the failure and the count, or this digest would differ.
  sha.Start();
  sha.Receive("abc", 3);
  sha.ReceiveEnd();
  EXPECT_EQ(Digest(sha), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

}  // namespace
