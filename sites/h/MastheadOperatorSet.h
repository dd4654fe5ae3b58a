// MastheadOperatorSet: the operators an action site's masthead lists (its
// "operator-list" part), each with the sequence number of its operator site.
//
// The text is the tag "version=2" and a line end, then one operator a line,
// each value written ":key=value:" in any order (seq, cn, type, dbname,
// actions, dbis). Lines end at CR, or at LF where the rest holds no CR.
// A line becomes an operator only with a seq from 1 to 2147483647 and
// non-empty cn, type, dbname and actions; any other line is skipped without
// an error. Parsing reads only the given bytes and allocates only the
// operators' values, so any input is safe to give it.
#pragma once

#include <cstdint>
#include <vector>

#include "Exceptions.h"
#include "Stringy.h"

DECLARE_EXCEPTION(BadOperatorIndex, DebuggableException);

struct MastheadOperator {
  std::uint32_t seq = 0;
  Stringy cn;
  Stringy type;
  // The operator's name in the server's database: the key the agent
  // matches operators by, ignoring case.
  Stringy dbname;
  bool actionsEnabled = false;  // the actions value is exactly "Enable"
  bool dbis = false;            // the dbis value is "true", any case

  // The result of a failed lookup: seq 0, type "Administrator".
  static const MastheadOperator AnyAdminOperator;
};

// dbis is not compared; dbname is compared ignoring case.
bool operator==(const MastheadOperator& a, const MastheadOperator& b);
inline bool operator!=(const MastheadOperator& a, const MastheadOperator& b) { return !(a == b); }
bool operator<(const MastheadOperator& a, const MastheadOperator& b);

// Same length and bytes equal after lower-casing (ASCII).
bool SameBytesIgnoringCase(const Stringy& a, const Stringy& b);

class MastheadOperatorSet {
public:
  MastheadOperatorSet() = default;
  MastheadOperatorSet(const MastheadOperatorSet& other) { *this = other; }
  MastheadOperatorSet& operator=(const MastheadOperatorSet& other);

  // Empties the set, then parses the text; false when it is not an operator
  // list at all (null, too short, another tag, no line end after the tag).
  bool LoadMastheadOperatorSet(const char* text, unsigned long length, bool decodePercent);
  void AddMastheadOperator(unsigned long seq, const Stringy& cn, Stringy type, Stringy dbname, Stringy actions,
                           bool dbis);
  void Clear() { m_operators.clear(); }

  unsigned long Count() const { return m_operators.size(); }
  // BadOperatorIndex at or beyond the count.
  const MastheadOperator& Operator(unsigned long i) const;
  // The first operator of that dbname (ignoring case), respectively seq;
  // AnyAdminOperator when there is none.
  const MastheadOperator& FindOperator(const Stringy& dbname) const;
  const MastheadOperator& FindOperator(unsigned long seq) const;
  bool ContainsOperator(const Stringy& dbname) const;

  bool operator==(const MastheadOperatorSet& other) const { return m_operators == other.m_operators; }
  bool operator!=(const MastheadOperatorSet& other) const { return !(*this == other); }

private:
  std::vector<MastheadOperator> m_operators;
};
