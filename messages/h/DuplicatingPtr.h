// DuplicatingPtr: an owning pointer whose copies own copies of the object.
//
// It always points at an object (built by the default constructor as a
// value-initialised T); copying or assigning copies the object whole, and the
// destructor deletes it.
#pragma once

#include <memory>

template <class T>
class DuplicatingPtr {
public:
  DuplicatingPtr() : m_object(new T()) {}
  DuplicatingPtr(const DuplicatingPtr& other) : m_object(new T(*other.m_object)) {}
  DuplicatingPtr& operator=(const DuplicatingPtr& other) {
    if (this != &other) m_object.reset(new T(*other.m_object));
    return *this;
  }

  // Exchanges the objects; nothing is copied.
  friend void swap(DuplicatingPtr& a, DuplicatingPtr& b) noexcept { a.m_object.swap(b.m_object); }

  T& operator*() const { return *m_object; }
  T* operator->() const { return m_object.get(); }

private:
  std::unique_ptr<T> m_object;
};
