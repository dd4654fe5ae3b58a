// The header values of a site file list and the in-memory list's fields
// that they set, and the signed read of a list's header.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "BufferFiller.h"
#include "FileLocation.h"
#include "MessageReceiver.h"
#include "PKCS7SignaturePolicy.h"
#include "SignedMessageMaker.h"
#include "URL.h"

// The list message's header fields: numbers are decimal (blanks and tabs
// ignored, 0 when absent or not a number), texts are cut at 256 bytes.
class FileListHeaderSet : public MessageReceiver {
public:
  FileListHeaderSet() = default;
  void Reset();
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;

  std::uint32_t Version() const { return Number(m_version); }
  std::uint32_t FullSiteURLSize() const { return Number(m_fullSiteURLSize); }
  std::uint32_t UniqueID() const { return Number(m_uniqueID); }
  // Empty when absent.
  URL FullSiteURL() const { return URL(m_fullSiteURL.Written()); }
  ConstData SiteDifferenceBaseURL() const { return m_diffBaseURL.Written(); }
  ConstData SiteDifferenceList() const { return m_diffList.Written(); }
  // The difference file from the version held to this list's version, or
  // an empty URL when none is offered.
  URL SiteDifferenceURL(unsigned long currentVersion) const;

private:
  static std::uint32_t Number(const Buffer& text);
  BufferOfSize<16> m_version;
  BufferOfSize<256> m_fullSiteURL;
  BufferOfSize<16> m_fullSiteURLSize;
  BufferOfSize<256> m_diffBaseURL;
  BufferOfSize<256> m_diffList;
  BufferOfSize<16> m_uniqueID;
  BufferFiller m_filler;
};

class STDFileList {
public:
  STDFileList() = default;
  void SetFullSiteURL(URL url) { m_fullSiteURL = url; }
  void SetDiffURL(URL url) { m_diffURL = url; }
  void SetFullSiteSize(std::uint32_t size) {
    m_fullSiteSize = size;
    m_changed = true;
  }
  void SetVersion(std::uint32_t version) {
    m_version = version;
    m_changed = true;
  }
  void SetUniqueID(std::uint32_t id) { m_uniqueID = id; }

  const URL& FullSiteURL() const { return m_fullSiteURL; }
  const URL& DiffURL() const { return m_diffURL; }
  std::uint32_t FullSiteSize() const { return m_fullSiteSize; }
  std::uint32_t Version() const { return m_version; }
  std::uint32_t UniqueID() const { return m_uniqueID; }
  bool Changed() const { return m_changed; }

private:
  URL m_fullSiteURL;
  std::uint32_t m_fullSiteSize = 0;
  std::uint32_t m_version = 0;
  URL m_diffURL;
  std::uint32_t m_uniqueID = 0;
  bool m_changed = false;
};

void ApplyFileListHeaderSet(const FileListHeaderSet& headers, unsigned long currentVersion, STDFileList& list);

// Reads a signed site file list (compressed, else plain), verifying and
// authorizing its signatures with the policy (NoVerifiedSignature or
// NoAuthorizedSignature when none qualifies), and applies its header
// values for the current version.
void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list, const SignatureAcceptancePolicy& policy);
