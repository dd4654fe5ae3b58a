// DownloadFileInfo: one file an action needs; DownloadList: the files of one
// action, in order (file number n is entry n - 1).
//
// An entry comes from the text form of an action header field, "size,
// hashtype:hashvalue, url" (parts stripped; further commas belong to the
// URL; a hash value "null" in that exact case reads as empty), or from the
// parts a script's download command gives. Nothing here checks that a URL or
// hash is well formed.
#pragma once

#include "Data.h"
#include "ExtensibleArray.h"
#include "Stringy.h"

class DownloadFileInfo {
public:
  DownloadFileInfo() = default;
  // The text form.
  explicit DownloadFileInfo(ConstData text);
  // sizeText "size:N" gives N (stripped); "size:null" or anything else none.
  DownloadFileInfo(ConstData url, ConstData sizeText, ConstData hashText, ConstData name, bool required);

  // The name, or the last path component of the URL without one.
  Stringy GetName() const;
  // At the last colon: type before, value after, both stripped; a value
  // "null" becomes empty. No colon: nothing changes.
  void CrackHashTypeAndValue(ConstData text);

  Stringy m_url;
  Stringy m_hashValue;
  Stringy m_hashType;
  Stringy m_sizeText;
  Stringy m_name;
  bool m_required = true;
  bool m_utility = false;
};

class DownloadList {
public:
  DownloadList() = default;
  DownloadList(const DownloadList& other);
  DownloadList& operator=(const DownloadList& other);

  void Reset();
  void Add(ConstData text);
  void Add(ConstData url, ConstData sizeText, ConstData hashText);
  void Add(ConstData url, ConstData sizeText, ConstData hashText, ConstData name, bool required);
  void Add(const DownloadFileInfo& info);

  unsigned long GetCount() const { return m_entries.Length(); }
  const DownloadFileInfo& GetDownloadFileInfo(unsigned long index) const { return m_entries[index]; }
  void SetUtility(unsigned long index) { m_entries[index].m_utility = true; }
  // Some entry at firstIndex or later is required.
  bool AnyRequired(unsigned long firstIndex) const;
  // Exactly one required entry, with a size text whose value is below bytes.
  bool SingleDownloadLessThan(unsigned long bytes) const;

  bool m_listBuilt = false;

private:
  ExtensibleArray<DownloadFileInfo, 1> m_entries;
};
