// A growable array of fixed-size elements that never move.
//
// ExtensibleArrayBase works on untyped slots. Its first section is storage
// the owner provides; every further section is one heap block twice the size
// of the section before it, allocated the first time an element falls into
// it. Growth never copies, so the address of an element stays valid until
// that element is released. Up to 24 sections exist, and byte offsets inside
// the array are 32-bit: an append that would pass either limit is refused
// with an assertion and changes nothing. Heap exhaustion passes
// std::bad_alloc on, also with the array unchanged. Indexing does no bounds
// check: an index below Length() is the caller's duty.
//
// Shrinking keeps room for twice the remaining bytes, so an array that
// shrinks and grows around a section boundary does not free and allocate the
// same section over and over.
//
// ExtensibleArray<T, N> is the typed array: the first section holds N
// elements inside the object itself, so a small array allocates nothing.
// It constructs elements in their slots and destroys them on release, the
// last one first. It cannot be copied or moved: its first section lies
// inside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "Data.h"
#include "Exceptions.h"

// A broken contract of a container: throws an ExceptionPL whose text names
// the source file and the expression, as "h/ExtensibleArray.h: count <= Length()".
#ifndef KLD_CONTAINER_ASSERT
#define KLD_CONTAINER_ASSERT(file, expression) \
  ((expression) ? static_cast<void>(0) : throw ExceptionPL(file ": " #expression))
#endif

class ExtensibleArrayBase {
public:
  static constexpr std::uint32_t kSections = 24;

  // elementSize > 0; the first section not empty, its start 8-byte aligned,
  // its length a whole multiple of elementSize and below 2^32.
  ExtensibleArrayBase(unsigned elementSize, Data firstSection);
  // Frees the heap sections; elements are not destroyed here.
  ~ExtensibleArrayBase();

  ExtensibleArrayBase(const ExtensibleArrayBase&) = delete;
  ExtensibleArrayBase& operator=(const ExtensibleArrayBase&) = delete;

  std::uint32_t Length() const { return m_length; }

  // The address of element i, for i < Length().
  void* operator[](std::size_t i) { return Address(i); }
  const void* operator[](std::size_t i) const { return Address(i); }

  // Appends one uninitialised slot of elementSize bytes and returns it.
  void* Allocate(unsigned elementSize);
  // Gives back the last slot, which last names.
  void Release(void* last);
  // Gives back the last n slots (n <= Length()).
  void Release(std::size_t n);
  // Length 0 and every heap section freed.
  void ReleaseAll();

  // The section that holds a byte offset: floor(log2(offset / initialSize + 1)).
  std::uint32_t SectionNumber(std::uint32_t offset) const;
  // The offset inside section k of a byte offset that lies in it.
  std::uint32_t Remainder(std::uint32_t offset, std::uint32_t k) const {
    return static_cast<std::uint32_t>(offset + std::uint64_t{m_initialSize} - SectionSize(k));
  }
  // The bytes of section k: initialSize << k.
  std::uint64_t SectionSize(std::uint32_t k) const { return std::uint64_t{m_initialSize} << k; }

protected:
  void* Address(std::size_t i) const {
    std::uint32_t offset = static_cast<std::uint32_t>(i * m_elementSize);
    std::uint32_t k = SectionNumber(offset);
    return static_cast<u8*>(m_sections[k]) + Remainder(offset, k);
  }
  // Frees the heap sections from first on, stopping at the first absent one.
  void FreeSectionsFrom(std::uint32_t first);

  std::uint32_t m_elementSize;
  std::uint32_t m_initialSize;  // bytes of section 0
  std::uint32_t m_length;       // elements in use
  void* m_sections[kSections];  // [0] the owner's storage; then heap blocks or null
};

template <typename T, unsigned N>
class ExtensibleArray : private ExtensibleArrayBase {
  static_assert(N > 0, "the first section holds at least one element");
  static_assert(std::uint64_t{N} * sizeof(T) <= 0xFFFFFFFFu, "the first section must fit 32-bit offsets");
  static_assert(alignof(T) <= alignof(std::max_align_t), "heap sections are aligned for ordinary types only");

public:
  ExtensibleArray() : ExtensibleArrayBase(sizeof(T), Data(m_storage, sizeof m_storage)) {}
  ~ExtensibleArray() { Release(Length()); }

  ExtensibleArray(const ExtensibleArray&) = delete;
  ExtensibleArray& operator=(const ExtensibleArray&) = delete;

  using ExtensibleArrayBase::Length;

  T& operator[](std::size_t i) { return *static_cast<T*>(Slot(i)); }
  const T& operator[](std::size_t i) const { return *static_cast<const T*>(Slot(i)); }

  // Appends an element built from the arguments (value-initialised without
  // any) and returns it. When the constructor throws, the array is unchanged.
  template <typename... Args>
  T* Allocate(Args&&... args) {
    void* slot = ExtensibleArrayBase::Allocate(sizeof(T));
    try {
      return ::new (slot) T(std::forward<Args>(args)...);
    } catch (...) {
      ExtensibleArrayBase::Release(std::size_t{1});
      throw;
    }
  }

  // Destroys the last count elements, the last one first, and gives their
  // slots back.
  void Release(std::size_t count) {
    KLD_CONTAINER_ASSERT("h/ExtensibleArray.h", count <= Length());
    for (std::size_t i = Length(); i > Length() - count; --i) (*this)[i - 1].~T();
    ExtensibleArrayBase::Release(count);
  }

private:
  // Address() by element count, which the type fixes at compile time: the
  // advice list indexes its array in every loop. Section k holds N << k
  // elements, from element N * (2^k - 1) on.
  void* Slot(std::size_t i) const {
    const std::uint32_t k = 31 - static_cast<std::uint32_t>(__builtin_clz(static_cast<std::uint32_t>(i / N + 1)));
    const std::size_t within = i - std::size_t{N} * ((std::size_t{1} << k) - 1);
    return static_cast<u8*>(m_sections[k]) + within * sizeof(T);
  }

  alignas(alignof(T) > 8 ? alignof(T) : 8) unsigned char m_storage[N * sizeof(T)];
};
