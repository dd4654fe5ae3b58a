// AutoArray: the owner of an array whose length is fixed when it is made.
//
// The elements are value-initialised (zero for plain types) and freed with
// the array when the owner goes; the owner can be moved, never copied. A
// count too large to allocate throws std::bad_alloc (or its kin) and leaves
// nothing behind. Indexing is not checked: the index must be below Count().
#pragma once

#include <cstddef>
#include <memory>

template <class T>
class AutoArray {
public:
  AutoArray() = default;
  explicit AutoArray(std::size_t count) : m_elements(count ? new T[count]() : nullptr), m_count(count) {}
  AutoArray(AutoArray&&) noexcept = default;
  AutoArray& operator=(AutoArray&&) noexcept = default;

  std::size_t Count() const { return m_count; }
  T& operator[](std::size_t i) const { return m_elements[i]; }
  T* begin() const { return m_elements.get(); }
  T* end() const { return m_elements.get() + m_count; }

private:
  std::unique_ptr<T[]> m_elements;
  std::size_t m_count = 0;
};
