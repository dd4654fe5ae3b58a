// The owner pattern of the certificate layer: one small class per OpenSSL
// object kind that holds exactly one pointer (or none) and frees it.
//
// Copying or assigning an owner hands the pointer over: the target takes it
// (freeing what it held) and the source is left empty, so owners pass by
// value and return by value without copying the object. An owner never
// copies the object itself; deep copies are explicit Duplicate functions.
// Release gives the pointer up without freeing it. Each owner class has a
// static release function Dispose<Kind> that does nothing for null.
#pragma once

// Declares the owner class Owner of Type* with the static release function
// Dispose (defined by the unit that declares the owner).
#define KLD_OPENSSL_OWNER(Owner, Type, Dispose)                                   \
  class Owner {                                                                  \
  public:                                                                        \
    static void Dispose(Type* object);                                           \
    Owner() = default;                                                           \
    explicit Owner(Type* object) : m_object(object) {}                           \
    Owner(Owner& other) noexcept : m_object(other.Release()) {}                  \
    Owner(Owner&& other) noexcept : m_object(other.Release()) {}                 \
    Owner& operator=(Owner& other) noexcept {                                    \
      Reset(other.Release());                                                    \
      return *this;                                                              \
    }                                                                            \
    Owner& operator=(Owner&& other) noexcept {                                   \
      Reset(other.Release());                                                    \
      return *this;                                                              \
    }                                                                            \
    ~Owner() { Dispose(m_object); }                                              \
    Type* Get() const { return m_object; }                                       \
    operator Type*() const { return m_object; }                                  \
    Type* operator->() const { return m_object; }                                \
    bool Empty() const { return m_object == nullptr; }                           \
    /* Gives the object up without freeing it. */                                \
    Type* Release() {                                                            \
      Type* object = m_object;                                                   \
      m_object = nullptr;                                                        \
      return object;                                                             \
    }                                                                            \
    /* Frees the object held (unless it is the new one) and takes object. */     \
    void Reset(Type* object = nullptr) {                                         \
      if (object != m_object) Dispose(m_object);                                 \
      m_object = object;                                                         \
    }                                                                            \
                                                                                 \
  private:                                                                       \
    Type* m_object = nullptr;                                                    \
  }
