// The masthead of a site: a signed MIME message whose header fields name the
// site, its gather, report and registration URLs, its update frequency, its
// relevance and its action-lock rules, and whose multipart/related body
// carries an image, a description and (for an action site) the operator
// list.
//
// ReadMasthead verifies the signature and routes the header fields through
// a MastheadHeaderReceiver (normally a MastheadHeaderSetMaker filling a
// MastheadHeaderSet) and the related body's parts to a message receiver
// (normally a MastheadPartLocator). Masthead::Load reads one file that way,
// decides its kind from the signer's registrar, tests its relevance and
// refuses a gather URL that resolves to a local file. Header values are
// bounded: texts are cut at their buffer's capacity and the omit-site and
// property lists keep at most cMaximumMastheadListEntries values, because
// they fill before the signature is checked.
#pragma once

#include <cstdint>

#include "Buffer.h"
#include "BufferFiller.h"
#include "ContentTypeReceiver.h"
#include "ExtensibleArray.h"
#include "FileLocation.h"
#include "FileType.h"
#include "GuardReceiverBase.h"
#include "Instant.h"
#include "IntegerMaker.h"
#include "MastheadOperatorSet.h"
#include "MessageMaker.h"
#include "MessageReceiver.h"
#include "MultipartSplitter.h"
#include "PKCS7SignaturePolicy.h"
#include "SignedMessageMaker.h"
#include "StructuredFieldMaker.h"
#include "Stringy.h"
#include "URL.h"

// The body is not a masthead's (neither multipart/related of the masthead
// type nor multipart/signed).
DECLARE_EXCEPTION(NotAMasthead, FormatError);
// No authorized chain of a known registrar, no gather URL or site location,
// or one that resolves to a local file.
DECLARE_EXCEPTION(InvalidMastheadError, FormatError);

// Beginnings of the common names of the registrars that sign action-site,
// evaluation-action-site and content-site mastheads.
ConstData DivadeVovoRegistrarName();
ConstData EvalDivadeVovoRegistrarName();
ConstData CorvaneSiteRegistrarName();

// A bit set of masthead kinds.
typedef std::uint32_t MastheadTypeSet;
constexpr MastheadTypeSet cContentMasthead = 1;
constexpr MastheadTypeSet cActionMasthead = 2;
constexpr MastheadTypeSet cEvaluationActionMasthead = 4;
constexpr MastheadTypeSet cLumethMasthead = 8;

// 0 not decided, 1 content site, 2 action site, 4 evaluation action site.
typedef std::uint32_t MastheadType;
// 0 no version header, 1 lower than supported, 2 equal, 3 higher.
typedef std::uint32_t VersionComparison;

// The most values an omit-site or property list keeps.
constexpr std::uint32_t cMaximumMastheadListEntries = 1024;

// A list header's values: each cut at N bytes, empty ones never added.
template <std::size_t N>
class MastheadHeaderList {
public:
  MastheadHeaderList() = default;
  MastheadHeaderList(const MastheadHeaderList&) = delete;
  MastheadHeaderList& operator=(const MastheadHeaderList&) = delete;
  // Moves a non-empty pending value into the list.
  void Commit() {
    if (m_pending.UsedLength() && m_values.Length() < cMaximumMastheadListEntries) m_values.Allocate(Stringy(m_pending.Written()));
    m_pending.Restart();
  }
  void Clear() {
    m_pending.Restart();
    m_values.Release(m_values.Length());
  }
  std::uint32_t Count() {
    Commit();
    return m_values.Length();
  }
  const Stringy& operator[](std::uint32_t i) const { return m_values[i]; }

  BufferOfSize<N> m_pending;
  ExtensibleArray<Stringy, 4> m_values;
};

// The raw header values of one masthead read; an absent header is an empty
// text. The texts are cut at their capacities.
class MastheadHeaderSet {
public:
  MastheadHeaderSet() = default;
  MastheadHeaderSet(const MastheadHeaderSet&) = delete;
  MastheadHeaderSet& operator=(const MastheadHeaderSet&) = delete;

  ConstData GatherURL() const { return m_gatherURL.Written(); }
  ConstData SiteName() const { return m_siteName.Written(); }
  ConstData Organization() const { return m_organization.Written(); }
  // Empties every value; the update period becomes one day.
  void Reset();

  std::uint32_t GetOmitCount() { return m_omitSites.Count(); }
  std::uint32_t GetPropertyCount() { return m_properties.Count(); }
  const Stringy& GetOmit(unsigned long i) const { return m_omitSites[static_cast<std::uint32_t>(i)]; }
  const Stringy& GetProperty(unsigned long i) const { return m_properties[static_cast<std::uint32_t>(i)]; }

  unsigned long m_number = 0;  // the supported masthead version
  BufferOfSize<256> m_siteName;
  BufferOfSize<256> m_siteLocation;
  BufferOfSize<256> m_gatherURL;
  BufferOfSize<256> m_absoluteDirectory;
  BufferOfSize<512> m_codicil;
  BufferOfSize<256> m_bulletinBoard;
  BufferOfSize<256> m_webPage;
  BufferOfSize<256> m_organization;
  BufferOfSize<256> m_organizationCommonName;
  BufferOfSize<256> m_sender;
  BufferOfSize<256> m_subject;
  BufferOfSize<256> m_date;
  BufferOfSize<256> m_registrationURL;
  BufferOfSize<256> m_reportURL;
  BufferOfSize<256> m_mirrorGatherURL;
  BufferOfSize<256> m_mirrorDownloadURL;
  TimeInterval m_updatePeriod = TimeInterval(86400LL * 1000000);
  BufferOfSize<32> m_actionLockController;
  BufferOfSize<32> m_actionLockInitial;
  MastheadHeaderList<256> m_omitSites;
  MastheadHeaderList<1024> m_properties;
  VersionComparison m_versionComparison = 0;
};

// The receiver of a masthead's header fields: Reset at every message start,
// then StartField per field.
class MastheadHeaderReceiver : public MessageReceiver {
public:
  virtual void Reset() {}
  void Start(std::uint32_t) override { Reset(); }
};

// An update-frequency word as a period; any other text gives one day.
class MastheadPeriodMaker : public DataReceiver {
public:
  DataReceiver& operator()(TimeInterval& target) {
    m_target = &target;
    return *this;
  }
  void Start() override { m_buffer.Restart(); }
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override;

  BufferOfSize<16> m_buffer;
  TimeInterval* m_target = nullptr;
};

// The masthead version against the supported one.
class VersionComparisonMaker : public DataReceiver {
public:
  DataReceiver& operator()(unsigned long supportedVersion, VersionComparison& target) {
    m_supported = static_cast<std::uint32_t>(supportedVersion);
    m_target = &target;
    return *this;
  }
  void Start() override;
  void Receive(ConstData bytes) override { m_integer.Receive(bytes); }
  void ReceiveEnd() override;

  IntegerMaker m_integer;
  std::uint32_t m_value = 0;
  std::uint32_t m_supported = 0;
  VersionComparison* m_target = nullptr;
};

class MastheadHeaderSetMaker : public MastheadHeaderReceiver {
public:
  explicit MastheadHeaderSetMaker(GuardReceiverBase& guard) : m_guard(&guard) {}
  // Binds the header set to fill and stores the supported version in it.
  MastheadHeaderReceiver& operator()(MastheadHeaderSet& headers, unsigned long supportedVersion);
  // Resets the guard and empties the set.
  void Reset() override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  // The guard's verdict on the relevance clauses read.
  bool TestRelevance();
  // The relevance guard of the masthead loader.
  GuardReceiverBase& Guard() const { return *m_guard; }

private:
  GuardReceiverBase* m_guard;
  MastheadHeaderSet* m_headers = nullptr;
  BufferFiller m_filler;
  VersionComparisonMaker m_versionMaker;
  MastheadPeriodMaker m_periodMaker;
};

class MastheadSignaturePolicy : public PKCS7SignaturePolicy {
public:
  // Trusts the built-in root and ignores certificate time errors.
  MastheadSignaturePolicy();
  const SignatureAcceptancePolicy& operator()(const MastheadHeaderSet& headers, const MastheadTypeSet& types);
  bool IsCertificateChainAuthorized(STACK_OF(X509)* chain) const override;

private:
  const MastheadHeaderSet* m_headers = nullptr;
  MastheadTypeSet m_types = 0;
};

// The content of a masthead: header fields to the header receiver, the
// parts of the related body as messages to the part lines' receiver. An
// inner multipart/signed is unwrapped (its signature dropped unchecked) and
// its message read in place of the content.
class MastheadMaker : public MessageReceiver {
public:
  MastheadMaker() = default;
  MastheadMaker(const MastheadMaker&) = delete;
  MastheadMaker& operator=(const MastheadMaker&) = delete;
  ~MastheadMaker() override;
  MessageReceiver& operator()(MastheadHeaderReceiver& headers, LineReceiver& partLines);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  // The readers of one container body.
  struct Level;

private:
  MastheadHeaderReceiver* m_headers = nullptr;
  LineReceiver* m_partLines = nullptr;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_contentTypeParser;
  Level* m_inner = nullptr;
  std::uint32_t m_depth = 0;
};

// {first byte, end byte} of a part's body in the masthead file; all zero
// when the part is absent.
struct MastheadPartRange {
  std::uint32_t first = 0;
  std::uint32_t end = 0;
  bool Empty() const { return first == 0 && end == 0; }
};

struct MastheadPartSet {
  MastheadPartRange image;
  MastheadPartRange description;
  MastheadPartRange operatorList;
};

// Records where the image (image/x-BMP), the description (text/plain) and
// the operator list (text/plain with content id "operator-list") lie; the
// last part of a kind wins.
class MastheadPartLocator : public MessageReceiver {
public:
  MastheadPartLocator() = default;
  MastheadPartLocator(const MastheadPartLocator&) = delete;
  MastheadPartLocator& operator=(const MastheadPartLocator&) = delete;
  ~MastheadPartLocator() override;
  MessageReceiver& operator()(MastheadPartSet& parts);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  struct Level;
  MastheadPartSet* m_parts = nullptr;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_contentTypeParser;
  BufferOfSize<256> m_contentId;
  BufferFiller m_filler;
  Level* m_levels = nullptr;
  std::uint32_t m_depth = 0;
};

// Reads and verifies one masthead file; throws NotAMasthead, the signature
// errors (NoVerifiedSignature, NoAuthorizedSignature) and the file errors.
void ReadMasthead(const FileLocation& location, MastheadHeaderReceiver& headers, MessageReceiver& parts, SignatureSet& set,
                  const SignatureAcceptancePolicy& policy);

// The kind of the first authorized chain whose registrar is known.
bool GetMastheadType(const SignatureSet& signers, MastheadType& type);

class Masthead {
public:
  Masthead() = default;
  Masthead(const Masthead&) = delete;
  Masthead& operator=(const Masthead&) = delete;

  // Texts are percent-decoded; URLs are kept as written.
  void Set(ConstData organizationCommonName, ConstData organization, ConstData sender, ConstData subject,
           ConstData webPage, ConstData bulletinBoard, ConstData siteLocation, ConstData gatherURL,
           ConstData siteName, TimeInterval updatePeriod, ConstData codicil, ConstData date,
           ConstData absoluteDirectory, VersionComparison versionComparison, bool relevant,
           ConstData actionLockController, ConstData actionLockInitial, MastheadType type, ConstData reportURL,
           ConstData mirrorGatherURL, ConstData mirrorDownloadURL, ConstData registrationURL);
  void AddActionLockOmitSite(const Stringy& site);
  void AddCertRetiredURL(const URL& url);
  void AddSigner(const char* signer);
  void SetURL(const URL& url);
  // Empties the values (the common name and subject stay); not loaded.
  void Reset();

  // Fills the masthead from file; location is where it is deemed to live.
  // Throws as ReadMasthead, and InvalidMastheadError.
  void Load(const FileLocation& location, const FileLocation& file, GuardReceiverBase& guard);
  // Loaded completely, every check passed.
  bool IsAuthorized() const { return m_loaded; }
  // The description part's bytes; empty without one (or when not loaded).
  Stringy ReadDescription(const FileLocation& file) const;
  // Writes the decoded image into target; false, touching nothing, without
  // an image part (or when not loaded).
  bool DecodeImage(const FileLocation& file, const FileLocation& target, FileType type) const;
  // The operator-list part's bytes; false without one (or when not loaded).
  bool OperatorListText(const FileLocation& file, Stringy& text) const;
  // Fills the set from the operator-list part (percent decoding on); false,
  // the set untouched, without one; false, the set emptied, when the part
  // is not an operator list.
  bool OperatorSet(const FileLocation& file, MastheadOperatorSet& set) const;

  const Stringy& OrganizationCommonName() const { return m_organizationCommonName; }
  const Stringy& Organization() const { return m_organization; }
  const Stringy& Sender() const { return m_sender; }
  const Stringy& Subject() const { return m_subject; }
  const Stringy& WebPage() const { return m_webPage; }
  const Stringy& BulletinBoard() const { return m_bulletinBoard; }
  const URL& SiteLocation() const { return m_siteLocation; }
  const URL& GatherURL() const { return m_gatherURL; }
  const Stringy& SiteName() const { return m_siteName; }
  TimeInterval UpdatePeriod() const { return m_updatePeriod; }
  const Stringy& Codicil() const { return m_codicil; }
  const Stringy& Date() const { return m_date; }
  const URL& AbsoluteDirectory() const { return m_absoluteDirectory; }
  VersionComparison GetVersionComparison() const { return m_versionComparison; }
  bool IsRelevant() const { return m_relevant; }
  const Stringy& ActionLockController() const { return m_actionLockController; }
  const Stringy& ActionLockInitial() const { return m_actionLockInitial; }
  MastheadType GetMastheadType() const { return m_type; }
  const URL& ReportURL() const { return m_reportURL; }
  const URL& MirrorGatherURL() const { return m_mirrorGatherURL; }
  const URL& MirrorDownloadURL() const { return m_mirrorDownloadURL; }
  const URL& RegistrationURL() const { return m_registrationURL; }
  const MastheadPartSet& PartSet() const { return m_parts; }
  std::uint32_t CertRetiredURLCount() const { return m_retiredURLs.Length(); }
  const URL& CertRetiredURL(std::uint32_t i) const { return m_retiredURLs[i]; }
  std::uint32_t ActionLockOmitSiteCount() const { return m_omitSites.Length(); }
  const Stringy& ActionLockOmitSite(std::uint32_t i) const { return m_omitSites[i]; }
  std::uint32_t SignerCount() const { return m_signers.Length(); }
  const Stringy& Signer(std::uint32_t i) const { return m_signers[i]; }

private:
  Stringy ReadRange(const FileLocation& file, const MastheadPartRange& range) const;

  Stringy m_organizationCommonName;
  Stringy m_organization;
  Stringy m_sender;
  Stringy m_subject;
  Stringy m_webPage;
  Stringy m_bulletinBoard;
  URL m_siteLocation;
  URL m_gatherURL;
  Stringy m_siteName;
  TimeInterval m_updatePeriod;
  Stringy m_codicil;
  Stringy m_date;
  URL m_absoluteDirectory;
  VersionComparison m_versionComparison = 0;
  bool m_relevant = true;
  Stringy m_actionLockController;
  Stringy m_actionLockInitial;
  MastheadType m_type = 0;
  URL m_reportURL;
  URL m_mirrorGatherURL;
  URL m_mirrorDownloadURL;
  URL m_registrationURL;
  MastheadPartSet m_parts;
  bool m_loaded = false;
  ExtensibleArray<URL, 2> m_retiredURLs;
  ExtensibleArray<Stringy, 4> m_omitSites;
  ExtensibleArray<Stringy, 2> m_signers;
};
