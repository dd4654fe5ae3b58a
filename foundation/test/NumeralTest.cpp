// The 16-bit sweeps below judge 2^32 pairs per test; this file is optimised
// even in unoptimised builds so that they stay affordable.
#pragma GCC optimize("O2", "inline")

#include "Numeral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConstDataOfCapacity.h"
#include "TestSupport.h"

namespace {

// ---------------------------------------------------------------------------
// Overflow tests, judged by the compiler's exact overflow builtins.

enum class Op { kAdd, kSubtract, kMultiply };

// The builtins work out the result as if with unlimited range and report whether it fits R, which
// may differ from both operand types. With R unsigned, -1 + 1u gives 0 and fits, while -1 + 0u
// stays -1 and does not.
template <typename R, Op op, typename A, typename B>
bool Fits(A a, B b) {
  // Only the builtin's verdict counts; the wrapped value it stores here is dropped.
  R r;
  if constexpr (op == Op::kAdd)
    return !__builtin_add_overflow(a, b, &r);
  else if constexpr (op == Op::kSubtract)
    return !__builtin_sub_overflow(a, b, &r);
  else
    return !__builtin_mul_overflow(a, b, &r);
}

// The operands are kept as text so that one Tally type serves every pair of operand types and can
// be merged across threads.
struct Tally {
  std::uint64_t pairs = 0;
  std::uint64_t wrong = 0;
  std::string a;  // the first wrong pair
  std::string b;
  bool answer = false;

  // The example pair is taken over before the counts are added, because the test for "none wrong
  // so far" reads the old count. Merged in thread order, the pair kept comes from the
  // lowest-numbered thread with an error, which need not hold the smallest first operand.
  void Add(const Tally& other) {
    if (other.wrong && !wrong) a = other.a, b = other.b, answer = other.answer;
    pairs += other.pairs;
    wrong += other.wrong;
  }
  // Gives no text unless a pair was wrong, so the tests can compare the report directly and a
  // failure prints the counts and one example.
  std::string Report() const {
    if (!wrong) return "";
    std::ostringstream text;
    text << wrong << " of " << pairs << " pairs wrong, first (" << a << ", " << b << ") answered " << answer;
    return text.str();
  }
};

// F is a template argument, not a runtime pointer, so the compiler knows the function under test
// in the innermost loop and can inline it there.
template <typename A, typename B, typename R, Op op, auto F>
struct Judge {
  static void One(A a, B b, Tally& tally) {
    ++tally.pairs;
    bool answer = F(a, b);
    // A disagreement counts in both directions: promising a result that overflows, and refusing
    // one that fits.
    if (answer != Fits<R, op>(a, b)) {
      // Text is built for the first wrong pair alone, which keeps formatting out of the other
      // iterations. The char types go through std::to_string as numbers, not as characters.
      if (!tally.wrong) tally.a = std::to_string(a), tally.b = std::to_string(b), tally.answer = answer;
      ++tally.wrong;
    }
  }
};

// Every pair of operand values, the first operand shared out over threads
// (a 16-bit family has 2^32 pairs).
template <typename A, typename B, typename R, Op op, auto F>
struct Exhaustive {
  static std::string Run() {
    // The bounds and counters are long long so that a counter can step past the largest operand
    // and end its loop. A counter of type A would wrap at its maximum and the condition would stay
    // true.
    constexpr long long aMin = std::numeric_limits<A>::min(), aMax = std::numeric_limits<A>::max();
    constexpr long long bMin = std::numeric_limits<B>::min(), bMax = std::numeric_limits<B>::max();
    // hardware_concurrency() may return 0 when the count is unknown; the lower bound of 1 still
    // gets the work done, and 16 caps the threads.
    const unsigned threads = std::max(1u, std::min(16u, std::thread::hardware_concurrency()));
    // Sized in full before any thread starts, so the elements stay in place while the workers hold
    // a reference to the vector. Each worker writes its own element, so no lock is needed.
    std::vector<Tally> tallies(threads);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
      // t is captured by value because the loop goes on changing it while the worker runs; tallies
      // outlives the workers because all of them are joined below.
      workers.emplace_back([t, threads, &tallies] {
        Tally tally;  // local: neighbouring tallies would share cache lines
        // Thread t takes every threads-th operand starting at aMin + t. With 8 threads and signed
        // char, thread 0 takes -128, -120, -112 and so on, thread 1 takes -127, -119, and so each
        // value falls to exactly one thread.
        for (long long a = aMin + t; a <= aMax; a += threads)
          for (long long b = bMin; b <= bMax; ++b) Judge<A, B, R, op, F>::One(A(a), B(b), tally);
        tallies[t] = tally;
      });
    }
    Tally total;
    for (unsigned t = 0; t < threads; ++t) {
      // The join must come before the tally is read: it makes the worker's final write visible
      // here.
      workers[t].join();
      total.Add(tallies[t]);
    }
    // Catches a sweep that skips or repeats pairs, which could otherwise pass with nothing wrong.
    // The expected count is 256 * 256 = 65536 at 8 bits and 65536 * 65536 = 2^32 at 16 bits.
    EXPECT_EQ(total.pairs, std::uint64_t(aMax - aMin + 1) * std::uint64_t(bMax - bMin + 1));
    return total.Report();
  }
};

// Values where the answers turn: the ends of the range, the middle, around
// zero and around the square roots of the ends; each also nudged by one.
template <typename T>
std::vector<T> EdgeValues() {
  using Wide = __int128;
  // 128 bits hold every value of a 64-bit type of either sign, with room for the nudges past the
  // ends and for the square of root + 1.
  const Wide min = std::numeric_limits<T>::min(), max = std::numeric_limits<T>::max();
  // The floating-point root may be off by rounding, so the two loops settle it on the largest
  // integer whose square still fits: 65535 for a 32-bit unsigned type, 46340 for a signed one.
  Wide root = static_cast<Wide>(std::sqrt(static_cast<long double>(max)));
  while (root * root > max) --root;
  while ((root + 1) * (root + 1) <= max) ++root;
  // One seed list serves signed and unsigned types. Seeds outside T, such as -2 for an unsigned
  // type, are dropped by the range check below.
  std::vector<Wide> seeds = {0, 1, 2, 3, max, max / 2, max / 3, min, min / 2, min / 3, -1, -2, root, -root};
  std::vector<T> values;
  for (Wide s : seeds)
    for (Wide d : {Wide(-1), Wide(0), Wide(1)}) {
      // Nudged in the wide type, so max + 1 and min - 1 are real out-of-range values that get
      // discarded instead of wrapping round to the other end.
      Wide v = s + d;
      if (v >= min && v <= max) values.push_back(T(v));
    }
  // std::unique removes only neighbouring duplicates, so the values must be sorted first.
  // Duplicates are common: for an unsigned type, 0, min, min / 2 and min / 3 are the same seed.
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  return values;
}

// Random values of every magnitude: a random bit pattern cut to a random
// length, negated half of the time for a signed type.
template <typename T>
T RandomValue(std::mt19937_64& random) {
  using U = std::make_unsigned_t<T>;
  // The cut to a random length matters because uniform bits alone would nearly always give huge
  // values: half of them have the top bit set. The shift is at most the width less one, since
  // shifting a 32-bit or 64-bit value by its full width is undefined.
  U bits = U(random());
  U v = U(bits >> (random() % (sizeof(T) * 8)));
  // Negation is done in the unsigned type, where it wraps by definition. The pattern of the
  // smallest signed value negates to itself, whereas negating that value as a signed number would
  // overflow.
  if (std::is_signed<T>::value && (random() & 1)) v = U(U(0) - v);
  return T(v);
}

// Offers the same parameters and the same Run() as Exhaustive, so Family can take either. It is
// meant for widths where trying every pair is out of reach.
template <typename A, typename B, typename R, Op op, auto F>
struct Sampled {
  static std::string Run() {
    Tally tally;
    // Every edge of one operand is paired with every edge of the other before any random pair is
    // drawn.
    const std::vector<A> as = EdgeValues<A>();
    const std::vector<B> bs = EdgeValues<B>();
    for (A a : as)
      for (B b : bs) Judge<A, B, R, op, F>::One(a, b, tally);
    // The fixed seed makes a failure repeatable. It depends on width and operation, for example 4
    // * 131 + 0 = 524 for a 32-bit addition, so the three operations draw different sequences.
    std::mt19937_64 random(sizeof(A) * 131 + int(op));
    // Each round judges three pairs, 900000 in all on top of the edge pairs.
    for (int i = 0; i < 300000; ++i) {
      A a = RandomValue<A>(random);
      B b = RandomValue<B>(random);
      Judge<A, B, R, op, F>::One(a, b, tally);
      // Near an edge in one operand (wrapping at the ends), random in the other.
      using UA = std::make_unsigned_t<A>;
      using UB = std::make_unsigned_t<B>;
      // Adds 0 to 2 to an edge in unsigned arithmetic, so the signed maximum plus 1 becomes the
      // minimum without signed overflow.
      Judge<A, B, R, op, F>::One(A(UA(UA(as[random() % as.size()]) + UA(random() % 3))), b, tally);
      // The mirror case moves the second operand down by 0 to 2, so the unsigned edge 0 can become
      // the maximum.
      Judge<A, B, R, op, F>::One(a, B(UB(UB(bs[random() % bs.size()]) - UB(random() % 3))), tally);
    }
    return tally.Report();
  }
};

// The name points at a string literal and run at a static function, so a row can be copied freely
// and used after the vector it came from is gone.
struct FamilyRow {
  const char* name;
  std::string (*run)();
};

// The thirteen overflow tests of one width, U and S its unsigned and signed
// type; How decides which pairs are judged.
template <typename U, typename S, template <typename, typename, typename, Op, auto> class How>
std::vector<FamilyRow> Family() {
  using UU = bool (*)(U, U);
  using SS = bool (*)(S, S);
  using SU = bool (*)(S, U);
  using US = bool (*)(U, S);
  // The casts such as UU(&CanAdd) pick one overload by its operand types. The letters in a name
  // give the operand types in order, and the third argument of How is the result type:
  // CanAddSigned_SU takes signed and unsigned and must fit signed. A row with the wrong result
  // type would judge against the wrong range.
  return {
      {"CanAdd_UU", &How<U, U, U, Op::kAdd, UU(&CanAdd)>::Run},
      {"CanAdd_SS", &How<S, S, S, Op::kAdd, SS(&CanAdd)>::Run},
      {"CanAddSigned_SU", &How<S, U, S, Op::kAdd, SU(&CanAddSigned)>::Run},
      {"CanAddUnsigned_SU", &How<S, U, U, Op::kAdd, SU(&CanAddUnsigned)>::Run},
      {"CanSubtract_UU", &How<U, U, U, Op::kSubtract, UU(&CanSubtract)>::Run},
      {"CanSubtract_SS", &How<S, S, S, Op::kSubtract, SS(&CanSubtract)>::Run},
      {"CanSubtractSigned_SU", &How<S, U, S, Op::kSubtract, SU(&CanSubtractSigned)>::Run},
      {"CanSubtractSigned_US", &How<U, S, S, Op::kSubtract, US(&CanSubtractSigned)>::Run},
      {"CanSubtractSigned_UU", &How<U, U, S, Op::kSubtract, UU(&CanSubtractSigned)>::Run},
      {"CanSubtractUnsigned_SU", &How<S, U, U, Op::kSubtract, SU(&CanSubtractUnsigned)>::Run},
      {"CanSubtractUnsigned_US", &How<U, S, U, Op::kSubtract, US(&CanSubtractUnsigned)>::Run},
      {"CanMultiply_UU", &How<U, U, U, Op::kMultiply, UU(&CanMultiply)>::Run},
      {"CanMultiply_SS", &How<S, S, S, Op::kMultiply, SS(&CanMultiply)>::Run},
  };
}

// At 65536 pairs per row the whole family is cheap enough to run inside a single test.
TEST(Overflow, EveryPairAt8BitsAgreesWithBuiltins) {
  for (const FamilyRow& row : Family<unsigned char, signed char, Exhaustive>())
    EXPECT_EQ(row.run(), "") << row.name;
}

// A parameterised suite turns each 16-bit row into a test of its own, which can be filtered, timed
// and reported separately.
class Overflow16 : public ::testing::TestWithParam<FamilyRow> {};

TEST_P(Overflow16, EveryPairAgreesWithBuiltins) { EXPECT_EQ(GetParam().run(), "") << GetParam().name; }

// The row name becomes part of the test name, so names within a family must be unique and free of
// blanks and punctuation other than the underscore.
INSTANTIATE_TEST_SUITE_P(Family, Overflow16, ::testing::ValuesIn(Family<unsigned short, short, Exhaustive>()),
                         [](const ::testing::TestParamInfo<FamilyRow>& info) { return std::string(info.param.name); });

TEST(Overflow, EdgesAndRandomPairsAt32BitsAgreeWithBuiltins) {
  for (const FamilyRow& row : Family<std::uint32_t, std::int32_t, Sampled>()) EXPECT_EQ(row.run(), "") << row.name;
}

// unsigned long and unsigned long long are distinct types even at equal width and select different
// overloads or instantiations, so both are run.
TEST(Overflow, EdgesAndRandomPairsAt64BitsAgreeWithBuiltins) {
  for (const FamilyRow& row : Family<unsigned long, long, Sampled>()) EXPECT_EQ(row.run(), "") << row.name;
  for (const FamilyRow& row : Family<unsigned long long, long long, Sampled>()) EXPECT_EQ(row.run(), "") << row.name;
}

// Here the expected answers are written out by hand, so these cases do not lean on the builtins.
TEST(Overflow, NamedCases) {
  struct Row {
    const char* name;
    bool got;
    bool expected;
  };
  const std::uint32_t max32 = 4294967295u;
  // Many rows sit on both sides of a limit: 65536 * 65536 is 2^32 and just misses 32 bits, while
  // 65535 * 65537 is 2^32 - 1 and just fits. Likewise 0 - 2147483648 is the smallest signed 32-bit
  // value, and one less no longer fits.
  const Row rows[] = {
      {"32-bit max + 0", CanAdd(max32, 0u), true},
      {"32-bit max + 1", CanAdd(max32, 1u), false},
      {"0 * 32-bit max", CanMultiply(0u, max32), true},
      {"0 * 64-bit max", CanMultiply(std::uint64_t{0}, ~std::uint64_t{0}), true},
      {"0 * smallest 32-bit", CanMultiply(0, INT32_MIN), true},
      {"-1 * smallest 32-bit", CanMultiply(-1, INT32_MIN), false},
      {"smallest 32-bit * -1", CanMultiply(INT32_MIN, -1), false},
      {"8-bit -1 - 0 into unsigned", CanSubtractUnsigned(static_cast<signed char>(-1), static_cast<unsigned char>(0)),
       false},
      {"-1 + 1 into unsigned", CanAddUnsigned(-1, 1u), true},
      {"-1 + 0 into unsigned", CanAddUnsigned(-1, 0u), false},
      {"65536 * 65536 in 32 bits", CanMultiply(65536u, 65536u), false},
      {"65535 * 65537 in 32 bits", CanMultiply(65535u, 65537u), true},
      {"32-bit max + 1 in 64 bits", CanAdd(std::uint64_t{max32}, std::uint64_t{1}), true},
      {"smallest 32-bit - 1 unsigned", CanSubtractSigned(INT32_MIN, 1u), false},
      {"-1 - 2147483647 unsigned", CanSubtractSigned(-1, 2147483647u), true},
      {"0 - 2147483648 unsigned into signed", CanSubtractSigned(0u, 2147483648u), true},
      {"0 - 2147483649 unsigned into signed", CanSubtractSigned(0u, 2147483649u), false},
  };
  for (const Row& row : rows) EXPECT_EQ(row.got, row.expected) << row.name;
}

// Checked while compiling, so the build stops if CanAdd can no longer be evaluated in a constant
// expression.
static_assert(CanAdd(std::uint32_t{4294967294u}, std::uint32_t{1}), "usable in constant expressions");
// The sum 2^32 would fit a 64-bit type, so this holds only if the answer is given for the
// operands' own width.
static_assert(!CanAdd(std::uint32_t{4294967295u}, std::uint32_t{1}), "32-bit exact");

// ---------------------------------------------------------------------------
// Numeral

std::string Text(const Numeral& n) { return MakeString(ConstData(n)); }

// Reads the form whose first byte is the number of characters that follow, and returns that byte
// together with the text so that a test can check both. The length is passed explicitly, so no
// terminator is relied on.
std::string Counted(const Numeral& n) {
  const unsigned char* p = n;
  return std::string(reinterpret_cast<const char*>(p), 1 + p[0]);
}

TEST(Numeral, Table) {
  struct Row {
    const char* name;
    Numeral numeral;
    std::uint32_t pad;  // 0: none
    std::string text;
  };
  // Padding counts digits and leaves the sign out: -7 padded to 4 is "-0007", five characters. The
  // rows for the smallest values matter because their magnitude, such as 2^63, has no positive
  // counterpart in the same signed type. 36 * 36 - 1 = 1295 = 35 * 36 + 35 is the largest
  // two-digit number in base 36, hence "zz".
  const Row rows[] = {
      {"-255 in base 16", Numeral(-255, 16), 0, "-ff"},
      {"zero", Numeral(0, 10), 0, "0"},
      {"zero unsigned 64", Numeral(0ull, 16), 0, "0"},
      {"7 padded to 4", Numeral(7, 10), 4, "0007"},
      {"-7 padded to 4", Numeral(-7, 10), 4, "-0007"},
      {"pad shorter than the digits", Numeral(12345, 10), 3, "12345"},
      {"zero padded to 64", Numeral(0u, 2), 64, std::string(64, '0')},
      {"pad beyond 64 is 64", Numeral(-1, 2), 1000, "-" + std::string(63, '0') + "1"},
      {"smallest 64-bit", Numeral(LLONG_MIN, 10), 0, "-9223372036854775808"},
      {"smallest long", Numeral(LONG_MIN, 16), 0, "-8000000000000000"},
      {"smallest 32-bit", Numeral(INT32_MIN, 10), 0, "-2147483648"},
      {"largest 64-bit in base 2", Numeral(~0ull, 2), 0, std::string(64, '1')},
      {"smallest 64-bit in base 2", Numeral(LLONG_MIN, 2), 0, "-1" + std::string(63, '0')},
      {"largest 32-bit unsigned", Numeral(4294967295u, 10), 0, "4294967295"},
      {"base 36", Numeral(35u, 36), 0, "z"},
      {"base 36 two digits", Numeral(36 * 36 - 1, 36), 0, "zz"},
      {"unsigned char", Numeral(static_cast<unsigned char>(255), 16), 0, "ff"},
      {"signed char", Numeral(static_cast<signed char>(-128), 10), 0, "-128"},
      {"short", Numeral(static_cast<short>(-32768), 16), 0, "-8000"},
      {"unsigned short", Numeral(static_cast<unsigned short>(65535), 10), 0, "65535"},
      {"size_t", Numeral(std::size_t{1} << 40, 10), 0, "1099511627776"},
  };
  for (const Row& row : rows) {
    Numeral n = row.numeral;  // a copy must stand on its own area
    if (row.pad) n.PadTo(row.pad);
    EXPECT_EQ(Text(n), row.text) << row.name;
    // The count byte includes the sign, so "-0007" must be preceded by a byte of value 5.
    EXPECT_EQ(Counted(n), std::string(1, char(row.text.size())) + row.text) << row.name;
  }
}

TEST(Numeral, CountedFormAndDigits) {
  // The hex escape ends at the minus sign, which is no hex digit, so the literal is a byte of
  // value 3 followed by the three characters.
  EXPECT_EQ(Counted(Numeral(-12, 10)), std::string("\x03-12"));
  Numeral wide(LLONG_MIN, 2);
  wide.PadTo(64);
  // 2^63 takes 64 binary digits, so the padding adds nothing and the sign makes 65 characters, the
  // longest text a numeral reaches in these tests.
  EXPECT_EQ(Counted(wide), std::string(1, char(65)) + "-1" + std::string(63, '0'));
  EXPECT_EQ(Text(wide), "-1" + std::string(63, '0'));  // reading one form after the other

  std::string digits;
  for (std::uint32_t v = 0; v < 36; ++v) digits += Numeral::Digit(v);
  EXPECT_EQ(digits, "0123456789abcdefghijklmnopqrstuvwxyz");

  Numeral a(-5, 10);
  Numeral b(123456789, 10);
  // A short numeral replaces a longer one, so digits left over from 123456789 would show up in the
  // text.
  b = a;
  EXPECT_EQ(Text(b), "-5");
  // Changing the source afterwards must leave b alone, which proves that the two do not share
  // storage. 77 is 1 * 64 + 1 * 8 + 5, hence "115" in base 8.
  a = Numeral(77u, 8);
  EXPECT_EQ(Text(b), "-5");
  EXPECT_EQ(Text(a), "115");
}

// Python's int(text, base) reads back what we wrote in every base; the text
// must also be canonical: lower case, no leading zero.
TEST(Numeral, AnyBaseReadsBackInPython) {
  std::mt19937_64 random(77);
  std::string input;
  std::vector<std::string> texts;
  for (int i = 0; i < 4000; ++i) {
    // The remainder runs from 0 to 34, which gives every base from 2 to 36.
    std::uint32_t base = 2 + std::uint32_t(random() % 35);
    // The random shift spreads the values over all magnitudes; without it short numerals would
    // hardly occur.
    std::uint64_t bits = random() >> (random() % 64);
    std::string value, text;
    // The four operand types take turns, 1000 cases each. In each case value and text are made
    // from the same cast, so the narrowing to 32 bits affects both alike.
    switch (i % 4) {
      case 0:
        value = std::to_string(bits), text = Text(Numeral(static_cast<unsigned long long>(bits), base));
        break;
      case 1:
        // The value turns negative only when bit 63 is set, which requires a shift of 0; the
        // 32-bit signed case below yields negatives far more often.
        value = std::to_string(static_cast<long long>(bits)),
        text = Text(Numeral(static_cast<long long>(bits), base));
        break;
      case 2:
        value = std::to_string(static_cast<std::uint32_t>(bits)),
        text = Text(Numeral(static_cast<std::uint32_t>(bits), base));
        break;
      default:
        value = std::to_string(static_cast<std::int32_t>(bits)),
        text = Text(Numeral(static_cast<std::int32_t>(bits), base));
        break;
    }
    // The three fields contain no blanks, as the script splits each line on them and expects
    // exactly three.
    input += std::to_string(base) + " " + value + " " + text + "\n";
    texts.push_back(text);
  }
  // int() also accepts upper case and leading zeros, so the script checks those separately. A bad
  // case is echoed with its input, which then appears in the failed comparison.
  const std::string out = testsupport::RunPython(
      "import sys\n"
      "for line in sys.stdin:\n"
      "  base, value, text = line.split()\n"
      "  digits = text.lstrip('-')\n"
      "  ok = int(text, int(base)) == int(value) and digits == digits.lower() and (digits == '0' or digits[0] != '0')\n"
      "  print('ok' if ok else 'wrong ' + line.strip())\n",
      input);
  std::istringstream lines(out);
  std::string line;
  std::size_t count = 0;
  while (std::getline(lines, line)) {
    EXPECT_EQ(line, "ok");
    ++count;
  }
  // Without this count, output that is empty or cut short would pass the loop above unnoticed.
  EXPECT_EQ(count, texts.size());
}

// ---------------------------------------------------------------------------
// ASCII numeral makers

TEST(AsciiNumeral, MakersTable) {
  struct Row {
    const char* name;
    // A function instead of a finished string, so that the maker runs, and may throw, inside the
    // try block of the loop rather than while the table is built.
    std::string (*make)();
    std::string text;  // "!" for ConstDataCapacityExceeded
  };
  // The second argument is the least number of digits. Zero with a least of 0 gives no digits at
  // all. The limits tested are the lengths of the largest values: 10 decimal and 8 hex digits for
  // 32 bits, 20 and 16 for 64 bits; asking for one more throws.
  const Row rows[] = {
      {"0 least 0", [] { return MakeAsciiDecimalNumeral(0, 0).String(); }, ""},
      {"0 least 1", [] { return MakeAsciiDecimalNumeral(0, 1).String(); }, "0"},
      {"42 least 5", [] { return MakeAsciiDecimalNumeral(42, 5).String(); }, "00042"},
      {"42 least 10", [] { return MakeAsciiDecimalNumeral(42, 10).String(); }, "0000000042"},
      {"42 least 11", [] { return MakeAsciiDecimalNumeral(42, 11).String(); }, "!"},
      {"42 huge least", [] { return MakeAsciiDecimalNumeral(42, 4294967295u).String(); }, "!"},
      {"32-bit max", [] { return MakeAsciiDecimalNumeral(4294967295u, 0).String(); }, "4294967295"},
      {"deadbeef", [] { return MakeAsciiHexNumeral(3735928559u, 0).String(); }, "deadbeef"},
      {"hex 0 least 0", [] { return MakeAsciiHexNumeral(0, 0).String(); }, ""},
      {"hex least 8", [] { return MakeAsciiHexNumeral(10, 8).String(); }, "0000000a"},
      {"hex least 9", [] { return MakeAsciiHexNumeral(10, 9).String(); }, "!"},
      {"64-bit max", [] { return MakeAsciiDecimalNumeral64(~0ull, 0).String(); }, "18446744073709551615"},
      {"64-bit least 20", [] { return MakeAsciiDecimalNumeral64(7, 20).String(); }, std::string(19, '0') + "7"},
      {"64-bit least 21", [] { return MakeAsciiDecimalNumeral64(7, 21).String(); }, "!"},
      {"64-bit 0 least 0", [] { return MakeAsciiDecimalNumeral64(0, 0).String(); }, ""},
      {"hex64 max", [] { return MakeAsciiHexNumeral64(~0ull, 0).String(); }, std::string(16, 'f')},
      {"hex64 least 16", [] { return MakeAsciiHexNumeral64(0xABC, 16).String(); }, "0000000000000abc"},
      {"hex64 least 17", [] { return MakeAsciiHexNumeral64(1, 17).String(); }, "!"},
  };
  for (const Row& row : rows) {
    std::string got;
    try {
      got = row.make();
    } catch (const ConstDataCapacityExceeded&) {
      got = "!";
    }
    EXPECT_EQ(got, row.text) << row.name;
  }
}

TEST(AsciiNumeral, MakersAgreeWithPythonFormat) {
  std::mt19937_64 random(5);
  std::string input, ours;
  for (int i = 0; i < 3000; ++i) {
    std::uint64_t v = random() >> (random() % 64);
    std::uint32_t v32 = std::uint32_t(v);
    // At most 8, the smallest of the four digit limits, so none of the makers below throws.
    std::uint32_t least = std::uint32_t(random() % 9);
    input += std::to_string(v) + " " + std::to_string(v32) + " " + std::to_string(least) + "\n";
    // The order of the four fields must match the script's print, since the two outputs are
    // compared as whole texts.
    ours += MakeAsciiDecimalNumeral64(v, least).String() + " " + MakeAsciiHexNumeral64(v, least).String() + " " +
            MakeAsciiDecimalNumeral(v32, least).String() + " " + MakeAsciiHexNumeral(v32, least).String() + "\n";
  }
  // Python formats 0 as "0" even with no minimum width, so f handles a zero with a least of 0
  // itself.
  const std::string out = testsupport::RunPython(
      "import sys\n"
      "def f(v, least, kind): return '' if v == 0 and least == 0 else format(v, '0%d%s' % (least, kind))\n"
      "for line in sys.stdin:\n"
      "  v, v32, least = map(int, line.split())\n"
      "  print(f(v, least, 'd'), f(v, least, 'x'), f(v32, least, 'd'), f(v32, least, 'x'))\n",
      input);
  EXPECT_EQ(out, ours);
}

// ---------------------------------------------------------------------------
// Readers

enum Outcome { kValue, kNotANumeral, kTooLarge };

// Turns the two reader exceptions into values a table can list. T follows from the reader passed
// in, and a failed read yields 0, which is why the failing rows below carry 0. Any other exception
// escapes and fails the test.
template <typename T>
std::pair<Outcome, T> Read(T (*reader)(ConstData), const std::string& text) {
  try {
    return {kValue, reader(text)};
  } catch (const NotANumeral&) {
    return {kNotANumeral, 0};
  } catch (const NumeralTooLarge&) {
    return {kTooLarge, 0};
  }
}

TEST(AsciiNumeral, StrictReadersTable) {
  struct Row {
    const char* text;
    Outcome dec32;
    std::uint32_t v32;
    Outcome dec64;
    std::uint64_t v64;
  };
  // In "1844674407370955161a" the digits before the letter equal (2^64 - 1) / 10 rounded down, so
  // another digit could still fit and the letter decides. One more digit before the letter and the
  // size decides instead. The 32-bit reader must answer the same, although those digits are past
  // 32 bits already.
  const Row decimal[] = {
      {"4294967295", kValue, 4294967295u, kValue, 4294967295u},
      {"4294967296", kTooLarge, 0, kValue, 4294967296u},
      {"00000000000000000000004294967295", kValue, 4294967295u, kValue, 4294967295u},  // leading zeros
      {"0", kValue, 0, kValue, 0},
      {"", kNotANumeral, 0, kNotANumeral, 0},
      {"12a", kNotANumeral, 0, kNotANumeral, 0},
      {" 1", kNotANumeral, 0, kNotANumeral, 0},   // no blank
      {"1 ", kNotANumeral, 0, kNotANumeral, 0},
      {"-1", kNotANumeral, 0, kNotANumeral, 0},   // no sign
      {"+1", kNotANumeral, 0, kNotANumeral, 0},
      {"0x10", kNotANumeral, 0, kNotANumeral, 0},  // no prefix
      {"ff", kNotANumeral, 0, kNotANumeral, 0},
      {"18446744073709551615", kTooLarge, 0, kValue, ~0ull},
      {"18446744073709551616", kTooLarge, 0, kTooLarge, 0},
      {"1844674407370955161a", kNotANumeral, 0, kNotANumeral, 0},
      // The size test comes before the digit test: 20 digits then a letter.
      {"18446744073709551615a", kTooLarge, 0, kTooLarge, 0},
      {"99999999999999999999999x", kTooLarge, 0, kTooLarge, 0},
  };
  for (const Row& row : decimal) {
    auto r32 = Read(&ReadAsciiDecimalNumeral, row.text);
    auto r64 = Read(&ReadAsciiDecimalNumeral64, row.text);
    EXPECT_EQ(r32.first, row.dec32) << row.text;
    EXPECT_EQ(r32.second, row.v32) << row.text;
    EXPECT_EQ(r64.first, row.dec64) << row.text;
    EXPECT_EQ(r64.second, row.v64) << row.text;
  }
  // Both letter cases are accepted, even mixed. Sixteen digits fill 64 bits, so whatever follows
  // sixteen f's, even a "g", is reported as too large.
  const Row hex[] = {
      {"FF", kValue, 255, kValue, 255},
      {"ff", kValue, 255, kValue, 255},
      {"fFfFfFfF", kValue, 4294967295u, kValue, 4294967295u},
      {"100000000", kTooLarge, 0, kValue, 4294967296u},
      {"ffffffffffffffff", kTooLarge, 0, kValue, ~0ull},
      {"10000000000000000", kTooLarge, 0, kTooLarge, 0},
      {"", kNotANumeral, 0, kNotANumeral, 0},
      {"0x1", kNotANumeral, 0, kNotANumeral, 0},
      {"g", kNotANumeral, 0, kNotANumeral, 0},
      {" a", kNotANumeral, 0, kNotANumeral, 0},
      {"-a", kNotANumeral, 0, kNotANumeral, 0},
      {"ffffffffffffffffg", kTooLarge, 0, kTooLarge, 0},
  };
  for (const Row& row : hex) {
    auto r32 = Read(&ReadAsciiHexNumeral, row.text);
    auto r64 = Read(&ReadAsciiHexNumeral64, row.text);
    EXPECT_EQ(r32.first, row.dec32) << row.text;
    EXPECT_EQ(r32.second, row.v32) << row.text;
    EXPECT_EQ(r64.first, row.dec64) << row.text;
    EXPECT_EQ(r64.second, row.v64) << row.text;
  }
}

TEST(AsciiNumeral, LenientReaderTable) {
  struct Row {
    // A std::string because the last row holds a zero byte; its length of 2 is given explicitly,
    // as the text would otherwise end after the "1".
    std::string text;
    std::uint32_t lenient;  // one-argument form
    bool ok;                // two-argument form
    std::uint32_t result;   // result afterwards, starting from 777
  };
  // The one-argument form answers 0 for anything it cannot read, so its result alone does not tell
  // a failure from a real zero. The two-argument form returns false and leaves the result as it
  // was, except for empty text, where it also stores 0.
  const Row rows[] = {
      {" 1 2 ", 12, false, 777},  // blanks skipped by the lenient form only
      {" 1", 1, false, 777},
      {"", 0, false, 0},          // empty: false and 0
      {"   ", 0, false, 777},
      {"12", 12, true, 12},
      {"4294967295", 4294967295u, true, 4294967295u},
      {"4294967296", 0, false, 777},
      {"-1", 0, false, 777},
      {"+1", 0, false, 777},
      {"0x10", 0, false, 777},
      {"\t1", 0, false, 777},     // only the blank is skipped
      {"1a", 0, false, 777},
      {"00000000000000000000001", 1, true, 1},
      {"4 294 967 295", 4294967295u, false, 777},
      {"99999999999999999999999999", 0, false, 777},
      {std::string("1\0", 2), 0, false, 777},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ConstDataToUint32(row.text), row.lenient) << row.text;
    // 777 is the value of no row, so finding it afterwards shows that nothing was stored.
    std::uint32_t result = 777;
    EXPECT_EQ(ConstDataToUint32(row.text, result), row.ok) << row.text;
    EXPECT_EQ(result, row.result) << row.text;
  }
}

// Plain digit strings of every length up to 24, with leading zeros, through
// every reader; python's int() gives the value, and the width decides.
TEST(AsciiNumeral, ReadersAgreeWithPythonInt) {
  std::mt19937 random(99);
  std::vector<std::string> texts;
  std::string input;
  const std::string hexDigits = "0123456789abcdefABCDEF";
  for (int i = 0; i < 3000; ++i) {
    // Odd cases are hex. The checking loop works this out again from the index, so both places
    // must use the same rule.
    bool hex = i % 2;
    // From 1 to 24 digits, past the 20 decimal and 16 hex digits of the largest 64-bit value. The
    // text is never empty, which would leave the script one field short.
    std::size_t length = 1 + random() % 24;
    std::string text;
    // About a quarter of the texts get up to length - 1 leading zeros, so at least one randomly
    // drawn digit remains. They show that it is the value and not the length that makes a numeral
    // too large.
    std::size_t zeros = random() % 4 == 0 ? random() % length : 0;
    for (std::size_t k = 0; k < length; ++k)
      text += k < zeros ? '0' : hex ? hexDigits[random() % hexDigits.size()] : char('0' + random() % 10);
    texts.push_back(text);
    input += (hex ? "16 " : "10 ") + text + "\n";
  }
  const std::string out = testsupport::RunPython(
      "import sys\n"
      "for line in sys.stdin:\n"
      "  base, text = line.split()\n"
      "  v = int(text, int(base))\n"
      "  print(v if v < 2**32 else 'big32', v if v < 2**64 else 'big64')\n",
      input);
  std::istringstream lines(out);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string& text = texts[i];
    bool hex = i % 2;
    std::string want32, want64;
    // Stops the test at the first missing answer; going on would hand an empty string to
    // std::stoul, which throws.
    ASSERT_TRUE(lines >> want32 >> want64);
    auto r32 = Read(hex ? &ReadAsciiHexNumeral : &ReadAsciiDecimalNumeral, text);
    auto r64 = Read(hex ? &ReadAsciiHexNumeral64 : &ReadAsciiDecimalNumeral64, text);
    // All texts are valid digit strings, and Python prints only a number or a "big" word, so "not"
    // matches nothing and a reader that rejects one fails here.
    EXPECT_EQ(r32.first == kValue ? std::to_string(r32.second) : r32.first == kTooLarge ? "big32" : "not", want32)
        << text;
    EXPECT_EQ(r64.first == kValue ? std::to_string(r64.second) : r64.first == kTooLarge ? "big64" : "not", want64)
        << text;
    // ConstDataToUint32 reads decimal only, so the hex texts are left out.
    if (!hex) {
      std::uint32_t result = 777;
      bool fits = want32 != "big32";
      // std::stoul is reached only when the value fits; for "big32" the one-argument form must
      // give 0 and the other must leave 777 in place.
      EXPECT_EQ(ConstDataToUint32(text), fits ? std::stoul(want32) : 0u) << text;
      EXPECT_EQ(ConstDataToUint32(text, result), fits) << text;
      EXPECT_EQ(result, fits ? std::stoul(want32) : 777u) << text;
    }
  }
}

}  // namespace
