// The site file list: the signed index of one site version (for each file
// its URL, name, modification time, size and SHA-1), its streaming readers
// and the list in memory.
//
// A list file is compressed or plain; signed reading unwraps a
// multipart/signed message (and, inside it, one more multipart/signed list
// message) and refuses a list whose signers the policy does not accept. The
// list message is multipart/x-directory2; each text/plain part is one entry,
// a block of header fields. An entry counts only with type "FILE", a URL, a
// name and a modification date; its name is kept as its last path
// component, and an entry whose name reduces to nothing usable (empty, ".",
// "..", a NUL) is dropped. Values longer than their buffers are cut without
// a report. Lookups by name and by URL give the first match in list order;
// the one by name goes through an index kept beside the items.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>

#include "Buffer.h"
#include "BufferFiller.h"
#include "ContentTypeReceiver.h"
#include "Exceptions.h"
#include "ExtensibleArray.h"
#include "FileLocation.h"
#include "HashAlgorithmReceiver.h"
#include "HashSet.h"
#include "HexDecoder.h"
#include "Instant.h"
#include "IntegerMaker.h"
#include "MessageMaker.h"
#include "MessageReceiver.h"
#include "MultipartSplitter.h"
#include "PKCS7SignaturePolicy.h"
#include "SignedMessageMaker.h"
#include "StructuredFieldMaker.h"
#include "Stringy.h"
#include "URL.h"

class FileItem;

DECLARE_EXCEPTION(NotAFileList, DebuggableException);
DECLARE_EXCEPTION(IndexError, DebuggableException);

class STDFileItem {
public:
  STDFileItem() = default;
  // The name is reduced to its last path component, the time rounded to
  // the file system.
  STDFileItem(const URL& url, const Stringy& name, const Instant& modified, std::uint32_t size,
              const OpenSSLHashValue& hash);
  // A local file: its file URL, no hash.
  STDFileItem(const FileLocation& location, const Stringy& name, const Instant& modified, std::uint32_t size);

  // The part after the last "/" (the whole name without one).
  static Stringy ConditionNameComponent(const Stringy& name);
  // False for a reduced name that cannot name a file of a site folder:
  // empty, ".", "..", or holding a NUL.
  static bool UsableName(const Stringy& name);

  const Stringy& Name() const { return m_name; }
  const Instant& Modified() const { return m_modified; }
  const URL& GetURL() const { return m_url; }
  std::uint32_t Size() const { return m_size; }
  const OpenSSLHashValue& Hash() const { return m_hash; }

private:
  Stringy m_name;
  Instant m_modified;
  URL m_url;
  std::uint32_t m_size = 0;
  OpenSSLHashValue m_hash;
};

// Equal times, sizes, hashes (an empty hash equals none) and names.
bool operator==(const STDFileItem& a, const STDFileItem& b);
inline bool operator!=(const STDFileItem& a, const STDFileItem& b) { return !(a == b); }

class FileListHeaderReceiver {
public:
  virtual ~FileListHeaderReceiver() = default;
  virtual void Reset() = 0;
  virtual DataReceiver& StartField(unsigned long index, ConstData name) = 0;
};

class FileListEntryReceiver {
public:
  virtual ~FileListEntryReceiver() = default;
  virtual void ReceiveFileListEntry(const STDFileItem& item) = 0;
};

// The list message's header fields: numbers are decimal (blanks and tabs
// ignored, 0 when absent or not a number), texts are cut at 256 bytes.
class FileListHeaderSet : public FileListHeaderReceiver {
public:
  FileListHeaderSet() = default;
  FileListHeaderReceiver& operator()() { return *this; }
  void Reset() override;
  DataReceiver& StartField(unsigned long index, ConstData name) override;

  std::uint32_t Version() const { return Number(m_version); }
  std::uint32_t FullSiteURLSize() const { return Number(m_fullSiteURLSize); }
  std::uint32_t UniqueID() const { return Number(m_uniqueID); }
  // Empty when absent or when the text filled its 256 bytes.
  URL FullSiteURL() const;
  // Empty when it filled its 256 bytes.
  ConstData SiteDifferenceBaseURL() const;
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

class STDFileList : public FileListEntryReceiver {
public:
  STDFileList() = default;
  STDFileList(const STDFileList&) = delete;
  STDFileList& operator=(const STDFileList&) = delete;

  std::uint32_t Count() const { return m_items.Length(); }
  const STDFileItem& operator[](std::size_t index) const { return m_items[index]; }
  // IndexError at or past the count.
  STDFileItem& Set(std::size_t index);
  const STDFileItem* FindByName(ConstData name) const;
  const STDFileItem* FindByURL(const URL& url) const;
  // The index of an item of the list (by address).
  std::uint32_t IndexOf(const STDFileItem& item) const;

  void AddItem(const STDFileItem& item);
  void AddItem(const FileItem& file);
  void ReceiveFileListEntry(const STDFileItem& item) override { AddItem(item); }
  void Reset();

  void SetFullSiteURL(URL url);
  void SetDiffURL(URL url);
  void SetHashAlgorithm(HashAlgorithmSet algorithms);
  void SetFullSiteSize(std::uint32_t size);
  void SetVersion(std::uint32_t version);
  void SetUniqueID(std::uint32_t id);
  void ClearChanged() { m_changed = false; }

  const URL& FullSiteURL() const { return m_fullSiteURL; }
  const URL& DiffURL() const { return m_diffURL; }
  std::uint32_t FullSiteSize() const { return m_fullSiteSize; }
  std::uint32_t Version() const { return m_version; }
  std::uint32_t UniqueID() const { return m_uniqueID; }
  HashAlgorithmSet HashAlgorithms() const { return m_hashAlgorithms; }
  bool Changed() const { return m_changed; }

private:
  ExtensibleArray<STDFileItem, 50> m_items;
  std::uint32_t m_version = 0;
  URL m_fullSiteURL;
  URL m_diffURL;
  std::uint32_t m_fullSiteSize = 0;
  std::uint32_t m_uniqueID = 0;
  HashAlgorithmSet m_hashAlgorithms = 0;
  bool m_changed = false;
  // First index of each name (the per-file lookups of a gather).
  std::unordered_map<std::string, std::uint32_t> m_byName;
};

class STDFileLoop {
public:
  explicit STDFileLoop(const STDFileList& list) : m_list(list) {}
  bool Unfinished() const { return m_index < m_list.Count(); }
  STDFileLoop& operator++() {
    ++m_index;
    return *this;
  }
  const STDFileItem& Current() const { return m_list[m_index]; }
  std::uint32_t Index() const { return m_index; }

private:
  const STDFileList& m_list;
  std::uint32_t m_index = 0;
};

// The lines of one entry (a part body of header fields) into an item.
class FileListEntryMaker : public MessageReceiver {
public:
  FileListEntryMaker() : m_message(*this) {}
  LineReceiver& operator()(FileListEntryReceiver& receiver) {
    m_receiver = &receiver;
    return m_message;
  }
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  FileListEntryReceiver* m_receiver = nullptr;
  MessageMaker m_message;
  BufferOfSize<256> m_url;
  BufferOfSize<256> m_name;
  BufferOfSize<6> m_type;
  BufferOfSize<256> m_modified;
  BufferOfSize<256> m_hash;
  std::uint32_t m_size = 0;
  IntegerMaker m_sizeMaker;
  HexDecoder m_hexDecoder;
  BufferFiller m_filler;
};

// One part of the list body: a text/plain part goes to the entry reader,
// any other is ignored.
class FileListPartMaker : public MessageReceiver {
public:
  FileListPartMaker() = default;
  MessageReceiver& operator()(LineReceiver& entryReceiver) {
    m_entry = &entryReceiver;
    return *this;
  }
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;

private:
  LineReceiver* m_entry = &LineReceiver::ignore();
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
};

// The list message: headers to the header receiver, parts to the part
// receiver; a multipart/signed list message is unwrapped once.
class FileListMaker : public MessageReceiver {
public:
  FileListMaker() = default;
  MessageReceiver& operator()(FileListHeaderReceiver& headers, LineReceiver& partReceiver) {
    m_headers = &headers;
    m_parts = &partReceiver;
    return *this;
  }
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  FileListHeaderReceiver* m_headers = nullptr;
  LineReceiver* m_parts = &LineReceiver::ignore();
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  MultipartSplitter m_splitter;
  // For a signed list message: its first part, read again as a list
  // message.
  MultipartSplitter m_signedSplitter;
  MessageMaker m_inner{*this};
  SignatureRemover m_remover{m_inner};
  std::uint32_t m_depth = 0;
};

// Signed reading: refuses the list unless the policy accepts a verified
// signer (the signature set's authorization errors).
void ReadFileList(const FileLocation& location, const SignatureAcceptancePolicy& policy,
                  FileListHeaderReceiver& headers, FileListEntryReceiver& entries, SignatureSet& signatures);
void ReadFileList(const FileLocation& location, FileListHeaderReceiver& headers, FileListEntryReceiver& entries);

void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy);
void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy, FileListHeaderSet& headers);
// Unsigned: the changed flag stays set and the hash algorithms as they were.
void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list);
