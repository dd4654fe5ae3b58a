// Translation overrides: the entries of one translation file
// (FormatOverrideSet), the scopes that make sets visible (FormatOverrideScope)
// and the context through which every lookup of a built-in text goes
// (FormatOverrideContext, one process-wide instance).
//
// A set's entries are (key, translation) views into text somebody else owns;
// the set must not outlive that text. Entries are sorted by key, then by
// translation, as unsigned bytes, so of several entries for one key the
// translation that sorts first wins. A scope adds itself at the start of its
// context and leaves it when destroyed; the newest scope with an entry for a
// key answers. The context never throws for a missing key: it gives the
// fallback. Single-threaded; the global context is made on first use.
#pragma once

#include <utility>
#include <vector>

#include "Exceptions.h"
#include "List.h"
#include "UStringRef.h"

// No entry has exactly the key looked up.
DECLARE_SIGNAL(FormatOverrideNotFound);

class FormatOverrideSet {
 public:
  typedef std::pair<UStringRef<UTF8>, UStringRef<UTF8>> Entry;  // (key, translation)

  FormatOverrideSet() = default;
  // Parses text as a translation file: lines end at every CR and every LF;
  // a line with a TAB is an entry whose key runs to the first TAB and whose
  // translation follows the last TAB; lines without a TAB or with an empty
  // key are skipped.
  explicit FormatOverrideSet(UStringRef<UTF8> text);

  // The translation of key; FormatOverrideNotFound when there is none.
  UStringRef<UTF8> operator[](UStringRef<UTF8> key) const;

  const std::vector<Entry>& Entries() const { return m_entries; }

 private:
  std::vector<Entry> m_entries;
};

class FormatOverrideContext : public ListOf<const FormatOverrideSet> {
 public:
  // The translation of key from the newest scope that has one, else
  // fallback.
  UStringRef<UTF8> Override(UStringRef<UTF8> key, UStringRef<UTF8> fallback) const;
};

// The process-wide context; empty until a scope is made on it.
FormatOverrideContext& GlobalFormatOverrideContext();

class FormatOverrideScope : public ListOf<const FormatOverrideSet>::Node {
 public:
  // Makes set the newest scope of context; set must outlive the scope.
  FormatOverrideScope(const FormatOverrideSet& set, FormatOverrideContext& context);
};
