/*
 * Parses tab-separated translations and looks texts up in them. A set is a sorted list of keys and
 * values; a scope puts a set at the front of a context's list, so Override asks the newest set
 * first and gives back the fallback when none has the key.
 */
#include "FormatOverride.h"

#include <algorithm>

namespace {

bool EntryBefore(const FormatOverrideSet::Entry& a, const FormatOverrideSet::Entry& b) {
  int byKey = Compare(a.first, b.first);
  return byKey != 0 ? byKey < 0 : Compare(a.second, b.second) < 0;
}

}  // namespace

FormatOverrideSet::FormatOverrideSet(UStringRef<UTF8> text) {
  const unsigned char* const start = text.Start();
  const unsigned char* const end = text.End();
  const unsigned char* lineStart = start;
  const unsigned char* firstTab = nullptr;
  const unsigned char* valueStart = nullptr;
  for (const unsigned char* p = start; p != end; ++p) {
    const unsigned char c = *p;
    // The key ends at the first tab and the value starts after the last: a line of A, tab, B, tab,
    // C maps A to C.
    if (c == '\t') {
      if (!firstTab) firstTab = p;
      valueStart = p + 1;
    } else if (c == '\r' || c == '\n') {
      // Lines with no tab or an empty key are skipped. The gap between CR and LF counts as such a
      // line, so CRLF files work too.
      if (firstTab && firstTab != lineStart) {
        m_entries.emplace_back(Middle<UTF8>(lineStart, firstTab), Middle<UTF8>(valueStart, p));
      }
      lineStart = p + 1;
      firstTab = nullptr;
      valueStart = nullptr;
    }
  }
  // The last line may lack a line end.
  if (firstTab && firstTab != lineStart) {
    m_entries.emplace_back(Middle<UTF8>(lineStart, firstTab), Middle<UTF8>(valueStart, end));
  }
  // Among duplicate keys the lowest value comes first and is the one found.
  std::sort(m_entries.begin(), m_entries.end(), EntryBefore);
}

UStringRef<UTF8> FormatOverrideSet::operator[](UStringRef<UTF8> key) const {
  const Entry probe(key, UStringRef<UTF8>());
  auto found = std::lower_bound(m_entries.begin(), m_entries.end(), probe, EntryBefore);
  if (found == m_entries.end() || found->first != key) throw FormatOverrideNotFound();
  return found->second;
}

UStringRef<UTF8> FormatOverrideContext::Override(UStringRef<UTF8> key, UStringRef<UTF8> fallback) const {
  for (const ListNode* node = First(); node; node = node->Next()) {
    try {
      return DownCast(node)->Item()[key];
    } catch (...) {
      // Not in this scope: try the older ones.
    }
  }
  return fallback;
}

FormatOverrideContext& GlobalFormatOverrideContext() {
  static FormatOverrideContext context;
  return context;
}

FormatOverrideScope::FormatOverrideScope(const FormatOverrideSet& set, FormatOverrideContext& context)
    : ListOf<const FormatOverrideSet>::Node(set) {
  context.Add(*this, BeforeStart());
}
