// Stacks of fixed-size elements that never move.
//
// FiniteStackBase keeps its elements in one fixed array and refuses to grow:
// a push on a full stack throws StackFull and changes nothing.
// FiniteStack<T, N> holds that array of N elements inside the object.
//
// StackBase grows without limit: its deepest piece is storage the caller
// gives, and every further piece is one heap block with twice the storage of
// the piece below it. One emptied piece is kept back as a spare, so a stack
// that goes up and down around a piece boundary does not allocate and free on
// every push and pop; the spare is freed when a further piece empties or the
// stack empties. Stack<T> is the typed form over caller storage.
//
// Both stacks grow downwards; the newest element is at depth 0. Pushes never
// copy elements, so an element's address stays valid until it is popped.
// Depths are 32-bit. Popping more than the depth, or constructing over
// storage that cannot hold whole elements, is refused with an assertion.
// Heap exhaustion passes std::bad_alloc on with the stack unchanged. The
// typed stacks hold trivially copyable values only: popping destroys nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

#include "Data.h"
#include "Exceptions.h"

// A broken contract of a container: throws an ExceptionPL whose text names
// the source file and the expression, as "h/Stack.h: n <= Depth()".
#ifndef KLD_CONTAINER_ASSERT
#define KLD_CONTAINER_ASSERT(file, expression) \
  ((expression) ? static_cast<void>(0) : throw ExceptionPL(file ": " #expression))
#endif

DECLARE_EXCEPTION(StackFull, DebuggableException);

class FiniteStackBase {
public:
  // count elements of elementSize bytes at storage; empty.
  FiniteStackBase(void* storage, unsigned long count, unsigned long elementSize);

  FiniteStackBase(const FiniteStackBase&) = delete;
  FiniteStackBase& operator=(const FiniteStackBase&) = delete;

  std::uint32_t Depth() const { return m_depth; }

  // Pushes one uninitialised element and returns it; StackFull when full.
  void* Allocate(unsigned elementSize);
  // Pops the top element, which top names.
  void Release(void* top);
  // Pops the top n elements (n <= Depth()).
  void Pop(unsigned long n);
  // The element at depth d, or null when d is not below the depth.
  void* AtDepth(unsigned long d) const;

protected:
  u8* m_full;   // start of the storage: the stack is full when top reaches it
  u8* m_empty;  // end of the storage: top of the empty stack
  std::uint32_t m_elementSize;
  std::uint32_t m_depth;
  u8* m_top;
};

template <typename T, unsigned N>
class FiniteStack : private FiniteStackBase {
  static_assert(N > 0, "a stack holds at least one element");
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "the stack holds plain values");

public:
  FiniteStack() : FiniteStackBase(m_storage, N, sizeof(T)) {}

  using FiniteStackBase::Depth;
  using FiniteStackBase::Pop;

  // Pushes value; StackFull when N elements are in use.
  T& Push(const T& value) { return *::new (FiniteStackBase::Allocate(sizeof(T))) T(value); }
  // Pops the top element (Depth() > 0).
  void Pop() { Release(m_top); }
  T* AtDepth(unsigned long d) const { return static_cast<T*>(FiniteStackBase::AtDepth(d)); }

private:
  alignas(T) unsigned char m_storage[N * sizeof(T)];
};

class StackBase {
public:
  // Over the caller's storage baseSpace (not empty, a whole number of units
  // of unit bytes); empty.
  StackBase(Data baseSpace, unsigned long unit);
  // Pops everything and frees every heap piece.
  ~StackBase();

  StackBase(const StackBase&) = delete;
  StackBase& operator=(const StackBase&) = delete;

  std::uint32_t Depth() const { return m_depth; }

  // Pushes one uninitialised unit and returns it.
  u8* Allocate();
  // Pops the top unit (Depth() > 0).
  void Pop();
  // Pops the top n units (n <= Depth()).
  void Pop(unsigned long n);
  void PopAll();
  // The unit at depth d, or null when d is not below the depth.
  u8* AtDepth(unsigned long d) const;

protected:
  struct Piece {
    u8* storageStart;
    u8* storageEnd;
    Piece* next;  // the piece below; null for the deepest
    std::size_t Length() const { return static_cast<std::size_t>(storageEnd - storageStart); }
  };
  // A heap piece's storage follows its Piece, kept aligned for any element.
  static constexpr std::size_t kPieceHeader =
      (sizeof(Piece) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

  // The spare (allocated when there is none) becomes the top piece.
  void AddPiece();
  // Makes a spare of twice the top piece's storage, above the top piece.
  void AllocatePiece();
  // Frees any spare; an emptied top piece above another becomes the spare.
  void RemovePiece();
  // Frees the spare.
  void ReleasePiece();

  Piece m_deepest;
  std::uint32_t m_unitSize;
  Piece* m_topPiece;
  Piece* m_freePiece;  // the one spare piece, or null
  std::uint32_t m_depth;
  u8* m_top;
};

template <typename T>
class Stack : private StackBase {
  static_assert(std::is_trivially_copyable<T>::value && std::is_trivially_destructible<T>::value,
                "the stack holds plain values");
  static_assert(alignof(T) <= alignof(std::max_align_t), "heap pieces are aligned for ordinary types only");

public:
  // Over caller storage aligned for T, a whole number of elements long.
  explicit Stack(Data baseSpace) : StackBase(baseSpace, sizeof(T)) {
    KLD_CONTAINER_ASSERT("h/Stack.h", reinterpret_cast<std::uintptr_t>(baseSpace.m_start) % alignof(T) == 0);
  }

  using StackBase::Depth;
  using StackBase::Pop;
  using StackBase::PopAll;

  T& Push(const T& value) { return *::new (StackBase::Allocate()) T(value); }
  T* AtDepth(unsigned long d) const { return reinterpret_cast<T*>(StackBase::AtDepth(d)); }
};
