/*
 * Reads a signed masthead file, checks its signers and keeps its header values and the byte ranges
 * of its parts. Masthead::Load drives this: ReadMasthead streams the file through a chain of
 * readers, MastheadHeaderSetMaker sorts header fields into a MastheadHeaderSet, and
 * MastheadPartLocator notes where the description, operator list and image lie. After the whole
 * file is read, the policy judges the certificate chains against those headers. Load then copies
 * the values over and sets m_loaded last. The later part readers depend on that flag and go back
 * to the file with the stored ranges.
 */
#include "Masthead.h"

#include <cstring>
#include <memory>

#include "Ascii.h"
#include "Base64Decoder.h"
#include "CaseFilters.h"
#include "CertificateFields.h"
#include "FileDataReceiver.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "FileURL.h"
#include "FileUtilities.h"
#include "MessageNestingTooDeep.h"
#include "PercentEncoding.h"
#include "ReadFile.h"
#include "TokenTable.h"

#include "KlondaDeployment.h"
#include "MessageMaker.h"
#include "SiteSignaturePolicies.h"

// The colon belongs to the prefix: it keeps "DivadeVovo Registrar:" from matching a name that
// starts with "DivadeVovo RegistrarEval:", so GetMastheadType can test the prefixes in any order.
ConstData DivadeVovoRegistrarName() { return ConstData("DivadeVovo Registrar:"); }
ConstData EvalDivadeVovoRegistrarName() { return ConstData("DivadeVovo RegistrarEval:"); }
ConstData CorvaneSiteRegistrarName() { return ConstData("CorvaneSite Registrar:"); }

// Leaves m_number alone on purpose of order: MastheadHeaderSetMaker stores the supported version
// there before the reading starts, and the resets that follow must not lose it.
void MastheadHeaderSet::Reset() {
  for (Buffer* text : {static_cast<Buffer*>(&m_siteName), static_cast<Buffer*>(&m_siteLocation),
                       static_cast<Buffer*>(&m_gatherURL), static_cast<Buffer*>(&m_absoluteDirectory),
                       static_cast<Buffer*>(&m_codicil), static_cast<Buffer*>(&m_bulletinBoard),
                       static_cast<Buffer*>(&m_webPage), static_cast<Buffer*>(&m_organization),
                       static_cast<Buffer*>(&m_organizationCommonName), static_cast<Buffer*>(&m_sender),
                       static_cast<Buffer*>(&m_subject), static_cast<Buffer*>(&m_date),
                       static_cast<Buffer*>(&m_registrationURL), static_cast<Buffer*>(&m_reportURL),
                       static_cast<Buffer*>(&m_mirrorGatherURL), static_cast<Buffer*>(&m_mirrorDownloadURL),
                       static_cast<Buffer*>(&m_actionLockController), static_cast<Buffer*>(&m_actionLockInitial)}) {
    text->Restart();
  }
  // One day in microseconds, the same default that the end row of the period table gives for an
  // unknown word.
  m_updatePeriod = TimeInterval(86400LL * 1000000);
  m_versionComparison = 0;
  m_omitSites.Clear();
  m_properties.Clear();
}

namespace {

// Sorted for the binary search of TokenTable; the end row is the default.
const TokenTableAssociation<std::int64_t> cPeriodRows[] = {
    {"day", 86400},           {"eight hours", 28800},  {"fifteen minutes", 900}, {"half day", 43200},
    {"half hour", 1800},      {"hour", 3600},          {"month", 2592000},       {"two days", 172800},
    {"two months", 5184000},  {"two weeks", 1209600},  {"week", 604800},         {nullptr, 86400},
};

const TokenTable<std::int64_t>& PeriodWords() {
  static const TokenTable<std::int64_t> table(cPeriodRows);
  return table;
}

// How a field's value is taken in. A new Text row in the table below also needs a row in
// TextBuffer, otherwise StartField finds no buffer and ignores the field.
enum class HeaderRow {
  Text,
  Version,
  Period,
  Relevance,
  OmitSite,
  Property,
  Ignore,
};


// Sorted by name; field names arrive lower-cased.
const TokenTableAssociation<HeaderRow> cHeaderRows[] = {
    {"date", HeaderRow::Text},
    {"from", HeaderRow::Text},
    {"organization", HeaderRow::Text},
    {"subject", HeaderRow::Text},
    {"x-kld-action-lock-controller", HeaderRow::Text},
    {"x-kld-action-lock-initial", HeaderRow::Text},
    {"x-kld-action-lock-omit-site", HeaderRow::OmitSite},
    {"x-kld-mirror-download-url", HeaderRow::Text},
    {"x-kld-mirror-gather-url", HeaderRow::Text},
    {"x-organization-common-name", HeaderRow::Text},
    {"x-property", HeaderRow::Property},
    {"x-relevant-when", HeaderRow::Relevance},
    {"x-remedon-site-bbs", HeaderRow::Text},
    {"x-remedon-site-codicil", HeaderRow::Text},
    {"x-remedon-site-gather-url", HeaderRow::Text},
    {"x-remedon-site-location", HeaderRow::Text},
    {"x-remedon-site-masthead-version", HeaderRow::Version},
    {"x-remedon-site-name", HeaderRow::Text},
    {"x-remedon-site-registration-url", HeaderRow::Text},
    {"x-remedon-site-report-url", HeaderRow::Text},
    {"x-remedon-site-update-frequency", HeaderRow::Period},
    {"x-site-location-absolute-directory", HeaderRow::Text},
    {"x-web-page", HeaderRow::Text},
    {nullptr, HeaderRow::Ignore},
};

const TokenTable<HeaderRow>& HeaderRows() {
  static const TokenTable<HeaderRow> table(cHeaderRows);
  return table;
}

// The text buffer of a text row, by its name.
Buffer* TextBuffer(MastheadHeaderSet& h, ConstData name) {
  struct Row {
    const char* name;
    Buffer* buffer;
  };
  const Row rows[] = {
      {"date", &h.m_date},
      {"from", &h.m_sender},
      {"organization", &h.m_organization},
      {"subject", &h.m_subject},
      {"x-kld-action-lock-controller", &h.m_actionLockController},
      {"x-kld-action-lock-initial", &h.m_actionLockInitial},
      {"x-kld-mirror-download-url", &h.m_mirrorDownloadURL},
      {"x-kld-mirror-gather-url", &h.m_mirrorGatherURL},
      {"x-organization-common-name", &h.m_organizationCommonName},
      {"x-remedon-site-bbs", &h.m_bulletinBoard},
      {"x-remedon-site-codicil", &h.m_codicil},
      {"x-remedon-site-gather-url", &h.m_gatherURL},
      {"x-remedon-site-location", &h.m_siteLocation},
      {"x-remedon-site-name", &h.m_siteName},
      {"x-remedon-site-registration-url", &h.m_registrationURL},
      {"x-remedon-site-report-url", &h.m_reportURL},
      {"x-site-location-absolute-directory", &h.m_absoluteDirectory},
      {"x-web-page", &h.m_webPage},
  };
  for (const Row& row : rows) {
    if (name == ConstData(row.name)) return row.buffer;
  }
  return nullptr;
}

}  // namespace

// Collects the word in lower case, as the table is written, and may be called several times for
// one value. Bytes that no longer fit the buffer are dropped.
void MastheadPeriodMaker::Receive(ConstData bytes) {
  Data window = m_buffer.Window();
  std::size_t n = bytes.Length() < window.Length() ? bytes.Length() : window.Length();
  Ascii::LowerCase(bytes.Sub(0, n), Data(window.m_start, n));
  m_buffer.Advance(Data(window.m_start + n, window.m_end));
}

void MastheadPeriodMaker::ReceiveEnd() {
  // The table holds seconds and TimeInterval takes microseconds: "two weeks" gives 1209600
  // seconds, stored as 1209600000000.
  if (m_target) *m_target = TimeInterval(PeriodWords()[m_buffer.Written()] * 1000000);
}

void VersionComparisonMaker::Start() {
  m_value = 0;
  m_integer(m_value).Start();
}

// Leaves 1 for a lower version, 2 for an equal one and 3 for a higher one; 0 means none was read.
// A value without digits or one that failed to parse changes nothing. If the field repeats, an
// equal version wins over the others, and otherwise the first one counts: with 2 supported, 3
// followed by 1 stays at 3, but 3 followed by 2 becomes 2.
void VersionComparisonMaker::ReceiveEnd() {
  m_integer.ReceiveEnd();
  if (!m_target || !m_integer.m_sawDigit || m_integer.m_failed) return;
  if (m_value == m_supported) {
    *m_target = 2;
  } else if (*m_target == 0) {
    *m_target = m_value < m_supported ? 1 : 3;
  }
}

// Keeps a pointer to the headers, so they must outlive the reading.
MastheadHeaderReceiver& MastheadHeaderSetMaker::operator()(MastheadHeaderSet& headers, unsigned long supportedVersion) {
  m_headers = &headers;
  headers.m_number = supportedVersion;
  return *this;
}

void MastheadHeaderSetMaker::Reset() {
  m_guard->Reset();
  if (m_headers) m_headers->Reset();
}

// Call this after the header has been read, since the guard receives its conditions from the
// relevance fields as they stream past.
bool MastheadHeaderSetMaker::TestRelevance() {
  m_guard->Test();
  return m_guard->Result();
}

// Picks the receiver for the value of the field just named. m_filler is shared and gets a new
// target each time, so one value must be finished before the next field starts.
DataReceiver& MastheadHeaderSetMaker::StartField(std::uint32_t, ConstData name) {
  if (!m_headers) return DataReceiver::ignore();
  switch (HeaderRows()[name]) {
    case HeaderRow::Text:
      m_filler.m_buffer = TextBuffer(*m_headers, name);
      m_filler.m_filter = &DataFilter::copy();
      return m_filler.m_buffer ? static_cast<DataReceiver&>(m_filler) : DataReceiver::ignore();
    case HeaderRow::Version:
      return m_versionMaker(m_headers->m_number, m_headers->m_versionComparison);
    case HeaderRow::Period:
      return m_periodMaker(m_headers->m_updatePeriod);
    case HeaderRow::Relevance:
      return *m_guard;
    case HeaderRow::OmitSite:
      // This field may repeat. Commit closes the entry collected before, so the new value fills a
      // fresh pending buffer instead of running on from the last one; the property case works the
      // same way.
      m_headers->m_omitSites.Commit();
      m_filler.m_buffer = &m_headers->m_omitSites.m_pending;
      m_filler.m_filter = &DataFilter::copy();
      return m_filler;
    case HeaderRow::Property:
      m_headers->m_properties.Commit();
      m_filler.m_buffer = &m_headers->m_properties.m_pending;
      m_filler.m_filter = &DataFilter::copy();
      return m_filler;
    case HeaderRow::Ignore:
      break;
  }
  return DataReceiver::ignore();
}

MastheadSignaturePolicy::MastheadSignaturePolicy() {
  AddTrustedCertificate(KlondaCertificate());
  IgnoreTimeErrors();
}

// Only remembers where the headers are. They may still be empty at this point, because they are
// read when a chain is judged, after the file has gone through.
const SignatureAcceptancePolicy& MastheadSignaturePolicy::operator()(const MastheadHeaderSet& headers, const MastheadTypeSet& types) {
  m_headers = &headers;
  m_types = types;
  return *this;
}

// Types are bits, and one matching type is enough: each selected policy judges the chain against
// the headers, and the first to accept it ends the search. Without headers, every chain is
// refused.
bool MastheadSignaturePolicy::IsCertificateChainAuthorized(STACK_OF(X509)* chain) const {
  if (!m_headers) return false;
  if (m_types & cLumethMasthead) {
    LumethMastheadSignaturePolicy policy;
    if (policy(*m_headers).IsCertificateChainAuthorized(chain)) return true;
  }
  if (m_types & cContentMasthead) {
    CorvaneMastheadSignaturePolicy policy;
    if (policy(*m_headers).IsCertificateChainAuthorized(chain)) return true;
  }
  if (m_types & (cActionMasthead | cEvaluationActionMasthead)) {
    ActionMastheadSignaturePolicy policy;
    if (policy(*m_headers).IsCertificateChainAuthorized(chain)) return true;
  }
  return false;
}

namespace {

constexpr char cMastheadType[] = "Application/x-Remedon-Site-Masthead";

bool EqualIgnoringCase(ConstData a, const char* b) {
  std::size_t n = std::strlen(b);
  // The length test comes first, so the comparison doesn't run past the end of a, which carries
  // its own length.
  return a.Length() == n && CompareIgnoreCaseN(reinterpret_cast<const char*>(a.m_start), b, static_cast<std::uint32_t>(n)) == 0;
}

}  // namespace

// The readers of one container body: a splitter, and for a signed body the
// remover and the maker of its signed message.
struct MastheadMaker::Level {
  // For a signed body: lines go from the splitter through the remover, then the maker, to the
  // receiver. Members are built in declaration order, and each takes a reference to the one
  // before, so that order must stay.
  Level(MessageReceiver& receiver, ConstData boundary)
      : maker(receiver), remover(maker), splitter(remover, boundary) {}
  // For a related body: the splitter sends the lines straight to the part reader.
  Level(LineReceiver& parts, ConstData boundary) : remover(parts), splitter(parts, boundary) {}
  MessageMaker maker;
  SignatureRemover remover;
  MultipartSplitter splitter;
  Level* outer = nullptr;
};

// Levels are normally freed in ReceiveEnd. An exception in the middle of the file leaves some
// open, and these are freed here from the innermost outward.
MastheadMaker::~MastheadMaker() {
  while (m_inner) {
    Level* outer = m_inner->outer;
    delete m_inner;
    m_inner = outer;
  }
}

MessageReceiver& MastheadMaker::operator()(MastheadHeaderReceiver& headers, LineReceiver& partLines) {
  m_headers = &headers;
  m_partLines = &partLines;
  m_contentType.Reset(MIMEType::cTextPlain);
  headers.Reset();
  return *this;
}

// Runs again for the message inside a signed body. The reset drops the fields of the outer
// wrapper, so the headers that remain are those of the inner, signed message.
void MastheadMaker::Start(std::uint32_t) {
  m_contentType.Reset(MIMEType::cTextPlain);
  if (m_headers) m_headers->Reset();
}

DataReceiver& MastheadMaker::StartField(std::uint32_t position, ConstData name) {
  if (name == ConstData("content-type")) return m_contentTypeParser(m_contentType);
  return m_headers ? m_headers->StartField(position, name) : DataReceiver::ignore();
}

LineReceiver& MastheadMaker::StartBody(std::uint32_t) {
  Level* level = nullptr;
  if (m_contentType.m_type == MIMEType::cMultipartRelated) {
    // A related body counts as a masthead only with the right type parameter. Any other content is
    // refused by exception, which ends the reading.
    if (!EqualIgnoringCase(m_contentType.m_typeParameter.Written(), cMastheadType)) throw NotAMasthead();
    level = new Level(m_partLines ? *m_partLines : LineReceiver::ignore(), m_contentType.m_boundary.Written());
  } else if (m_contentType.m_type == MIMEType::cMultipartSigned) {
    CheckMessageNesting(m_depth);
    // The signed message is fed back into this same object, which then goes through Start,
    // StartField and StartBody again. A signed wrapper around a related body thus makes two
    // levels, and the depth check before each signed level bounds the nesting.
    level = new Level(static_cast<MessageReceiver&>(*this), m_contentType.m_boundary.Written());
  } else {
    throw NotAMasthead();
  }
  level->outer = m_inner;
  m_inner = level;
  ++m_depth;
  return level->splitter;
}

// Closes the innermost level and makes the enclosing one current. An end without an open body is
// ignored.
void MastheadMaker::ReceiveEnd(std::uint32_t) {
  if (!m_inner) return;
  Level* outer = m_inner->outer;
  delete m_inner;
  m_inner = outer;
  --m_depth;
}

// One part being read: its type and content id as its body starts, and the
// readers of a signed part.
struct MastheadPartLocator::Level {
  // The values are copied into the level because the locator's content type and id are shared and
  // a nested part overwrites them before the outer part ends.
  explicit Level(Level* outer) : outer(outer) {}
  std::uint32_t type = MIMEType::cTextPlain;
  std::uint32_t bodyStart = 0;
  bool operatorList = false;
  std::unique_ptr<MastheadMaker::Level> readers;
  Level* outer;
};

MastheadPartLocator::~MastheadPartLocator() {
  while (m_levels) {
    Level* outer = m_levels->outer;
    delete m_levels;
    m_levels = outer;
  }
}

MessageReceiver& MastheadPartLocator::operator()(MastheadPartSet& parts) {
  m_parts = &parts;
  parts = MastheadPartSet();
  return *this;
}

// Opens a level for every part, nested ones included, so each Start must be matched by a
// ReceiveEnd.
void MastheadPartLocator::Start(std::uint32_t) {
  CheckMessageNesting(m_depth);
  m_levels = new Level(m_levels);
  ++m_depth;
  m_contentType.Reset(MIMEType::cTextPlain);
  // A part without its own content id never takes an earlier part's.
  m_contentId.Restart();
}

DataReceiver& MastheadPartLocator::StartField(std::uint32_t, ConstData name) {
  if (name == ConstData("content-type")) return m_contentTypeParser(m_contentType);
  if (name == ConstData("content-id")) {
    m_filler.m_buffer = &m_contentId;
    m_filler.m_filter = &Ascii::lowerCase();
    return m_filler;
  }
  return DataReceiver::ignore();
}

// Needs the level made by Start. A signed part is opened and its inner message fed back into this
// object; other bodies are passed over, since their position is all that is kept.
LineReceiver& MastheadPartLocator::StartBody(std::uint32_t position) {
  Level& level = *m_levels;
  level.type = m_contentType.m_type;
  level.bodyStart = position;
  level.operatorList = m_contentId.Written() == ConstData("operator-list");
  if (level.type == MIMEType::cMultipartSigned) {
    level.readers.reset(new MastheadMaker::Level(static_cast<MessageReceiver&>(*this), m_contentType.m_boundary.Written()));
    return level.readers->splitter;
  }
  return LineReceiver::ignore();
}

// The range is half open: a body starting at 1200 and ending at 1450 has 250 bytes. A signed part
// records nothing itself, as its inner part has already stored its own range. If two parts are of
// the same kind, the later one stays.
void MastheadPartLocator::ReceiveEnd(std::uint32_t position) {
  if (!m_levels) return;
  Level* level = m_levels;
  m_levels = level->outer;
  --m_depth;
  MastheadPartRange range;
  range.first = level->bodyStart;
  range.end = position;
  if (m_parts) {
    if (level->type == MIMEType::cTextPlain) {
      (level->operatorList ? m_parts->operatorList : m_parts->description) = range;
    } else if (level->type == MIMEType::cImageXBmp) {
      m_parts->image = range;
    }
  }
  delete level;
}

// The chain is built from the last reader to the first, as each needs the one it feeds.
// Authorization has to follow the reading because the policy looks at the headers. By then the
// headers and parts are already filled, so a caller must not use them if this throws.
void ReadMasthead(const FileLocation& location, MastheadHeaderReceiver& headers, MessageReceiver& parts, SignatureSet& set,
                  const SignatureAcceptancePolicy& policy) {
  MessageMaker partMaker(parts);
  MastheadMaker masthead;
  MessageMaker content(masthead(headers, partMaker));
  SignedMessageMaker signedMessage;
  ReadFile(location, signedMessage(content, set), 0);
  set.AuthorizeSigners(policy);
  set.ThrowAuthorizationError();
}

// The first authorized chain whose registrar name has a known prefix decides; chains without a
// registrar or with another name are skipped. The types 1, 2 and 4 are separate bits. On false,
// type keeps its old value.
bool GetMastheadType(const SignatureSet& signers, MastheadType& type) {
  auto chains = signers.AuthorizedChains();
  for (std::size_t i = 0; i < chains.Count(); ++i) {
    X509* registrar = RegistrarCertificate(chains[i].Get());
    if (!registrar) continue;
    ConstData name = FirstCommonName(registrar);
    if (name.StartsWith(CorvaneSiteRegistrarName())) {
      type = 1;
    } else if (name.StartsWith(DivadeVovoRegistrarName())) {
      type = 2;
    } else if (name.StartsWith(EvalDivadeVovoRegistrarName())) {
      type = 4;
    } else {
      continue;
    }
    return true;
  }
  return false;
}

// Descriptive texts go through URLToStringy, while the URLs and action lock values are taken as
// they come. The omitted sites, part ranges and m_loaded are not touched; Load handles them.
void Masthead::Set(ConstData organizationCommonName, ConstData organization, ConstData sender, ConstData subject,
                   ConstData webPage, ConstData bulletinBoard, ConstData siteLocation, ConstData gatherURL,
                   ConstData siteName, TimeInterval updatePeriod, ConstData codicil, ConstData date,
                   ConstData absoluteDirectory, VersionComparison versionComparison, bool relevant,
                   ConstData actionLockController, ConstData actionLockInitial, MastheadType type, ConstData reportURL,
                   ConstData mirrorGatherURL, ConstData mirrorDownloadURL, ConstData registrationURL) {
  m_organizationCommonName = URLToStringy(organizationCommonName);
  m_organization = URLToStringy(organization);
  m_sender = URLToStringy(sender);
  m_subject = URLToStringy(subject);
  m_webPage = URLToStringy(webPage);
  m_bulletinBoard = URLToStringy(bulletinBoard);
  m_siteLocation = siteLocation;
  m_gatherURL = gatherURL;
  m_siteName = URLToStringy(siteName);
  m_updatePeriod = updatePeriod;
  m_codicil = URLToStringy(codicil);
  m_date = URLToStringy(date);
  m_absoluteDirectory = absoluteDirectory.Length() ? URL(absoluteDirectory) : URL();
  m_versionComparison = versionComparison;
  m_relevant = relevant;
  m_actionLockController = Stringy(actionLockController);
  m_actionLockInitial = Stringy(actionLockInitial);
  m_type = type;
  m_reportURL = reportURL;
  m_mirrorGatherURL = mirrorGatherURL;
  m_mirrorDownloadURL = mirrorDownloadURL;
  m_registrationURL = registrationURL;
}

void Masthead::AddActionLockOmitSite(const Stringy& site) { m_omitSites.Allocate(site); }
void Masthead::AddCertRetiredURL(const URL& url) { m_retiredURLs.Allocate(url.TextWithFragment()); }
void Masthead::AddSigner(const char* signer) { m_signers.Allocate(signer); }
void Masthead::SetURL(const URL& url) { m_gatherURL = url.TextWithFragment(); }

void Masthead::Reset() {
  for (Stringy* text : {&m_organization, &m_sender, &m_webPage, &m_bulletinBoard, &m_siteName, &m_codicil, &m_date,
                        &m_actionLockController, &m_actionLockInitial}) {
    *text = Stringy();
  }
  for (URL* url : {&m_siteLocation, &m_gatherURL, &m_absoluteDirectory, &m_reportURL, &m_mirrorGatherURL,
                   &m_mirrorDownloadURL, &m_registrationURL}) {
    *url = URL();
  }
  m_updatePeriod = TimeInterval(86400LL * 1000000);
  m_versionComparison = 0;
  m_type = 0;
  m_relevant = true;
  // With the flag off, ReadDescription, OperatorListText and DecodeImage refuse the stored part
  // ranges until another Load succeeds.
  m_loaded = false;
  m_retiredURLs.Release(m_retiredURLs.Length());
  m_omitSites.Release(m_omitSites.Length());
  m_signers.Release(m_signers.Length());
}

// Reads from file but resolves URLs against location, so the two may differ. The flag is cleared
// first and set on the last line, so a throw anywhere between leaves the masthead unloaded even
// though some fields may already hold new values.
void Masthead::Load(const FileLocation& location, const FileLocation& file, GuardReceiverBase& guard) {
  m_loaded = false;
  MastheadHeaderSet headers;
  MastheadHeaderSetMaker maker(guard);
  MastheadSignaturePolicy policy;
  SignatureSet signers;
  MastheadPartLocator locator;
  ReadMasthead(file, maker(headers, 2), locator(m_parts), signers,
               policy(headers, cContentMasthead | cActionMasthead | cEvaluationActionMasthead));
  MastheadType type = 0;
  if (!::GetMastheadType(signers, type)) throw InvalidMastheadError();
  // Relevance is tested after the reading, when the guard has seen its fields. An irrelevant
  // masthead still loads; the result is just stored.
  bool relevant = maker.TestRelevance();
  Set(headers.m_organizationCommonName.Written(), headers.m_organization.Written(), headers.m_sender.Written(),
      headers.m_subject.Written(), headers.m_webPage.Written(), headers.m_bulletinBoard.Written(),
      headers.m_siteLocation.Written(), headers.m_gatherURL.Written(), headers.m_siteName.Written(),
      headers.m_updatePeriod, headers.m_codicil.Written(), headers.m_date.Written(),
      headers.m_absoluteDirectory.Written(), headers.m_versionComparison, relevant,
      headers.m_actionLockController.Written(), headers.m_actionLockInitial.Written(), type,
      headers.m_reportURL.Written(), headers.m_mirrorGatherURL.Written(), headers.m_mirrorDownloadURL.Written(),
      headers.m_registrationURL.Written());
  // Emptied before adding, so loading twice into the same object doesn't pile up the sites of both
  // mastheads.
  m_omitSites.Release(m_omitSites.Length());
  for (std::uint32_t i = 0, n = headers.GetOmitCount(); i < n; ++i) AddActionLockOmitSite(headers.GetOmit(i));
  // The URL check comes before the masthead counts as loaded, so a refused
  // masthead is never authorized.
  const URL* chosen = m_gatherURL.TextWithFragment().Length()     ? &m_gatherURL
                      : m_siteLocation.TextWithFragment().Length() ? &m_siteLocation
                                                                   : nullptr;
  if (!chosen) throw InvalidMastheadError();
  URL resolved(*chosen);
  try {
    // Combines the URL with the file URL of location. A result that still names a local file is
    // refused, as is a URL that can't be combined.
    resolved += MakeFileURL(location);
  } catch (...) {
    throw InvalidMastheadError();
  }
  if (IsLocalFile(resolved)) throw InvalidMastheadError();
  m_loaded = true;
}

// Reads in chunks of up to 2048 bytes: a range from 100 to 5000 takes 2048, 2048 and 804. The
// range holds byte positions in the file that was loaded, so the same content must be passed
// again. An empty or reversed range gives empty text, and the subtraction can't wrap because at
// stays below the end.
Stringy Masthead::ReadRange(const FileLocation& file, const MastheadPartRange& range) const {
  if (range.end <= range.first) return Stringy();
  FileReadingPath path(file);
  FileReader reader(path, range.first);
  Stringy text;
  char chunk[2048];
  for (std::uint32_t at = range.first; at < range.end;) {
    std::uint32_t n = range.end - at < sizeof chunk ? range.end - at : static_cast<std::uint32_t>(sizeof chunk);
    reader >> Data(chunk, n);
    text += ConstData(chunk, n);
    at += n;
  }
  return text;
}

Stringy Masthead::ReadDescription(const FileLocation& file) const {
  if (!m_loaded || m_parts.description.Empty()) return Stringy();
  return ReadRange(file, m_parts.description);
}

// On false, text is left as it was.
bool Masthead::OperatorListText(const FileLocation& file, Stringy& text) const {
  if (!m_loaded || m_parts.operatorList.Empty()) return false;
  text = ReadRange(file, m_parts.operatorList);
  return true;
}

// False covers both a masthead without an operator list and a list that the set didn't accept.
bool Masthead::OperatorSet(const FileLocation& file, MastheadOperatorSet& set) const {
  Stringy text;
  if (!OperatorListText(file, text)) return false;
  return set.LoadMastheadOperatorSet(text.Text(), text.GetLength(), true);
}

// The first test comes before the target is touched, so a masthead without an image leaves an
// existing file in place.
bool Masthead::DecodeImage(const FileLocation& file, const FileLocation& target, FileType type) const {
  if (!m_loaded || m_parts.image.Empty()) return false;
  // Any old target is removed first, because the path below is opened as a new file.
  FileUtilities::ForceNonexistence(target);
  FileWritingPath out(target, FileWritingPath::OpenNewFile(), type);
  FileWriter bytes(out, 0);
  FileDataReceiver writer(bytes);
  Base64DecodingDataMaker decoder(writer);
  // Only the lines of the image part are read; they pass through the Base64 decoder and on to the
  // file writer, so the image is never held whole in memory here.
  ReadFile(file, static_cast<LineReceiver&>(decoder), m_parts.image.first, m_parts.image.end);
  return true;
}
