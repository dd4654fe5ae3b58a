/*
 * Tests a stack of fixed capacity, which throws StackFull, and a growing one, which begins in the
 * caller's storage and adds pieces of doubling size. In both, the newest element is at depth 0 and
 * elements are laid from the high end of the storage downwards. Elements of the growing stack keep
 * their address until popped, and an emptied piece is held as a spare so that the next push can
 * reuse it. Broken preconditions are checked through ExpectAssertion, mostly followed by a look at
 * whether the stack stayed as it was.
 */
#include "Stack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "ExpectAssertion.h"

namespace {

// ---------------------------------------------------------------------------
// FiniteStack

TEST(FiniteStackBase, RefusesTheFifthOfFourAndAcceptsAgainAfterPop) {
  alignas(8) unsigned char storage[32];
  FiniteStackBase stack(storage, 4, 8);
  // The first element goes to storage + 24 and the fourth to storage + 0, which uses up all 32
  // bytes.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(storage + 24 - 8 * i, stack.Allocate(8));
  // Kept to show below that the refused fifth element left the top where it was.
  void* top = stack.AtDepth(0);
  try {
    stack.Allocate(8);
    ADD_FAILURE() << "a fifth element fitted";
  } catch (const StackFull& e) {
    EXPECT_STREQ("StackFull", e.what());
  }
  EXPECT_EQ(4u, stack.Depth());
  EXPECT_EQ(top, stack.AtDepth(0));
  stack.Pop(2ul);
  EXPECT_EQ(2u, stack.Depth());
  // Two elements remain, at offsets 24 and 16, so the freed slots at 8 and 0 are handed out again
  // in the same order.
  EXPECT_EQ(storage + 8, stack.Allocate(8));
  EXPECT_EQ(storage, stack.Allocate(8));
  EXPECT_THROW(stack.Allocate(8), StackFull);
}

TEST(FiniteStack, KeepsTheNewestAtDepthZero) {
  FiniteStack<double, 4> stack;
  for (double d : {1.5, 2.5, 3.5, 4.5}) stack.Push(d);
  EXPECT_THROW(stack.Push(5.5), StackFull);
  const double expected[] = {4.5, 3.5, 2.5, 1.5};
  for (unsigned long d = 0; d < 4; ++d) EXPECT_EQ(expected[d], *stack.AtDepth(d));
  // With four elements the valid depths are 0 to 3; the depth equal to the count already gives
  // null.
  EXPECT_EQ(nullptr, stack.AtDepth(4));
  stack.Pop();
  EXPECT_EQ(3.5, *stack.AtDepth(0));
  stack.Pop(3ul);
  EXPECT_EQ(0u, stack.Depth());
  EXPECT_EQ(nullptr, stack.AtDepth(0));
}

TEST(FiniteStack, PoppingMoreThanTheDepthIsRefused) {
  FiniteStack<std::int32_t, 6> stack;
  stack.Push(-7);
  ExpectAssertion([&] { stack.Pop(2ul); }, "c/Stack.cpp: n <= m_depth");
  EXPECT_EQ(1u, stack.Depth());
  EXPECT_EQ(-7, *stack.AtDepth(0));
  stack.Pop();
  // Pop without a count takes one element through the same check, here 1 against a depth of 0.
  ExpectAssertion([&] { stack.Pop(); }, "c/Stack.cpp: n <= m_depth");
}

TEST(FiniteStackBase, ConstructionRefusesSizesThatDoNotFit) {
  alignas(8) unsigned char storage[8];
  ExpectAssertion([&] { FiniteStackBase stack(storage, 1, 0); },
                  "c/Stack.cpp: elementSize > 0 && elementSize <= kDepthLimit");
  // Times 8 this count no longer fits an unsigned long, so a wrapped size could pass for a small
  // one.
  ExpectAssertion([&] { FiniteStackBase stack(storage, ~0ul / 4, 8); },
                  "c/Stack.cpp: count <= kDepthLimit && CanMultiply(count, elementSize)");
}

// ---------------------------------------------------------------------------
// StackBase

// Reads the pieces of a stack of 32-bit units over 8 bytes of its own.
class StackProbe : public StackBase {
public:
  // The base class is constructed before m_base, so it is given only the address and size. The
  // array has no initializer, so nothing overwrites it afterwards.
  StackProbe() : StackBase(Data(m_base, sizeof m_base), 4) {}
  std::size_t TopPieceLength() const { return m_topPiece->Length(); }
  std::size_t SpareLength() const { return m_freePiece ? m_freePiece->Length() : 0; }
  const void* TopPiece() const { return m_topPiece; }
  const void* Spare() const { return m_freePiece; }
  const u8* Base() const { return m_base; }
  // Changes only the count and adds no elements, so AtDepth must not be used until the count is
  // right again.
  void SetDepth(std::uint32_t depth) { m_depth = depth; }

  // Allocate hands out raw bytes of one 4-byte unit, and memcpy fills them without assuming that
  // an object is already there.
  void Push(std::uint32_t value) { std::memcpy(Allocate(), &value, 4); }
  // Needs d below the depth, as AtDepth gives null beyond it.
  std::uint32_t At(unsigned long d) const {
    std::uint32_t value;
    std::memcpy(&value, AtDepth(d), 4);
    return value;
  }
  // Seven pushes: 2 in the base, 4 in a 16-byte piece, 1 in a 32-byte piece.
  void PushSeven() {
    // The values equal the push order, so the element at depth d should read as the current depth
    // minus d.
    for (std::uint32_t i = 1; i <= 7; ++i) Push(i);
  }

private:
  alignas(8) u8 m_base[8];
};

TEST(StackBase, PiecesDoubleAsTheStackGrows) {
  // The 8-byte base holds two units. The third push opens a 16-byte piece, which is full after the
  // sixth, and the seventh opens one of 32 bytes.
  const std::size_t topPieceAfterPush[] = {8, 8, 16, 16, 16, 16, 32};
  StackProbe stack;
  const void* piece = stack.TopPiece();
  for (std::uint32_t i = 1; i <= 7; ++i) {
    SCOPED_TRACE(i);
    stack.Push(i);
    EXPECT_EQ(topPieceAfterPush[i - 1], stack.TopPieceLength());
    EXPECT_EQ(i == 3 || i == 7, stack.TopPiece() != piece);
    piece = stack.TopPiece();
    EXPECT_EQ(0u, stack.SpareLength());
  }
  EXPECT_EQ(7u, stack.Depth());
  for (unsigned long d = 0; d < 7; ++d) EXPECT_EQ(7 - d, stack.At(d));
  EXPECT_EQ(stack.Base() + 4, stack.AtDepth(6));  // the first element, in the caller's storage
  EXPECT_EQ(stack.Base(), stack.AtDepth(5));
  EXPECT_EQ(nullptr, stack.AtDepth(7));
}

TEST(StackBase, PoppingOneByOneKeepsOneSpareUntilEmpty) {
  struct Row {
    std::uint32_t depth;
    std::size_t topPiece, spare;
  };
  // At depth 6 the 32-byte piece is empty and becomes the spare. At depth 2 the 16-byte piece
  // takes its place, and at depth 0 the spare goes as well.
  const Row rows[] = {{6, 16, 32}, {5, 16, 32}, {4, 16, 32}, {3, 16, 32}, {2, 8, 16}, {1, 8, 16}, {0, 8, 0}};
  StackProbe stack;
  stack.PushSeven();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.depth);
    stack.Pop();
    EXPECT_EQ(row.depth, stack.Depth());
    EXPECT_EQ(row.topPiece, stack.TopPieceLength());
    EXPECT_EQ(row.spare, stack.SpareLength());
    for (unsigned long d = 0; d < row.depth; ++d) EXPECT_EQ(row.depth - d, stack.At(d));
  }
  for (std::uint32_t i = 1; i <= 3; ++i) stack.Push(i);  // the third push allocates anew
  // Growth starts over from the base, so the new piece has 16 bytes and not 32.
  EXPECT_EQ(16u, stack.TopPieceLength());
  EXPECT_EQ(0u, stack.SpareLength());
}

TEST(StackBase, OscillatingAtAPieceBoundaryReusesTheSpare) {
  StackProbe stack;
  stack.Push(1);
  stack.Push(2);
  stack.Push(3);
  const void* piece = stack.TopPiece();
  for (int i = 0; i < 5; ++i) {
    stack.Pop();
    // The same piece moves between top and spare, so a stack swinging around the boundary does not
    // allocate on each push.
    EXPECT_EQ(piece, stack.Spare());
    stack.Push(3);
    EXPECT_EQ(piece, stack.TopPiece());
    EXPECT_EQ(nullptr, stack.Spare());
  }
}

TEST(StackBase, PopManyCrossesPieces) {
  struct Row {
    unsigned long n;
    std::size_t topPiece, spare;
  };
  // One large pop must end in the same state as single pops: taking 5 leaves two elements in the
  // base and the 16-byte piece as the spare. Taking 7 leaves no spare, and taking 0 changes
  // nothing.
  const Row rows[] = {{1, 16, 32}, {2, 16, 32}, {4, 16, 32}, {5, 8, 16}, {6, 8, 16}, {7, 8, 0}, {0, 32, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.n);
    StackProbe stack;
    stack.PushSeven();
    stack.Pop(row.n);
    std::uint32_t depth = 7 - static_cast<std::uint32_t>(row.n);
    EXPECT_EQ(depth, stack.Depth());
    EXPECT_EQ(row.topPiece, stack.TopPieceLength());
    EXPECT_EQ(row.spare, stack.SpareLength());
    for (unsigned long d = 0; d < depth; ++d) EXPECT_EQ(depth - d, stack.At(d));
    EXPECT_EQ(nullptr, stack.AtDepth(depth));
    stack.Push(99);  // pushing goes on from where the pop left off
    EXPECT_EQ(99u, stack.At(0));
    // With a depth of 0 the pushed 99 is the only element, and there is nothing at depth 1 to
    // read.
    if (depth > 0) {
      EXPECT_EQ(depth, stack.At(1));
    }
  }
}

TEST(StackBase, PopAllFreesEveryPiece) {
  StackProbe stack;
  stack.PushSeven();
  stack.Pop();  // leaves a spare
  // Has both a piece in use and a spare to free; only the 8-byte base may stay.
  stack.PopAll();
  EXPECT_EQ(0u, stack.Depth());
  EXPECT_EQ(8u, stack.TopPieceLength());
  EXPECT_EQ(nullptr, stack.Spare());
  EXPECT_EQ(nullptr, stack.AtDepth(0));
}

TEST(StackBase, ContractBreachesAreRefused) {
  alignas(8) u8 storage[8];
  ExpectAssertion([&] { StackBase stack(Data(storage, std::size_t{0}), 4); },
                  "c/Stack.cpp: baseSpace.Length() > 0 && baseSpace.Length() % unit == 0");
  // 6 bytes are one unit of 4 and a remainder of 2.
  ExpectAssertion([&] { StackBase stack(Data(storage, 6), 4); },
                  "c/Stack.cpp: baseSpace.Length() > 0 && baseSpace.Length() % unit == 0");
  ExpectAssertion([&] { StackBase stack(Data(storage, 8), 0); }, "c/Stack.cpp: unit > 0 && unit <= kDepthLimit");
  // The length is right for one element, so only the odd address can fail. Stack checks this
  // because it knows T, while StackBase is given just a unit size.
  ExpectAssertion([&] { Stack<std::uint32_t> stack(Data(storage + 1, 4)); },
                  "h/Stack.h: reinterpret_cast<std::uintptr_t>(baseSpace.m_start) % alignof(T) == 0");

  StackProbe stack;
  stack.Push(1);
  ExpectAssertion([&] { stack.Pop(2ul); }, "c/Stack.cpp: n <= m_depth");
  EXPECT_EQ(1u, stack.Depth());
  stack.Pop();
  ExpectAssertion([&] { stack.Pop(); }, "c/Stack.cpp: m_depth > 0");
  EXPECT_EQ(0u, stack.Depth());
}

TEST(StackBase, ADepthOfTwoToTheThirtyTwoIsRefused) {
  StackProbe stack;
  // One more element would wrap a 32-bit depth to 0.
  stack.SetDepth(0xFFFFFFFFu);
  ExpectAssertion([&] { stack.Allocate(); }, "c/Stack.cpp: m_depth < kDepthLimit");
  EXPECT_EQ(0xFFFFFFFFu, stack.Depth());
  // The refusal comes before a new piece is taken.
  EXPECT_EQ(8u, stack.TopPieceLength());
  // Makes the depth match the pieces again before the destructor runs.
  stack.SetDepth(0);
}

// Random pushes and pops against a vector; every element keeps the address
// it was pushed at.
TEST(Stack, AgreesWithVectorAndNeverMovesElements) {
  std::mt19937 random(118);
  std::uint32_t base[2];
  Stack<std::uint32_t> stack(Data(base, sizeof base));
  std::vector<std::uint32_t> model;  // the deepest first
  std::vector<const std::uint32_t*> addresses;
  for (int step = 0; step < 20000; ++step) {
    // Of 20 values, 11 push, 6 pop one and 2 pop several, while the last clears the stack one time
    // in eight. A single pop drawn on an empty model falls through to the next branch, where n can
    // only be 0.
    std::uint32_t choice = random() % 20;
    if (choice < 11) {
      std::uint32_t value = static_cast<std::uint32_t>(random());
      addresses.push_back(&stack.Push(value));
      model.push_back(value);
    } else if (choice < 17 && !model.empty()) {
      stack.Pop();
      model.pop_back();
      addresses.pop_back();
    } else if (choice < 19) {
      // Ranges from 0 to the whole stack, but at most 40.
      unsigned long n = random() % (std::min<std::size_t>(model.size(), 40) + 1);
      stack.Pop(n);
      model.resize(model.size() - n);
      addresses.resize(addresses.size() - n);
    } else if (random() % 8 == 0) {
      stack.PopAll();
      model.clear();
      addresses.clear();
    }
    ASSERT_EQ(model.size(), stack.Depth());
    ASSERT_EQ(nullptr, stack.AtDepth(model.size()));
    // Comparing every element at each step would be slow for a deep stack, so deep ones are
    // compared on every 89th step.
    if (step % 89 == 0 || model.size() < 20) {
      for (std::size_t d = 0; d < model.size(); ++d) {
        // Depth counts from the top and the vector from the bottom: with 5 elements, depth 0 is
        // index 4.
        std::size_t i = model.size() - 1 - d;
        ASSERT_EQ(addresses[i], stack.AtDepth(d)) << "step " << step << " depth " << d;
        ASSERT_EQ(model[i], *stack.AtDepth(d)) << "step " << step << " depth " << d;
      }
    }
  }
}

}  // namespace
