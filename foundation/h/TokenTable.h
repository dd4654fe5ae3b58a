// TokenTable: a fixed vocabulary of {word, value} rows, searched by binary
// search, with a default value for every word that is not in it.
//
// The rows are a constant array in strictly ascending byte order of their
// names (unsigned bytes, as Compare(ConstCString, ...) orders them), closed by
// one row whose name is null and whose value is the table's default:
//
//   static const TokenTableAssociation<unsigned long> rows[] = {
//       {"alpha", 1}, {"beta", 2}, {"gamma", 3}, {nullptr, 0}};
//   static const TokenTable<unsigned long> words(rows);
//
// The table does not own its rows. Lookups are byte-exact (callers lower-case
// the word first for a lower-case table), allocate nothing and touch at most
// log2(rows) + 1 rows. A table whose rows are out of order gives wrong answers;
// Sorted() checks the order.
#pragma once

#include <cstddef>

#include "ConstCString.h"
#include "Data.h"

template <typename T>
struct TokenTableAssociation {
  ConstCString name;  // null in the terminating row
  T value;            // in the terminating row: the table's default
};

template <typename T>
class TokenTable {
public:
  constexpr explicit TokenTable(const TokenTableAssociation<T>* rows)
      : m_start(rows), m_end(rows + Count(rows)), m_default(&m_end->value) {}

  // The number of rows before the first row with a null name.
  static constexpr unsigned long Count(const TokenTableAssociation<T>* rows) {
    unsigned long n = 0;
    while (rows[n].name.m_text != nullptr) ++n;
    return n;
  }

  // True when every named row's name is above the previous one's.
  bool Sorted() const {
    for (const TokenTableAssociation<T>* row = m_start + 1; row < m_end; ++row) {
      if (row[-1].name >= row->name) return false;
    }
    return true;
  }

  // The address of the value of the row named word, or null.
  const T* LookFor(ConstData word) const {
    std::size_t lo = 0;
    std::size_t hi = static_cast<std::size_t>(m_end - m_start);
    while (lo < hi) {
      std::size_t mid = lo + (hi - lo) / 2;
      long c = Compare(m_start[mid].name, word);
      if (c == 0) return &m_start[mid].value;
      if (c < 0) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    return nullptr;
  }

  // The value of the row named word, else the default.
  const T& operator[](ConstData word) const {
    const T* value = LookFor(word);
    return value ? *value : *m_default;
  }

private:
  const TokenTableAssociation<T>* m_start;
  const TokenTableAssociation<T>* m_end;
  const T* m_default;
};
