/*
 * Exercises an array that grows by adding sections, so that elements keep their addresses. Section
 * 0 is a buffer given by the caller or lying inside the typed array, and each following section is
 * twice as large as the one before. The untyped tests mostly use 16-byte elements with a 32-byte
 * first section, and look at the section pointers through ArrayProbe to see what appends and
 * releases allocate or free. The typed tests cover construction and destruction of elements, and
 * the last one compares a random run with std::vector.
 */
#include "ExtensibleArray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ExpectAssertion.h"

namespace {

// Reads the sections and sets the length of an untyped array directly.
class ArrayProbe : public ExtensibleArrayBase {
public:
  using ExtensibleArrayBase::ExtensibleArrayBase;
  void* Section(std::uint32_t k) const { return m_sections[k]; }
  // Counting starts at 1 because section 0 is the buffer passed in at construction, not memory the
  // array allocated.
  std::uint32_t HeapSections() const {
    std::uint32_t n = 0;
    for (std::uint32_t k = 1; k < kSections; ++k) n += m_sections[k] != nullptr;
    return n;
  }
  // Changes the count without allocating, so elements past the existing sections must not be read
  // or written afterwards.
  void SetLength(std::uint32_t n) { m_length = n; }
};

// Two 16-byte elements in the first section: initialSize 32.
struct SmallArray {
  alignas(8) unsigned char first[32];
  ArrayProbe array{16, Data(first, sizeof first)};

  void Fill(std::uint32_t n) {
    for (std::uint32_t i = 0; i < n; ++i) array.Allocate(16);
  }
};

TEST(ExtensibleArrayBase, ElementsLieInDoublingSections) {
  struct Row {
    std::uint32_t element, section, remainder;
  };
  // Section k starts at byte 32 x (2^k - 1). Element 13 has offset 208 and section 2 starts at 96,
  // so the remainder is 112. The rows pair the first and last elements of sections 0 to 4.
  const Row rows[] = {{0, 0, 0},  {1, 0, 16},  {2, 1, 0},  {5, 1, 48},  {6, 2, 0},
                      {13, 2, 112}, {14, 3, 0}, {29, 3, 240}, {30, 4, 0}, {61, 4, 496}};
  SmallArray a;
  std::vector<void*> slots;
  // 62 elements take 992 bytes, which exactly fills five sections of 32, 64, 128, 256 and 512
  // bytes.
  for (std::uint32_t i = 0; i < 62; ++i) slots.push_back(a.array.Allocate(16));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.element);
    std::uint32_t offset = row.element * 16;
    EXPECT_EQ(row.section, a.array.SectionNumber(offset));
    EXPECT_EQ(row.remainder, a.array.Remainder(offset, row.section));
    void* expected = static_cast<u8*>(a.array.Section(row.section)) + row.remainder;
    EXPECT_EQ(expected, a.array[row.element]);
    EXPECT_EQ(expected, slots[row.element]);
  }
  EXPECT_EQ(static_cast<void*>(a.first), a.array[0]);
  EXPECT_EQ(a.array.Section(2), a.array[6]);
  for (std::uint32_t k = 0; k < 5; ++k) EXPECT_EQ(std::uint64_t{32} << k, a.array.SectionSize(k));
}

TEST(ExtensibleArrayBase, ThirdAppendAllocatesOnlySectionOne) {
  SmallArray a;
  a.Fill(2);
  EXPECT_EQ(0u, a.array.HeapSections());
  a.Fill(1);
  EXPECT_EQ(1u, a.array.HeapSections());
  EXPECT_NE(nullptr, a.array.Section(1));
  EXPECT_EQ(static_cast<void*>(a.first), a.array[0]);
  EXPECT_EQ(3u, a.array.Length());
}

TEST(ExtensibleArrayBase, ReleaseKeepsRoomForTwiceTheRest) {
  struct Row {
    std::uint32_t before, release, heapSectionsAfter;
  };
  const Row rows[] = {
      {15, 11, 2},  // 2 x 4 x 16 = 128 bytes lies in section 2: section 3 goes
      {15, 15, 0},  // nothing left: every heap section goes
      {15, 14, 1},  // 32 bytes: section 1
      {15, 1, 3},   // 448 bytes: section 3 stays
      {30, 0, 3},   // nothing released
      {7, 5, 1},    // 64 bytes: section 1; section 2 goes
      {62, 40, 4},  // 704 bytes: section 4
      {62, 50, 3},  // 384 bytes: section 3; section 4 goes
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.before << " - " << row.release);
    SmallArray a;
    a.Fill(row.before);
    a.array.Release(std::size_t{row.release});
    EXPECT_EQ(row.before - row.release, a.array.Length());
    EXPECT_EQ(row.heapSectionsAfter, a.array.HeapSections());
    // Sections must go from the top down: with the right count but a gap lower down, one of these
    // pointers would be null.
    for (std::uint32_t k = 1; k <= row.heapSectionsAfter; ++k) EXPECT_NE(nullptr, a.array.Section(k));
  }
}

TEST(ExtensibleArrayBase, OscillatingAtABoundaryKeepsTheSection) {
  SmallArray a;
  // 14 elements fill sections 0 to 2, so the next one opens section 3. After its release, 2 x 14 x
  // 16 = 448 still lies in section 3 (bytes 224 to 479), so the section stays and the same address
  // comes back.
  a.Fill(14);
  void* section3 = a.array.Allocate(16);
  for (int i = 0; i < 5; ++i) {
    a.array.Release(a.array[14]);
    EXPECT_EQ(section3, a.array.Section(3));
    EXPECT_EQ(section3, a.array.Allocate(16));
  }
}

TEST(ExtensibleArrayBase, ReleaseOfAVeryLongArrayKeepsItsSections) {
  // Lengths set directly: the sections past 3 stay absent, so nothing is read.
  const std::uint32_t lengthsAfter[] = {
      1u << 27,        // 2^31 bytes remain: doubling would pass 32 bits, so nothing is freed
      (1u << 27) - 1,  // 2^31 - 16 bytes: twice that lies in section 27, past the last one
  };
  for (std::uint32_t length : lengthsAfter) {
    SCOPED_TRACE(length);
    SmallArray a;
    a.Fill(20);  // heap sections 1 to 3
    // One above the wanted length, because the release below takes one element off.
    a.array.SetLength(length + 1);
    a.array.Release(std::size_t{1});
    EXPECT_EQ(length, a.array.Length());
    EXPECT_EQ(3u, a.array.HeapSections());
  }
}

TEST(ExtensibleArrayBase, ReleaseAllFreesEverySection) {
  SmallArray a;
  a.Fill(100);
  a.array.ReleaseAll();
  EXPECT_EQ(0u, a.array.Length());
  EXPECT_EQ(0u, a.array.HeapSections());
  a.Fill(3);  // grows again from the start
  EXPECT_EQ(static_cast<void*>(a.first), a.array[0]);
  EXPECT_EQ(1u, a.array.HeapSections());
}

TEST(ExtensibleArrayBase, ConstructionRefusesAnUnusableFirstSection) {
  alignas(8) static unsigned char storage[64];
  struct Row {
    unsigned elementSize;
    std::size_t skip, length;
    const char* text;
  };
  // Rows 2 to 4 break one condition and meet the others; storage is 8-aligned, so skipping 4 bytes
  // is what misaligns the last. An element size of 0 has to be refused before the remainder test,
  // which would divide by it.
  const Row rows[] = {
      {0, 0, 32, "c/ExtensibleArray.cpp: elementSize > 0"},
      {16, 0, 0, "c/ExtensibleArray.cpp: length > 0 && length <= kOffsetLimit"},
      {16, 0, 24, "c/ExtensibleArray.cpp: length % elementSize == 0"},
      {8, 4, 32, "c/ExtensibleArray.cpp: reinterpret_cast<std::uintptr_t>(firstSection.m_start) % 8 == 0"},
  };
  for (const Row& row : rows) {
    ExpectAssertion([&] { ArrayProbe probe(row.elementSize, Data(storage + row.skip, row.length)); }, row.text);
  }
}

TEST(ExtensibleArrayBase, ReleasingMoreThanTheLengthIsRefused) {
  SmallArray a;
  a.Fill(3);
  ExpectAssertion([&] { a.array.Release(std::size_t{4}); }, "c/ExtensibleArray.cpp: n <= m_length");
  EXPECT_EQ(3u, a.array.Length());
  // Releasing exactly the length is allowed. It empties the array, so the pointer form below has
  // nothing left to release.
  a.array.Release(std::size_t{3});
  ExpectAssertion([&] { a.array.Release(static_cast<void*>(a.first)); }, "c/ExtensibleArray.cpp: n <= m_length");
}

TEST(ExtensibleArrayBase, AppendPastTheSectionsIsRefusedWithoutAllocating) {
  SmallArray a;
  // 2 x (2^24 - 1) elements fill all 24 sections; the next would need a 25th.
  a.array.SetLength(2 * ((1u << 24) - 1));
  ExpectAssertion([&] { a.array.Allocate(16); }, "c/ExtensibleArray.cpp: k < kSections");
  EXPECT_EQ(2 * ((1u << 24) - 1), a.array.Length());
  EXPECT_EQ(0u, a.array.HeapSections());
}

TEST(ExtensibleArrayBase, AppendPastThirtyTwoBitOffsetsIsRefusedWithoutAllocating) {
  // 512-byte elements: the offsets end at 2^32 while section 23 still has room.
  alignas(8) static unsigned char first[512];
  ArrayProbe array(512, Data(first, sizeof first));
  // The next element would start at 2^32 - 512, the first byte of section 23, and end at 2^32,
  // just past the limit.
  array.SetLength((1u << 23) - 1);
  ExpectAssertion([&] { array.Allocate(512); }, "c/ExtensibleArray.cpp: offset + m_elementSize <= kOffsetLimit");
  EXPECT_EQ((1u << 23) - 1, array.Length());
  EXPECT_EQ(0u, array.HeapSections());
}

TEST(ExtensibleArrayBase, AllocateWithAnotherElementSizeIsRefused) {
  SmallArray a;
  ExpectAssertion([&] { a.array.Allocate(32); }, "c/ExtensibleArray.cpp: elementSize == m_elementSize");
  EXPECT_EQ(0u, a.array.Length());
}

// Records the order in which elements are destroyed.
struct Tracer {
  Tracer(int id, std::vector<int>* log) : id(id), log(log) {}
  ~Tracer() { log->push_back(id); }
  int id;
  std::vector<int>* log;
};

TEST(ExtensibleArray, ReleaseDestroysTheLastElementsLastFirst) {
  // Declared before the array so that it outlives it: the element destructors write to it.
  std::vector<int> log;
  {
    ExtensibleArray<Tracer, 2> array;
    for (int i = 0; i < 6; ++i) array.Allocate(i, &log);
    array.Release(3);
    EXPECT_EQ((std::vector<int>{5, 4, 3}), log);
    EXPECT_EQ(3u, array.Length());
    // Drops the ids from the release, leaving those that the array's own destructor adds.
    log.clear();
  }
  EXPECT_EQ((std::vector<int>{2, 1, 0}), log);
}

TEST(ExtensibleArray, ReleasingMoreThanTheLengthDestroysNothing) {
  std::vector<int> log;
  ExtensibleArray<Tracer, 2> array;
  for (int i = 0; i < 3; ++i) array.Allocate(i, &log);
  ExpectAssertion([&] { array.Release(4); }, "h/ExtensibleArray.h: count <= Length()");
  EXPECT_TRUE(log.empty());
  EXPECT_EQ(3u, array.Length());
}

struct ThrowsOn {
  explicit ThrowsOn(int value) : value(value) {
    if (value == 3) throw std::runtime_error("no");
  }
  int value;
};

TEST(ExtensibleArray, AThrowingConstructorLeavesTheArrayUnchanged) {
  ExtensibleArray<ThrowsOn, 1> array;
  array.Allocate(1);
  array.Allocate(2);
  EXPECT_THROW(array.Allocate(3), std::runtime_error);
  EXPECT_EQ(2u, array.Length());
  // The failed append did not count, so this value takes index 2.
  array.Allocate(4);
  ASSERT_EQ(3u, array.Length());
  EXPECT_EQ(1, array[0].value);
  EXPECT_EQ(2, array[1].value);
  EXPECT_EQ(4, array[2].value);
}

TEST(ExtensibleArray, ElementsAreValueInitialisedAndAlignedInline) {
  ExtensibleArray<std::uint64_t, 3> array;
  EXPECT_EQ(0u, *array.Allocate());
  EXPECT_EQ(0u, reinterpret_cast<std::uintptr_t>(&array[0]) % 8);
  EXPECT_GE(reinterpret_cast<const unsigned char*>(&array[0]), reinterpret_cast<const unsigned char*>(&array));
  EXPECT_LT(reinterpret_cast<const unsigned char*>(&array[0]),
            reinterpret_cast<const unsigned char*>(&array) + sizeof array);
}

// Random appends, releases and writes against std::vector; every element's
// address must stay what it was when the element was appended.
TEST(ExtensibleArray, AgreesWithVectorAndNeverMovesElements) {
  std::mt19937 random(1118);
  ExtensibleArray<std::string, 3> array;
  std::vector<std::string> model;
  std::vector<const std::string*> addresses;
  for (int step = 0; step < 20000; ++step) {
    std::uint32_t choice = random() % 10;
    if (choice < 6) {
      std::string value(random() % 40, static_cast<char>('a' + random() % 26));
      std::string* element = array.Allocate(value);
      model.push_back(value);
      addresses.push_back(element);
    } else if (choice < 8 && !model.empty()) {
      // The count runs from 0 to the full length, but three times in four it is cut to at most 7,
      // so the array can grow long between large releases.
      std::size_t count = random() % (model.size() + 1);
      if (random() % 4 != 0) count = count % 8;
      array.Release(count);
      model.resize(model.size() - count);
      addresses.resize(addresses.size() - count);
    } else if (!model.empty()) {
      std::size_t i = random() % model.size();
      array[i] += "x";
      model[i] += "x";
    }
    // Stops on a length mismatch before the loop below indexes both containers by the model's
    // size.
    ASSERT_EQ(model.size(), array.Length());
    // A full comparison takes time in proportion to the length, so long arrays get it every 97th
    // step and short ones at every step.
    if (step % 97 == 0 || model.size() < 20) {
      for (std::size_t i = 0; i < model.size(); ++i) {
        ASSERT_EQ(addresses[i], &array[i]) << "step " << step << " index " << i;
        ASSERT_EQ(model[i], array[i]) << "step " << step << " index " << i;
      }
    }
  }
}

}  // namespace
