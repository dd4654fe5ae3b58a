/*
 * Keeps an action's parameters as texts of the form name=value, read from lines such as "name" =
 * "value". Add checks the form and uses Find to refuse a name that is already present, so the
 * first value stays. The entries beyond the mark are temporary, and RemovePreDownloadEntries drops
 * them before the action starts.
 */
#include "ActionParameterTable.h"

namespace {

int HexDigit(u8 c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Other characters count as 0, so "%4G" decodes like "%40" to an at sign.
  return 0;
}

bool IsBlank(u8 c) { return c == ' ' || c == '\t'; }

}  // namespace

ActionParameterTable& ActionParameterTable::operator=(const ActionParameterTable& other) {
  // The old entries are released before the copy, so assigning a table to itself would empty it.
  if (this == &other) return *this;
  m_entries.Release(m_entries.Length());
  for (unsigned long i = 0; i < other.GetCount(); ++i) m_entries.Allocate(other.m_entries[i]);
  m_mark = other.m_mark;
  return *this;
}

bool ActionParameterTable::Add(ConstData text, bool decode) {
  std::size_t end = text.Length();
  while (end > 0 && (IsBlank(text[end - 1]) || text[end - 1] == '\r' || text[end - 1] == '\n')) --end;
  if (end == 0 || text[end - 1] != '"') return false;
  if (text[0] != '"') return false;
  std::size_t i = 1;
  while (i < end && text[i] != '"') {
    // Find takes the first equals sign after a name as the separator. A name "a=b" with the value
    // "c" would be found as "a" with the value "b=c".
    if (text[i] == '=') return false;
    ++i;
  }
  if (i >= end || i == 1) return false;
  ConstData name = text.Sub(1, i);
  ++i;
  while (i < end && IsBlank(text[i])) ++i;
  if (i >= end || text[i] != '=') return false;
  ++i;
  while (i < end && IsBlank(text[i])) ++i;
  if (i >= end || text[i] != '"') return false;
  ++i;
  // The value's opening quote cannot be the final one as well.
  if (i > end - 1) return false;
  // The value runs to the last quote of the line, so it may itself hold quotes and equals signs.
  ConstData value = text.Sub(i, end - 1);
  ConstData existing;
  if (Find(name, existing)) return false;

  Stringy entry(name);
  entry += '=';
  if (!decode || !value.Contains("%")) {
    entry += value;
  } else {
    for (std::size_t k = 0; k < value.Length(); ++k) {
      if (value[k] != '%') {
        entry += static_cast<char>(value[k]);
        continue;
      }
      // A percent sign needs two characters after it: "%41" gives A, while "50%" makes the whole
      // line fail.
      if (k + 2 >= value.Length()) return false;
      int byte = HexDigit(value[k + 1]) * 16 + HexDigit(value[k + 2]);
      entry += static_cast<char>(byte);  // %00 adds nothing: the entry is a text
      k += 2;
    }
  }
  m_entries.Allocate(entry);
  return true;
}

bool ActionParameterTable::Find(const ConstData& name, ConstData& value) const {
  for (unsigned long i = 0; i < GetCount(); ++i) {
    const Stringy& entry = m_entries[i];
    ConstData text(entry.Text(), entry.GetLength());
    // The equals sign must follow the name directly, so a search for "ab" does not stop at
    // "abc=1".
    if (text.Length() > name.Length() && text.StartsWith(name) && text[name.Length()] == '=') {
      value = text.From(name.Length() + 1);
      return true;
    }
  }
  return false;
}

void ActionParameterTable::RemovePreDownloadEntries() {
  // With five entries and a mark of 3, two are released; at or below the mark nothing happens.
  if (m_entries.Length() > m_mark) m_entries.Release(m_entries.Length() - m_mark);
}
