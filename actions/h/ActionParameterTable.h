// ActionParameterTable: the parameters of one action, each held as
// name "=" value; names are unique (the first entry of a name wins).
//
// Add takes the quoted form "name" = "value" (blanks and tabs around the
// equal sign, trailing white space allowed; the name holds no quote and no
// "="; the value runs to the last quote and may hold quotes); with decode on,
// %XX in the value gives the byte XX. A text that does not have this form, or
// names an existing parameter, adds nothing.
#pragma once

#include "Data.h"
#include "ExtensibleArray.h"
#include "Stringy.h"

class ActionParameterTable {
public:
  ActionParameterTable() = default;
  ActionParameterTable& operator=(const ActionParameterTable& other);

  bool Add(ConstData text, bool decode);
  // The value of the first entry "name=...", case-sensitive; points into the
  // table.
  bool Find(const ConstData& name, ConstData& value) const;
  void MarkPreDownloadEntries() { m_mark = m_entries.Length(); }
  void RemovePreDownloadEntries();

  unsigned long GetCount() const { return m_entries.Length(); }
  const Stringy& GetEntry(unsigned long index) const { return m_entries[index]; }

private:
  ExtensibleArray<Stringy, 4> m_entries;
  std::uint32_t m_mark = 0;
};
