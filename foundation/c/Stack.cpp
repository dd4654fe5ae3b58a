/*
 * Two stacks of equal-sized raw slots that grow downwards, so the top element has the lowest
 * address. FiniteStackBase lives in one fixed block and throws StackFull when it is used up.
 * StackBase starts in a space given by the caller and links heap pieces above it, each twice as
 * long as the one below. One emptied piece is kept as a spare, so pushing and popping across a
 * piece boundary need not go to the heap each time. No element constructors or destructors run
 * here.
 */
#include "Stack.h"

#include <cstdint>
#include <new>

#include "Numeral.h"

namespace {

constexpr std::uint32_t kDepthLimit = 0xFFFFFFFFu;  // depths are 32-bit

}  // namespace

FiniteStackBase::FiniteStackBase(void* storage, unsigned long count, unsigned long elementSize)
    : m_full(static_cast<u8*>(storage)), m_empty(nullptr), m_elementSize(0), m_depth(0), m_top(nullptr) {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", elementSize > 0 && elementSize <= kDepthLimit);
  KLD_CONTAINER_ASSERT("c/Stack.cpp", count <= kDepthLimit && CanMultiply(count, elementSize));
  m_elementSize = static_cast<std::uint32_t>(elementSize);
  // An empty stack has its top at the end of the block, and the checked product keeps this address
  // from wrapping.
  m_empty = m_top = m_full + count * elementSize;
}

void* FiniteStackBase::Allocate(unsigned elementSize) {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", elementSize == m_elementSize);
  if (m_top <= m_full) throw StackFull();
  ++m_depth;
  m_top -= m_elementSize;
  return m_top;
}

void FiniteStackBase::Release(void*) { Pop(1ul); }

void FiniteStackBase::Pop(unsigned long n) {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", n <= m_depth);
  m_depth -= static_cast<std::uint32_t>(n);
  m_top += n * m_elementSize;
}

// Depth 0 is the top element; a depth at or beyond the element count gives null.
void* FiniteStackBase::AtDepth(unsigned long d) const {
  if (d >= m_depth) return nullptr;
  return m_top + d * m_elementSize;
}

StackBase::StackBase(Data baseSpace, unsigned long unit)
    : m_deepest{baseSpace.m_start, baseSpace.m_end, nullptr},
      m_unitSize(0),
      m_topPiece(&m_deepest),
      m_freePiece(nullptr),
      m_depth(0),
      m_top(baseSpace.m_end) {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", unit > 0 && unit <= kDepthLimit);
  // A whole number of units makes m_top land exactly on storageStart when a piece is full.
  // Doubling the length keeps this true for the later pieces.
  KLD_CONTAINER_ASSERT("c/Stack.cpp", baseSpace.Length() > 0 && baseSpace.Length() % unit == 0);
  m_unitSize = static_cast<std::uint32_t>(unit);
}

// Frees the heap pieces; the base space is not freed here.
StackBase::~StackBase() {
  PopAll();
  ReleasePiece();
}

u8* StackBase::Allocate() {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", m_depth < kDepthLimit);
  if (m_top == m_topPiece->storageStart) AddPiece();
  m_top -= m_unitSize;
  ++m_depth;
  return m_top;
}

void StackBase::Pop() {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", m_depth > 0);
  m_top += m_unitSize;
  --m_depth;
  // An emptied heap piece is left at once, so m_top always belongs to the piece holding the top
  // element.
  if (m_top == m_topPiece->storageEnd) RemovePiece();
}

void StackBase::Pop(unsigned long n) {
  KLD_CONTAINER_ASSERT("c/Stack.cpp", n <= m_depth);
  // Popping everything is handled apart, because at the deepest piece the loop below would reach
  // bytes = 0 and rest = 0 and not end.
  if (n == m_depth) {
    PopAll();
    return;
  }
  m_depth -= static_cast<std::uint32_t>(n);
  std::size_t bytes = n * m_unitSize;  // n < depth < 2^32 and unit < 2^32: fits 64 bits
  // Drops whole pieces first. With 8-byte units, 3 elements in the top piece and 4 in the full
  // piece below, popping 5 means 40 bytes: 24 go with the top piece, and the remaining 16 move
  // m_top in the piece below.
  for (std::size_t rest = static_cast<std::size_t>(m_topPiece->storageEnd - m_top); bytes >= rest;
       rest = static_cast<std::size_t>(m_topPiece->storageEnd - m_top)) {
    bytes -= rest;
    m_top = m_topPiece->storageEnd;
    RemovePiece();
  }
  m_top += bytes;
}

void StackBase::PopAll() {
  m_depth = 0;
  while (m_top != m_topPiece->storageEnd) {
    m_top = m_topPiece->storageEnd;
    RemovePiece();
  }
}

u8* StackBase::AtDepth(unsigned long d) const {
  if (d >= m_depth) return nullptr;
  std::size_t b = d * m_unitSize;
  std::size_t above = static_cast<std::size_t>(m_topPiece->storageEnd - m_top);
  if (b < above) return m_top + b;
  b -= above;
  // The pieces below the top one are full, so their whole length counts.
  for (const Piece* piece = m_topPiece->next; piece != nullptr; piece = piece->next) {
    if (b < piece->Length()) return piece->storageStart + b;
    b -= piece->Length();
  }
  return nullptr;  // not reached: d is below the depth
}

void StackBase::AddPiece() {
  if (m_freePiece == nullptr) AllocatePiece();
  // The spare was allocated directly above the current top piece, so its length and next pointer
  // already fit.
  m_topPiece = m_freePiece;
  m_freePiece = nullptr;
  m_top = m_topPiece->storageEnd;
}

void StackBase::AllocatePiece() {
  std::size_t length = m_topPiece->Length();
  // A size that does not fit is one the heap cannot give.
  if (!CanMultiply(length, std::size_t{2}) || !CanAdd(kPieceHeader, 2 * length)) throw std::bad_alloc();
  // Header and storage share one block, with the Piece at its start, so one delete of the Piece
  // pointer frees both.
  u8* block = static_cast<u8*>(::operator new(kPieceHeader + 2 * length));
  m_freePiece = ::new (block) Piece{block + kPieceHeader, block + kPieceHeader + 2 * length, m_topPiece};
}

void StackBase::RemovePiece() {
  // The old spare goes first, since the piece just emptied takes its place.
  ReleasePiece();
  if (m_topPiece->next != nullptr) {
    m_freePiece = m_topPiece;
    m_topPiece = m_topPiece->next;
    // The piece below is full, so its top is its lowest address.
    m_top = m_topPiece->storageStart;
  }
}

void StackBase::ReleasePiece() {
  if (m_freePiece == nullptr) return;
  ::operator delete(m_freePiece);
  m_freePiece = nullptr;
}
