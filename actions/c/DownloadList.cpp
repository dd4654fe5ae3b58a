/*
 * Turns descriptions of files into entries and keeps them in order. An entry comes from one text
 * with commas or from separate fields. Malformed input is not reported; the parts that cannot be
 * read just stay unset. Positions matter, because the download managers name a file by its index
 * plus one.
 */
#include "DownloadList.h"

#include <cstring>

#include "FileLocation.h"
#include "Numeral.h"

namespace {

Stringy Stripped(ConstData text) {
  Stringy s(text);
  s.StripLeadingAndTrailingWhite();
  return s;
}

long FindByte(ConstData text, u8 c, std::size_t from = 0) {
  for (std::size_t i = from; i < text.Length(); ++i)
    if (text[i] == c) return static_cast<long>(i);
  return -1;
}

}  // namespace

DownloadFileInfo::DownloadFileInfo(ConstData text) {
  long first = FindByte(text, ',');
  if (first < 0) return;
  m_sizeText = Stripped(text.Sub(0, first));
  long second = FindByte(text, ',', first + 1);
  if (second < 0) return;
  CrackHashTypeAndValue(text.Sub(first + 1, second));
  m_url = Stripped(text.From(second + 1));
}

DownloadFileInfo::DownloadFileInfo(ConstData url, ConstData sizeText, ConstData hashText, ConstData name,
                                   bool required)
    : m_url(Stripped(url)), m_name(name), m_required(required) {
  // Without the "size:" prefix, or with exactly "size:null", the size stays empty, which means
  // unknown.
  if (sizeText.StartsWith("size:") && !(sizeText.Length() == 9 && sizeText.StartsWith("size:null")))
    m_sizeText = Stripped(sizeText.From(5));
  CrackHashTypeAndValue(hashText);
}

void DownloadFileInfo::CrackHashTypeAndValue(ConstData text) {
  long colon = -1;
  // The last colon divides: "x:sha1:ab" has type "x:sha1" and value "ab".
  for (std::size_t i = 0; i < text.Length(); ++i)
    if (text[i] == ':') colon = static_cast<long>(i);
  if (colon < 0) return;
  m_hashType = Stripped(text.Sub(0, colon));
  m_hashValue = Stripped(text.From(colon + 1));
  if (m_hashValue == "null") m_hashValue = Stringy();
}

Stringy DownloadFileInfo::GetName() const {
  if (m_name.GetLength() != 0) return m_name;
  return Stringy(MakeFileLocation(m_url.Text()).Name());
}

DownloadList::DownloadList(const DownloadList& other) { *this = other; }

DownloadList& DownloadList::operator=(const DownloadList& other) {
  // Needed because Reset would empty the list before it could be copied from itself.
  if (this == &other) return *this;
  Reset();
  for (unsigned long i = 0; i < other.GetCount(); ++i) m_entries.Allocate(other.m_entries[i]);
  m_listBuilt = other.m_listBuilt;
  return *this;
}

void DownloadList::Reset() {
  m_listBuilt = false;
  m_entries.Release(m_entries.Length());
}

void DownloadList::Add(ConstData text) { m_entries.Allocate(text); }

void DownloadList::Add(ConstData url, ConstData sizeText, ConstData hashText) {
  m_entries.Allocate(url, sizeText, hashText, ConstData(), true);
}

void DownloadList::Add(ConstData url, ConstData sizeText, ConstData hashText, ConstData name, bool required) {
  m_entries.Allocate(url, sizeText, hashText, name, required);
}

void DownloadList::Add(const DownloadFileInfo& info) { m_entries.Allocate(info); }

bool DownloadList::AnyRequired(unsigned long firstIndex) const {
  for (unsigned long i = firstIndex; i < GetCount(); ++i)
    if (m_entries[i].m_required) return true;
  return false;
}

// True only for exactly one required entry with a known, smaller size; an unknown size counts as
// not small.
bool DownloadList::SingleDownloadLessThan(unsigned long bytes) const {
  const DownloadFileInfo* single = nullptr;
  for (unsigned long i = 0; i < GetCount(); ++i) {
    if (!m_entries[i].m_required) continue;
    if (single) return false;
    single = &m_entries[i];
  }
  if (!single || single->m_sizeText.GetLength() == 0) return false;
  return ConstDataToUint32(ConstData(single->m_sizeText.Text(), single->m_sizeText.GetLength())) < bytes;
}
