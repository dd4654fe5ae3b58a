// Receivers of text in one encoding, and the builder that collects what it
// receives into one owned text.
//
// A receiver gets Start(), any number of Receive(chunk) calls and
// ReceiveEnd(); the defaults do nothing. UStringBuilder reserves its size
// hint at Start() (dropping what it held), grows to the larger of the needed
// size and twice its capacity, and throws std::bad_alloc when a size would
// not fit in memory. TakeString() hands over what was collected followed by
// one zero unit; the builder is then empty.
#pragma once

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <new>

#include "ConstArrayOf.h"
#include "UStringRef.h"

template <class Enc>
class UTextReceiver {
 public:
  typedef typename Enc::Unit Unit;

  virtual ~UTextReceiver() = default;
  virtual void Start() {}
  virtual void Receive(ConstArrayOf<Unit>) {}
  virtual void ReceiveEnd() {}
};

template <class Enc>
class UStringBuilder : public UTextReceiver<Enc> {
 public:
  typedef typename Enc::Unit Unit;

  explicit UStringBuilder(std::size_t sizeHint) : m_sizeHint(sizeHint) {}

  void Start() override {
    m_storage.reset();
    m_capacity = 0;
    m_length = 0;
    Reserve(m_sizeHint);
  }
  void Receive(ConstArrayOf<Unit> units) override {
    const std::size_t count = units.Count();
    if (count == 0) return;
    if (count > std::numeric_limits<std::size_t>::max() - m_length) throw std::bad_alloc();
    const std::size_t needed = m_length + count;
    if (needed > m_capacity) {
      const std::size_t doubled = m_capacity > std::numeric_limits<std::size_t>::max() / 2 ? needed : 2 * m_capacity;
      Reserve(needed > doubled ? needed : doubled);
    }
    std::memcpy(m_storage.get() + m_length, units.begin(), count * sizeof(Unit));
    m_length = needed;
  }

  // What was received, and one zero unit after it.
  AutoUString<Enc> TakeString() {
    const Unit zero = 0;
    Receive(ConstArrayOf<Unit>(&zero, 1));
    const std::size_t length = m_length - 1;
    m_capacity = 0;
    m_length = 0;
    return AutoUString<Enc>(std::move(m_storage), length);
  }

 private:
  void Reserve(std::size_t capacity) {
    if (capacity <= m_capacity) return;
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(Unit)) throw std::bad_alloc();
    std::unique_ptr<Unit[]> grown(new Unit[capacity]);
    if (m_length) std::memcpy(grown.get(), m_storage.get(), m_length * sizeof(Unit));
    m_storage = std::move(grown);
    m_capacity = capacity;
  }

  std::size_t m_sizeHint;
  std::unique_ptr<Unit[]> m_storage;
  std::size_t m_capacity = 0;  // units reserved
  std::size_t m_length = 0;    // units received
};
