/*
 * Reads analysis properties, overrides and property templates from the headers of MIME parts,
 * acting as callbacks of a message parser. For a part, Start clears what the previous part left,
 * StartField hands back the receiver that stores a header's value, and StartBody judges the
 * collected headers and passes a complete record to the list or result object. Templates are
 * recorded one step later, in ReceiveEnd, because their record includes the byte range of the
 * body. AnalysisTemplateRemedonReceiver runs a second parser inside an outer body, with
 * ReadMessageRange and FeedRange supplying the bytes.
 */
#include "AnalysisReceivers.h"

#include "Ascii.h"
#include "FileHandle.h"
#include "FileReader.h"
#include "IntervalText.h"
#include "LineMaker.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "Numeral.h"
#include "AnalysisProperty.h"
#include "Site.h"
#include "TokenTable.h"

namespace {

// kNone fills the closing row of each table. No switch names it, so it falls to the default
// branch, which discards the field.
enum Field : int {
  kNone,
  kContentType,
  kRemedonContext,
  kSiteContext,
  kPropertyId,
  kResultId,
  kKeepStatistics,
  kPeriod,
};

// The fields each receiver reads, in byte order.
const TokenTableAssociation<int> kAnalysisRows[] = {{"content-type", kContentType},
                                                    {"remedon-context", kRemedonContext},
                                                    {"site-context", kSiteContext},
                                                    {"x-keep-statistics", kKeepStatistics},
                                                    {"x-property-id", kPropertyId},
                                                    {"x-result-id", kResultId},
                                                    {nullptr, kNone}};
// An override is keyed by remedon, property and site, so it reads no result number. It takes an
// evaluation period instead.
const TokenTableAssociation<int> kOverrideRows[] = {{"content-type", kContentType},
                                                    {"remedon-context", kRemedonContext},
                                                    {"site-context", kSiteContext},
                                                    {"x-keep-statistics", kKeepStatistics},
                                                    {"x-property-id", kPropertyId},
                                                    {"x-relevance-evaluation-period", kPeriod},
                                                    {nullptr, kNone}};
// Neither site nor remedon is read from a template's headers: ReceiveEnd takes the site and
// message number from the message location.
const TokenTableAssociation<int> kTemplateRows[] = {{"content-type", kContentType},
                                                    {"x-keep-statistics", kKeepStatistics},
                                                    {"x-property-id", kPropertyId},
                                                    {"x-relevance-evaluation-period", kPeriod},
                                                    {nullptr, kNone}};
const TokenTable<int> kAnalysisFields(kAnalysisRows);
const TokenTable<int> kOverrideFields(kOverrideRows);
const TokenTable<int> kTemplateFields(kTemplateRows);

ConstData Bytes(const std::string& text) { return ConstData(text.data(), text.size()); }

// Aims the receiver at the string that is to take the value and returns it, so that StartField can
// do both in one expression. The target has to stay alive until the field has been read.
DataReceiver& Collect(StringReceiver& receiver, std::string& target) {
  receiver.m_target = &target;
  return receiver;
}

}  // namespace

// Letter case doesn't matter. Other text, an empty one included, counts as false.
bool IsTrueText(ConstData text) { return Ascii::EqualIgnoringCase(text, ConstData("true")); }

// The line maker starts at 0, not at first, so receivers see positions relative to the range.
// AnalysisTemplateReceiver::ReceiveEnd adds the message's start back for that reason.
void FeedRange(const FileReadingPath& path, std::uint32_t first, std::uint32_t last, LineReceiver& lines) {
  LineMaker maker(lines);
  maker.Start(0);
  char buffer[1024];
  // An empty or reversed range reads nothing from the file, but the maker still gets its start and
  // end calls.
  if (last > first) {
    for (FileReadingLoop loop(Data(buffer, sizeof buffer), path, first, last); loop.Unfinished(); ++loop) {
      maker.Receive(loop.Chunk());
    }
  }
  maker.ReceiveEnd();
}

// Keeps Open and Close paired: an exception from reading or from a receiver closes the file before
// it travels on. Open stands outside the try, so a failed open is not followed by a Close.
void ReadMessageRange(const MessageLocation& message, LineReceiver& lines) {
  MessageFile& file = message.GetMessageFile();
  file.Open();
  try {
    const Range<std::uint32_t> range = message.GetRange();
    FeedRange(file.Path(), range.first, range.last, lines);
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
}

PropertyPartReceiver::PropertyPartReceiver() = default;

// True for these three multipart types and false for others. AnalysisReceiver runs its activation
// check first and then falls back on this answer.
bool PropertyPartReceiver::RecurseStartBody(std::uint32_t, MIMEType& type) {
  return type == MIMEType::cMultipartDigest || type == MIMEType::cMultipartRelated ||
         type == MIMEType::cMultipartSigned;
}

// ------------------------------------------------------------ AnalysisReceiver

AnalysisReceiver::AnalysisReceiver(AnalysisPropertyList& list, bool detectActivation)
    : m_list(list), m_detectActivation(detectActivation) {}

// StartBody judges by which headers are present, so leftovers would complete a part that lacks
// them. A part without a content type counts as plain text and adds no property.
// m_detectActivation is left alone because it covers the whole parse, not one part.
void AnalysisReceiver::Start(std::uint32_t) {
  m_contentType.Reset(MIMEType::cTextPlain);
  m_remedonContext.Restart();
  m_propertyId.Restart();
  m_resultId.Restart();
  m_siteContext.Restart();
  m_keepStatistics.Restart();
}

DataReceiver& AnalysisReceiver::StartField(std::uint32_t, ConstData name) {
  switch (kAnalysisFields[name]) {
    case kContentType: return ContentType();
    case kRemedonContext: return m_remedonContext.Receiver();
    case kPropertyId: return m_propertyId.Receiver();
    case kResultId: return m_resultId.Receiver();
    case kSiteContext: return m_siteContext.Receiver();
    case kKeepStatistics: return m_keepStatistics.Receiver();
    default: return DataReceiver::ignore();
  }
}

// The check is spent on the first call whatever its outcome, so a nested multipart can't trigger
// it later. A match is reported by exception, which abandons the parse, so code that asks for
// detection has to catch FoundNewStyleAnalysis.
bool AnalysisReceiver::RecurseStartBody(std::uint32_t position, MIMEType& type) {
  if (m_detectActivation) {
    m_detectActivation = false;
    if (type == MIMEType::cMultipartRelated &&
        Ascii::EqualIgnoringCase(m_contentType.m_typeParameter.Written(),
                                 ConstData("application/x-klonda-tovicant-analysis")) &&
        m_remedonContext.Present() && !m_siteContext.Empty()) {
      throw FoundNewStyleAnalysis();
    }
  }
  return PropertyPartReceiver::RecurseStartBody(position, type);
}

LineReceiver& AnalysisReceiver::StartBody(std::uint32_t) {
  if (m_remedonContext.Present() && m_resultId.Present() && m_propertyId.Present() && !m_siteContext.Empty() &&
      m_contentType.m_type == MIMEType::cApplicationXKlondaTovicantPropertyReference && m_resultId.Value() != 0) {
    // The first part to name a result number supplies its data; a later part with the same number
    // adds nothing.
    if (!m_list.ExistsProperty(m_resultId.Value(), true)) {
      m_list.AddAnalysisProperty(m_resultId.Value(), m_siteContext.Text(), m_remedonContext.Value(),
                                 m_propertyId.Value(), IsTrueText(m_keepStatistics.Text()));
    }
  }
  return LineReceiver::ignore();
}

// ---------------------------------------------------- PropertyOverrideReceiver

PropertyOverrideReceiver::PropertyOverrideReceiver(PropertyOverrideResult& result) : m_result(result) {}

void PropertyOverrideReceiver::Start(std::uint32_t) {
  m_contentType.Reset(MIMEType::cTextPlain);
  m_remedonContext.Restart();
  m_propertyId.Restart();
  // Without this, a part that has no period header would inherit the period of the part before it.
  m_periodText.clear();
  m_siteContext.Restart();
  m_keepStatistics.Restart();
}

DataReceiver& PropertyOverrideReceiver::StartField(std::uint32_t, ConstData name) {
  switch (kOverrideFields[name]) {
    case kContentType: return ContentType();
    case kRemedonContext: return m_remedonContext.Receiver();
    case kPropertyId: return m_propertyId.Receiver();
    case kPeriod: return Collect(m_period, m_periodText);
    case kSiteContext: return m_siteContext.Receiver();
    case kKeepStatistics: return m_keepStatistics.Receiver();
    default: return DataReceiver::ignore();
  }
}

LineReceiver& PropertyOverrideReceiver::StartBody(std::uint32_t) {
  if (!m_remedonContext.Present() || !m_propertyId.Present() || m_siteContext.Empty() ||
      m_contentType.m_type != MIMEType::cApplicationXKlondaTovicantPropertyOverride) {
    return LineReceiver::ignore();
  }
  // A period that can't be read throws and drops the whole override, even one with a usable
  // keep-statistics value. The exception stops here, so the parts that follow are still read.
  try {
    // The two flags travel with the values because zero and false are also real settings. A header
    // of "false" gives hasKeepStatistics true and keepStatistics false, whereas an absent header
    // gives false for both.
    const bool hasPeriod = !m_periodText.empty();
    const TimeInterval period = hasPeriod ? TextToInterval(Bytes(m_periodText)) : TimeInterval(0);
    const bool hasKeepStatistics = !m_keepStatistics.Empty();
    const bool keepStatistics = IsTrueText(m_keepStatistics.Text());
    if (hasPeriod || hasKeepStatistics) {
      m_result.SetPropertyOverrideResult(m_remedonContext.Value(), m_propertyId.Value(), m_siteContext.Text(),
                                         hasPeriod, period, hasKeepStatistics, keepStatistics);
    }
  } catch (...) {
  }
  return LineReceiver::ignore();
}

// ---------------------------------------------------- AnalysisTemplateReceiver

AnalysisTemplateReceiver::AnalysisTemplateReceiver(AnalysisPropertyList& list, const MessageLocation& message,
                                                   bool isNew)
    : m_list(list), m_message(message), m_isNew(isNew) {}

void AnalysisTemplateReceiver::Reset() {
  m_contentType.Reset(MIMEType::cTextPlain);
  m_propertyIdText.clear();
  m_periodText.clear();
  m_keepStatistics.Restart();
}

void AnalysisTemplateReceiver::Start(std::uint32_t) { Reset(); }

DataReceiver& AnalysisTemplateReceiver::StartField(std::uint32_t, ConstData name) {
  // Headers of a further part cancel a pending property, so that ReceiveEnd can't pair them with
  // the earlier body's start.
  m_propertyPending = false;
  switch (kTemplateFields[name]) {
    case kContentType: return ContentType();
    case kPropertyId: return Collect(m_propertyId, m_propertyIdText);
    case kPeriod: return Collect(m_period, m_periodText);
    case kKeepStatistics: return m_keepStatistics.Receiver();
    default: return DataReceiver::ignore();
  }
}

LineReceiver& AnalysisTemplateReceiver::StartBody(std::uint32_t position) {
  m_propertyPending = m_contentType.m_type == MIMEType::cApplicationXKlondaTovicantProperty;
  // The body's end isn't known yet, so just its start is kept and the recording is left to
  // ReceiveEnd.
  if (m_propertyPending) m_bodyStart = position;
  return LineReceiver::ignore();
}

void AnalysisTemplateReceiver::ReceiveEnd(std::uint32_t position) {
  if (!m_propertyPending) return;
  // Cleared before the work, so a further end call can't record the same property again.
  m_propertyPending = false;
  std::uint32_t propertyId = 0;
  if (!ConstDataToUint32(Bytes(m_propertyIdText), propertyId)) return;
  TimeInterval period(0);
  // Unlike in PropertyOverrideReceiver, an unreadable period doesn't lose the record: it becomes
  // zero, the same as a missing one.
  if (!m_periodText.empty()) {
    try {
      period = TextToInterval(Bytes(m_periodText));
    } catch (...) {
      period = TimeInterval(0);
    }
  }
  // Converts message positions to file positions. For a message at 5000 with its body from 120 to
  // 300, the range is 5120 to 5300.
  const unsigned long start = m_message.GetRange().first;
  const Range<unsigned long> body{start + m_bodyStart, start + position};
  const Site* site = m_message.GetSite();
  const Stringy url = site ? site->SiteLocatorDecoded() : Stringy();
  const bool keepStatistics = IsTrueText(m_keepStatistics.Text());
  const Instant fileTime = m_message.GetMessageFile().RecordedTime();
  m_list.SetMatchingPropertyItems(m_isNew, url.Text(), m_message.GetMessageId(), propertyId, keepStatistics, period,
                                  body, fileTime);
}

// --------------------------------------------- AnalysisTemplateRemedonReceiver

AnalysisTemplateRemedonReceiver::AnalysisTemplateRemedonReceiver(const MessageLocation& message,
                                                                 AnalysisTemplateReceiver& receiver)
    : m_message(message), m_innerParts(receiver), m_innerMessage(m_innerParts) {}

void AnalysisTemplateRemedonReceiver::Reset() { m_contentType.Reset(MIMEType::cTextPlain); }

void AnalysisTemplateRemedonReceiver::Start(std::uint32_t) { Reset(); }

DataReceiver& AnalysisTemplateRemedonReceiver::StartField(std::uint32_t, ConstData name) {
  if (Ascii::EqualIgnoringCase(name, ConstData("content-type"))) return ContentType();
  return DataReceiver::ignore();
}

// Returning m_innerMessage sends the body's lines through the inner parser, whose parts go to the
// AnalysisTemplateReceiver given to the constructor.
LineReceiver& AnalysisTemplateRemedonReceiver::StartBody(std::uint32_t) {
  if (m_contentType.m_type == MIMEType::cApplicationXKlondaAnalysisTemplate) return m_innerMessage;
  return LineReceiver::ignore();
}

// Lines pass from the message maker to the part maker to this object. A failure ends the parse
// quietly, and properties recorded before it stay in the list.
void AnalysisTemplateRemedonReceiver::Parse() {
  try {
    MessagePartMaker parts(*this);
    MessageMaker message(parts);
    ReadMessageRange(m_message, message);
  } catch (...) {
  }
}
