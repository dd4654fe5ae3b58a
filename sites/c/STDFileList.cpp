#include "STDFileList.h"

#include <cstdio>

#include "CompressedFileReader.h"
#include "MessageMaker.h"
#include "ReadCompressedFile.h"

void FileListHeaderSet::Reset() {
  for (Buffer* text : {static_cast<Buffer*>(&m_version), static_cast<Buffer*>(&m_fullSiteURL), static_cast<Buffer*>(&m_fullSiteURLSize),
                       static_cast<Buffer*>(&m_diffBaseURL), static_cast<Buffer*>(&m_diffList), static_cast<Buffer*>(&m_uniqueID)})
    text->Restart();
}

void FileListHeaderSet::Start(std::uint32_t) { Reset(); }

DataReceiver& FileListHeaderSet::StartField(std::uint32_t, ConstData name) {
  Buffer* target = nullptr;
  if (name == ConstData("version"))
    target = &m_version;
  else if (name == ConstData("fullsiteurl"))
    target = &m_fullSiteURL;
  else if (name == ConstData("fullsiteurlsize"))
    target = &m_fullSiteURLSize;
  else if (name == ConstData("sitediffbaseurl"))
    target = &m_diffBaseURL;
  else if (name == ConstData("sitedifflist"))
    target = &m_diffList;
  else if (name == ConstData("unique-id"))
    target = &m_uniqueID;
  if (!target) return DataReceiver::ignore();
  m_filler.m_buffer = target;
  m_filler.m_filter = &DataFilter::copy();
  return m_filler;
}

std::uint32_t FileListHeaderSet::Number(const Buffer& text) {
  std::uint64_t value = 0;
  ConstData digits = text.Written();
  for (std::size_t i = 0; i < digits.Length(); ++i) {
    u8 c = digits[i];
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

URL FileListHeaderSet::SiteDifferenceURL(unsigned long currentVersion) const {
  ConstData base = SiteDifferenceBaseURL();
  ConstData list = SiteDifferenceList();
  unsigned long version = Version();
  if (base.Empty() || currentVersion == 0 || version == 0 || currentVersion >= version) return URL();
  if (list.Length() < version - currentVersion || list[version - currentVersion - 1] != '1') return URL();
  char number[24];
  int length = std::snprintf(number, sizeof number, "%lu", currentVersion);
  if (length < 0 || base.Length() + static_cast<std::size_t>(length) >= 280) return URL();
  std::string text(base.Chars(), base.Length());
  text.append(number, static_cast<std::size_t>(length));
  return URL(ConstData(text));
}

void ApplyFileListHeaderSet(const FileListHeaderSet& headers, unsigned long currentVersion, STDFileList& list) {
  list.SetFullSiteURL(headers.FullSiteURL());
  list.SetFullSiteSize(headers.FullSiteURLSize());
  list.SetVersion(headers.Version());
  list.SetDiffURL(headers.SiteDifferenceURL(currentVersion));
  list.SetUniqueID(headers.UniqueID());
}

void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list, const SignatureAcceptancePolicy& policy) {
  FileListHeaderSet headers;
  MessageMaker content(headers);
  SignatureSet set;
  SignedMessageMaker signedMessage;
  MessageReceiver& receiver = signedMessage(content, set);
  try {
    ReadCompressedFile(location, receiver);
  } catch (const FileStartingBytesNotRecognized&) {
    ReadFile(location, receiver, 0);
  }
  set.AuthorizeSigners(policy);
  set.ThrowAuthorizationError();
  ApplyFileListHeaderSet(headers, currentVersion, list);
}
