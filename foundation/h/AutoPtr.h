// AutoPtr: the sole owner of one object on the heap, whose ownership moves
// with every copy.
//
// Destroying an AutoPtr deletes the object it holds (through a virtual
// destructor where the class has one). Copying or assigning one moves the
// object: the source is left empty, so exactly one AutoPtr ever holds a given
// object and it is deleted exactly once. Self-assignment keeps the object.
// An empty AutoPtr must not be dereferenced.
#pragma once

template <class T>
class AutoPtr {
public:
  explicit AutoPtr(T* object = nullptr) noexcept : m_object(object) {}
  AutoPtr(AutoPtr& other) noexcept : m_object(other.Release()) {}
  AutoPtr(AutoPtr&& other) noexcept : m_object(other.Release()) {}
  AutoPtr& operator=(AutoPtr& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  AutoPtr& operator=(AutoPtr&& other) noexcept {
    Reset(other.Release());
    return *this;
  }
  ~AutoPtr() { delete m_object; }

  T* Get() const noexcept { return m_object; }
  T* operator->() const noexcept { return m_object; }
  T& operator*() const noexcept { return *m_object; }
  explicit operator bool() const noexcept { return m_object != nullptr; }

  // Gives the object up without deleting it; the AutoPtr is left empty.
  T* Release() noexcept {
    T* object = m_object;
    m_object = nullptr;
    return object;
  }
  // Deletes the object held now (unless it is the same one) and holds this one.
  void Reset(T* object = nullptr) noexcept {
    if (object == m_object) return;
    T* old = m_object;
    m_object = object;
    delete old;
  }

private:
  T* m_object;
};
