/*
 * Reads a list of site files, held as a MIME message that may be compressed and signed, into
 * header values and file items. The bytes run through ReadListFile into FileListMaker, which sends
 * header fields to the header receiver and the body's parts through FileListPartMaker to
 * FileListEntryMaker. That one builds an item at the end of each complete part and passes it on at
 * once. Signers are judged only after the whole file is read, so after an exception the list may
 * already hold entries. Header values are copied into the list last, by ApplyHeaders.
 */
#include "STDFileList.h"

#include <cstdio>

#include "Ascii.h"
#include "CertificateFields.h"
#include "CompressedFileReader.h"
#include "DateTimeText.h"
#include "FileItem.h"
#include "FileURL.h"
#include "MIMEType.h"
#include "PercentEncoding.h"
#include "ReadCompressedFile.h"
#include "ReadFile.h"
#include "TokenTable.h"
#include "X509RevocationStore.h"

namespace {

// Fills a buffer through a filter and drops what no longer fits.
void CutFill(DataFilter& filter, ConstData bytes, Buffer& buffer) {
  // An exhausted buffer may thus hold a cut value, which is why the URL getters below test for it.
  if (!buffer.Exhausted()) filter(bytes, buffer);
}

class CuttingFiller : public DataReceiver {
public:
  DataReceiver& operator()(Buffer& buffer, DataFilter& filter) {
    m_buffer = &buffer;
    m_filter = &filter;
    return *this;
  }
  void Start() override { m_buffer->Restart(); }
  void Receive(ConstData bytes) override { CutFill(*m_filter, bytes, *m_buffer); }
  void ReceiveEnd() override {}

private:
  Buffer* m_buffer = nullptr;
  DataFilter* m_filter = nullptr;
};

// One filler serves all fields, since a field is received to its end before the next begins. Two
// fields filled at the same time would both land in the buffer named last.
CuttingFiller& Filler() {
  static CuttingFiller filler;
  return filler;
}

bool Equals(ConstData a, const char* b) { return a == ConstData(b); }

// The chain: file bytes (compressed, else plain) into the receiver.
void ReadListFile(const FileLocation& location, MessageReceiver& receiver) {
  // Only unrecognized starting bytes lead to the plain read, which starts again at position 0;
  // other errors go to the caller.
  try {
    ReadCompressedFile(location, receiver);
  } catch (const FileStartingBytesNotRecognized&) {
    ReadFile(location, receiver, 0);
  }
}

// The readers of one list file.
struct ListReaders {
  // Each reader is built from the ones declared before it, so the order of the members below must
  // stay as it is.
  ListReaders(FileListHeaderReceiver& headers, FileListEntryReceiver& entries)
      : partMessage(parts(entryMaker(entries))), list(listMaker(headers, partMessage)) {}
  FileListEntryMaker entryMaker;
  FileListPartMaker parts;
  MessageMaker partMessage;
  FileListMaker listMaker;
  MessageMaker list;
};

}  // namespace

// STDFileItem

STDFileItem::STDFileItem(const URL& url, const Stringy& name, const Instant& modified, std::uint32_t size,
                         const OpenSSLHashValue& hash)
    : m_name(ConditionNameComponent(name)),
      m_modified(FileItem::RoundToFileSystem(modified)),
      m_url(url),
      m_size(size),
      m_hash(hash) {}

// An item made from a local file gets a file URL and an empty hash value. As operator== compares
// hashes, it differs from a listed item that carries one.
STDFileItem::STDFileItem(const FileLocation& location, const Stringy& name, const Instant& modified,
                         std::uint32_t size)
    : STDFileItem(MakeFileURL(location), name, modified, size, OpenSSLHashValue()) {}

// Keeps what follows the last slash: "a/b/c.txt" gives "c.txt", and "a/" gives an empty name,
// which UsableName refuses.
Stringy STDFileItem::ConditionNameComponent(const Stringy& name) {
  const char* text = name.Text();
  const std::uint32_t length = name.GetLength();
  std::uint32_t start = 0;
  for (std::uint32_t i = 0; i < length; ++i)
    if (text[i] == '/') start = i + 1;
  return Stringy(text + start, length - start);
}

bool STDFileItem::UsableName(const Stringy& name) {
  const std::uint32_t length = name.GetLength();
  if (length == 0) return false;
  // The name must stay a single path component, so a slash or a null character inside it rules it
  // out, as do the directory names "." and "..".
  for (std::uint32_t i = 0; i < length; ++i)
    if (name[i] == '\0' || name[i] == '/') return false;
  return !(Equals(ConstData(name.Text(), length), ".") || Equals(ConstData(name.Text(), length), ".."));
}

bool operator==(const STDFileItem& a, const STDFileItem& b) {
  // The URL is left out, so the same file at two places counts as equal.
  return a.Modified() == b.Modified() && a.Size() == b.Size() && a.Hash() == b.Hash() &&
         ConstData(a.Name().Text(), a.Name().GetLength()) == ConstData(b.Name().Text(), b.Name().GetLength());
}

// FileListHeaderSet

namespace {

enum HeaderToken { cNone = 0, cVersion, cFullSiteURL, cFullSiteURLSize, cSiteDiffBaseURL, cSiteDiffList, cUniqueID };

// Field names come lower-cased from the header reader.
const TokenTableAssociation<HeaderToken> cHeaderRows[] = {
    {"fullsiteurl", cFullSiteURL}, {"fullsiteurlsize", cFullSiteURLSize}, {"sitediffbaseurl", cSiteDiffBaseURL},
    {"sitedifflist", cSiteDiffList}, {"unique-id", cUniqueID},         {"version", cVersion},
    {nullptr, cNone}};

const TokenTable<HeaderToken>& HeaderTokens() {
  static const TokenTable<HeaderToken> table(cHeaderRows);
  return table;
}

}  // namespace

// The set can be used for several lists; a field missing from the next one must read as empty, not
// as its old value.
void FileListHeaderSet::Reset() {
  for (Buffer* text : {static_cast<Buffer*>(&m_version), static_cast<Buffer*>(&m_fullSiteURL),
                       static_cast<Buffer*>(&m_fullSiteURLSize), static_cast<Buffer*>(&m_diffBaseURL),
                       static_cast<Buffer*>(&m_diffList), static_cast<Buffer*>(&m_uniqueID)})
    text->Restart();
}

DataReceiver& FileListHeaderSet::StartField(unsigned long, ConstData name) {
  Buffer* target = nullptr;
  switch (HeaderTokens()[name]) {
    case cVersion: target = &m_version; break;
    case cFullSiteURL: target = &m_fullSiteURL; break;
    case cFullSiteURLSize: target = &m_fullSiteURLSize; break;
    case cSiteDiffBaseURL: target = &m_diffBaseURL; break;
    case cSiteDiffList: target = &m_diffList; break;
    case cUniqueID: target = &m_uniqueID; break;
    default: return DataReceiver::ignore();
  }
  // The filler restarts its buffer when a field starts, so a repeated field keeps its last value.
  return Filler()(*target, DataFilter::copy());
}

// Gives 0 for empty text, a foreign character or a number beyond 32 bits, so callers treat 0 as
// not given. Blanks are skipped wherever they stand: "1 2" reads as 12.
std::uint32_t FileListHeaderSet::Number(const Buffer& text) {
  std::uint64_t value = 0;
  ConstData digits = text.Written();
  for (std::size_t i = 0; i < digits.Length(); ++i) {
    u8 c = digits[i];
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Tested after each digit, which keeps the 64-bit value far from overflow. 4294967295 passes
    // and 4294967296 gives 0.
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

URL FileListHeaderSet::FullSiteURL() const {
  // A cut URL would lead somewhere else, so none is given.
  if (m_fullSiteURL.Exhausted()) return URL();
  return URL(m_fullSiteURL.Written());
}

ConstData FileListHeaderSet::SiteDifferenceBaseURL() const {
  if (m_diffBaseURL.Exhausted()) return ConstData();
  return m_diffBaseURL.Written();
}

URL FileListHeaderSet::SiteDifferenceURL(unsigned long currentVersion) const {
  ConstData base = SiteDifferenceBaseURL();
  ConstData list = SiteDifferenceList();
  unsigned long version = Version();
  // A version of 0 on either side is unknown, and a copy that is as new as the list or newer needs
  // no difference.
  if (base.Empty() || currentVersion == 0 || version == 0 || currentVersion >= version) return URL();
  // The first character of the list stands for one version back. With version 10 and current
  // version 7, the third character must be '1', and the URL is the base followed by 7.
  if (list.Length() < version - currentVersion || list[version - currentVersion - 1] != '1') return URL();
  // Room for the 20 digits of the largest 64-bit number and the ending null.
  char number[24];
  int length = std::snprintf(number, sizeof number, "%lu", currentVersion);
  if (length < 0 || base.Length() + static_cast<std::size_t>(length) >= 280) return URL();
  std::string text(base.Chars(), base.Length());
  text.append(number, static_cast<std::size_t>(length));
  return URL(ConstData(text));
}

// STDFileList

STDFileItem& STDFileList::Set(std::size_t index) {
  if (index >= Count()) throw IndexError();
  // Marked as soon as the reference is handed out, because later writes through it go unseen here.
  // The item's name must stay the same, as m_byName is not updated.
  m_changed = true;
  return m_items[index];
}

const STDFileItem* STDFileList::FindByName(ConstData name) const {
  auto found = m_byName.find(std::string(name.Chars(), name.Length()));
  // The index holds positions rather than pointers, so it stays right when the items move in
  // memory.
  return found == m_byName.end() ? nullptr : &m_items[found->second];
}

const STDFileItem* STDFileList::FindByURL(const URL& url) const {
  for (std::uint32_t i = 0; i < Count(); ++i)
    if (m_items[i].GetURL() == url) return &m_items[i];
  return nullptr;
}

// Compares addresses, not contents: the item must be one inside this list. An equal copy gives
// Count(), the answer for not found.
std::uint32_t STDFileList::IndexOf(const STDFileItem& item) const {
  for (std::uint32_t i = 0; i < Count(); ++i)
    if (&m_items[i] == &item) return i;
  return Count();
}

void STDFileList::AddItem(const STDFileItem& item) {
  const std::uint32_t index = Count();
  m_items.Allocate(item);
  // A repeated name keeps its first position, so FindByName returns the earlier item although both
  // are in the list.
  m_byName.emplace(std::string(item.Name().Text(), item.Name().GetLength()), index);
  m_changed = true;
}

void STDFileList::AddItem(const FileItem& file) {
  const FileLocation& location = file.Location();
  const std::uint64_t length = file.Length();
  // The size field has 32 bits, so a longer file is entered at the limit: 5,000,000,000 becomes
  // 4,294,967,295.
  AddItem(STDFileItem(location, Stringy(location.Name()), file.ModificationTime(),
                      length > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(length)));
}

void STDFileList::Reset() {
  m_version = 0;
  m_fullSiteSize = 0;
  m_hashAlgorithms = 0;
  m_fullSiteURL = URL();
  m_diffURL = URL();
  m_items.Release(m_items.Length());
  // The index must be emptied along with the items, since its positions point into them.
  m_byName.clear();
  m_changed = true;
}

// Like the other setters, marks the list as changed even if the value is the same.
void STDFileList::SetFullSiteURL(URL url) {
  m_fullSiteURL = url;
  m_changed = true;
}
void STDFileList::SetDiffURL(URL url) {
  m_diffURL = url;
  m_changed = true;
}
void STDFileList::SetHashAlgorithm(HashAlgorithmSet algorithms) {
  m_hashAlgorithms = algorithms;
  m_changed = true;
}
void STDFileList::SetFullSiteSize(std::uint32_t size) {
  m_fullSiteSize = size;
  m_changed = true;
}
void STDFileList::SetVersion(std::uint32_t version) {
  m_version = version;
  m_changed = true;
}
void STDFileList::SetUniqueID(std::uint32_t id) {
  m_uniqueID = id;
  m_changed = true;
}

// The readers

namespace {

enum EntryToken { cOther = 0, cURL, cName, cType, cModified, cSize, cHash = 7 };

// "hash" and "sha1" fill the same buffer, so if an entry has both, the later one counts.
const TokenTableAssociation<EntryToken> cEntryRows[] = {
    {"hash", cHash}, {"modified", cModified}, {"name", cName}, {"sha1", cHash},
    {"size", cSize}, {"type", cType},         {"url", cURL},   {nullptr, cOther}};

const TokenTable<EntryToken>& EntryTokens() {
  static const TokenTable<EntryToken> table(cEntryRows);
  return table;
}

}  // namespace

void FileListEntryMaker::Start(std::uint32_t) {
  for (Buffer* text : {static_cast<Buffer*>(&m_url), static_cast<Buffer*>(&m_name), static_cast<Buffer*>(&m_type),
                       static_cast<Buffer*>(&m_modified), static_cast<Buffer*>(&m_hash)})
    text->Restart();
  // An entry without a size field keeps this 0.
  m_size = 0;
}

DataReceiver& FileListEntryMaker::StartField(std::uint32_t, ConstData name) {
  switch (EntryTokens()[name]) {
    case cURL: return Filler()(m_url, DataFilter::copy());
    case cName: return Filler()(m_name, DataFilter::copy());
    case cType: return Filler()(m_type, DataFilter::copy());
    case cModified: return Filler()(m_modified, DataFilter::copy());
    case cSize:
      // Made anew for each field, so nothing of the previous entry's number carries over.
      m_sizeMaker = IntegerMaker();
      return m_sizeMaker(m_size);
    // The hex digits are decoded on their way in, so m_hash holds the bytes of the hash and not
    // its text.
    case cHash: return Filler()(m_hash, m_hexDecoder());
    default: return DataReceiver::ignore();
  }
}

void FileListEntryMaker::ReceiveEnd(std::uint32_t) {
  // Type, URL, name and time are required, and the type must be exactly "FILE". An entry that
  // lacks one is passed over without an error, and the rest of the list is still read; size and
  // hash may be missing.
  if (!m_receiver || m_type.Written() != ConstData("FILE") || m_url.Written().Empty() || m_name.Written().Empty() ||
      m_modified.Written().Empty())
    return;
  // Conversion from URL form comes first, so a slash that it brings out is still seen by the cut
  // and by the check after it.
  const Stringy name = STDFileItem::ConditionNameComponent(URLToStringy(m_name.Written()));
  if (!STDFileItem::UsableName(name)) return;
  const Instant modified(TextToTime(m_modified.Written()));
  m_receiver->ReceiveFileListEntry(
      STDFileItem(URL(m_url.Written()), name, modified, m_size, OpenSSLHashValue(m_hash.Written())));
}

// Plain text is the MIME default for a part that names no type. Setting it here also keeps the
// previous part's type from being reused.
void FileListPartMaker::Start(std::uint32_t) { m_contentType.Reset(MIMEType::cTextPlain); }

DataReceiver& FileListPartMaker::StartField(std::uint32_t, ConstData name) {
  if (Ascii::EqualIgnoringCase(name, "content-type")) return m_fieldMaker(m_contentType);
  return DataReceiver::ignore();
}

LineReceiver& FileListPartMaker::StartBody(std::uint32_t) {
  // Parts of another type are skipped, while FileListMaker refuses a whole list of the wrong type.
  return m_contentType.m_type == MIMEType::cTextPlain ? *m_entry : LineReceiver::ignore();
}

void FileListMaker::Start(std::uint32_t) {
  m_contentType.Reset(MIMEType::cTextPlain);
  // The message inside a signed one starts at depth 1, and must not wipe the fields already read
  // from the outer header.
  if (m_depth == 0 && m_headers) m_headers->Reset();
}

DataReceiver& FileListMaker::StartField(std::uint32_t position, ConstData name) {
  if (Ascii::EqualIgnoringCase(name, "content-type")) return m_fieldMaker(m_contentType);
  return m_headers ? m_headers->StartField(position, name) : DataReceiver::ignore();
}

LineReceiver& FileListMaker::StartBody(std::uint32_t) {
  switch (m_contentType.m_type) {
    case MIMEType::cMultipartXDirectory2:
      return m_splitter(*m_parts, m_contentType.m_boundary.Written());
    case MIMEType::cMultipartSigned:
      // Once only: a signed list inside the signed list is not a list.
      if (m_depth > 0) throw NotAFileList();
      // Raised before the inner message begins, because both its Start and the test above go by
      // the depth.
      ++m_depth;
      m_remover.m_receiver = &m_inner;
      m_remover.Reset();
      return m_signedSplitter(m_remover, m_contentType.m_boundary.Written());
    default:
      throw NotAFileList();
  }
}

void FileListMaker::ReceiveEnd(std::uint32_t) {
  // The list message inside a signed one ends first; the signed one's end
  // then finds the depth at 0 already.
  if (m_depth > 0) --m_depth;
}

void ReadFileList(const FileLocation& location, const SignatureAcceptancePolicy& policy,
                  FileListHeaderReceiver& headers, FileListEntryReceiver& entries, SignatureSet& signatures) {
  ListReaders readers(headers, entries);
  SignedMessageMaker signedMessage;
  // Signatures and entries are gathered in the same pass over the file.
  ReadListFile(location, signedMessage(readers.list, signatures));
  signatures.AuthorizeSigners(policy);
  // A list no signer may vouch for because its credentials were revoked is
  // told apart from one nobody trusted signed.
  if (signatures.AuthorizedChains().Count() == 0 && signatures.RevokedSignerCount() != 0) throw CertificateRevoked();
  // Comes after the test for revoked signers, which would otherwise be hidden behind this more
  // general error.
  signatures.ThrowAuthorizationError();
}

// A signed list is still unwrapped to the list inside it, but its signers are not judged.
void ReadFileList(const FileLocation& location, FileListHeaderReceiver& headers, FileListEntryReceiver& entries) {
  ListReaders readers(headers, entries);
  ReadListFile(location, readers.listMaker(headers, readers.partMessage));
}

namespace {

void ApplyHeaders(const FileListHeaderSet& headers, unsigned long currentVersion, STDFileList& list) {
  list.SetFullSiteURL(headers.FullSiteURL());
  list.SetFullSiteSize(headers.FullSiteURLSize());
  list.SetVersion(headers.Version());
  // Depends on the version the caller already has; passing 0 leaves the list without a difference
  // URL.
  list.SetDiffURL(headers.SiteDifferenceURL(currentVersion));
  list.SetUniqueID(headers.UniqueID());
}

}  // namespace

void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy, FileListHeaderSet& headers) {
  // Cleared before anything can throw, so a reused set does not show the values of an earlier list
  // after a failure.
  headers.Reset();
  SignatureSet signatures;
  ReadFileList(location, policy, headers, list, signatures);
  ApplyHeaders(headers, currentVersion, list);
  auto chains = signatures.AuthorizedChains();
  if (signatures.SignatureCount() > 0 && chains.Count() > 0) {
    if (X509* owner = OwnerCertificate(chains[0])) {
      // The hash algorithm follows the owner certificate of the first authorized chain.
      list.SetHashAlgorithm(Hash(owner));
      // Filling the list marked it as changed, though it only repeats the file. The mark is
      // removed last, after the final setter, and stays if no owner certificate was found.
      list.ClearChanged();
    }
  }
}

void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list,
                     const SignatureAcceptancePolicy& policy) {
  FileListHeaderSet headers;
  ReadSTDFileList(location, currentVersion, list, policy, headers);
}

// With no signer to go by, the hash algorithm is not set and the list stays marked as changed.
void ReadSTDFileList(const FileLocation& location, unsigned long currentVersion, STDFileList& list) {
  FileListHeaderSet headers;
  headers.Reset();
  ReadFileList(location, headers, list);
  ApplyHeaders(headers, currentVersion, list);
}
