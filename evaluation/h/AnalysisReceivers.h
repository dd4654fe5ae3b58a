// The readers of the content messages that fill the property lists.
//
// AnalysisReceiver reads an analysis message of an action site: each
// property-reference part adds a property to the global list (or marks the
// one with that answer id), and with detect-activation set an activation
// message (a multipart/related body of type
// "application/x-klonda-tovicant-analysis" whose header names the analysis
// by remedon-context and site-context) ends the reading with
// FoundNewStyleAnalysis. AnalysisTemplateRemedonReceiver reads an analysis
// message and hands the body of its analysis-template part, as a message of
// its own, to an AnalysisTemplateReceiver, which records every property part
// (id, period, statistics flag, the byte range of its relevance body) in a
// list. PropertyOverrideReceiver reads an override file (".qor") and hands
// every override to a PropertyOverrideResult.
//
// All four are MessagePartReceivers for a LineMaker -> MessageMaker ->
// MessagePartMaker chain; they descend into multipart/digest, related and
// signed bodies, and parts of a digest default to message/rfc822. Field
// values are held in fixed buffers (1024 bytes of site-context, 32 of
// x-keep-statistics, the rest cut), so a hostile message costs no memory
// beyond the objects. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "BufferFiller.h"
#include "ContentTypeReceiver.h"
#include "DigestSplitterFactory.h"
#include "Exceptions.h"
#include "Instant.h"
#include "IntegerMaker.h"
#include "MessageMaker.h"
#include "MessagePartMaker.h"
#include "StringReceiver.h"
#include "StructuredFieldMaker.h"

class AnalysisPropertyList;
class MessageLocation;

// The normal way out of an activation message.
DECLARE_EXCEPTION(FoundNewStyleAnalysis, DebuggableException);

// What the four receivers share: the content-type reader, the splitter
// factory and the rules of descent.
class PropertyPartReceiver : public MessagePartReceiver {
public:
  PropertyPartReceiver();
  PropertyPartReceiver(const PropertyPartReceiver&) = delete;
  PropertyPartReceiver& operator=(const PropertyPartReceiver&) = delete;

  bool RecurseStartBody(std::uint32_t position, MIMEType& type) override;
  MessageSplitterFactory& SplitterFactory(MIMEType&) override { return m_splitters; }

protected:
  DataReceiver& ContentType() { return m_fieldMaker(m_contentType); }

  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  DigestSplitterFactory m_splitters;
};

// A decimal field: present when at least one digit came, nothing else but
// blanks and TABs, and no overflow.
struct NumberField {
  void Restart() { maker.Start(); }
  bool Present() const { return maker.m_sawDigit && !maker.m_failed; }
  std::uint32_t Value() const { return maker.m_value; }
  DataReceiver& Receiver() { return maker(); }
  IntegerMaker maker;
};

// A text field kept up to N bytes.
template <std::size_t N>
struct TextField {
  void Restart() { buffer.Restart(); }
  ConstData Text() const { return buffer.Written(); }
  bool Empty() const { return buffer.UsedLength() == 0; }
  DataReceiver& Receiver() {
    filler.m_buffer = &buffer;
    filler.m_filter = &DataFilter::copy();
    return filler;
  }
  BufferOfSize<N> buffer;
  BufferFiller filler;
};

// "true" ignoring case.
bool IsTrueText(ConstData text);

class AnalysisReceiver : public PropertyPartReceiver {
public:
  AnalysisReceiver(AnalysisPropertyList& list, bool detectActivation);

  ConstData GetSiteContext() const { return m_siteContext.Text(); }
  unsigned long GetRemedonID() const { return m_remedonContext.Value(); }

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  bool RecurseStartBody(std::uint32_t position, MIMEType& type) override;

private:
  AnalysisPropertyList& m_list;
  bool m_detectActivation;
  NumberField m_remedonContext;
  NumberField m_propertyId;
  NumberField m_resultId;
  TextField<1024> m_siteContext;
  TextField<32> m_keepStatistics;
};

class PropertyOverrideResult {
public:
  virtual ~PropertyOverrideResult() = default;
  virtual void SetPropertyOverrideResult(unsigned long remedonID, unsigned long propertyID, const ConstData& siteURL,
                                         bool hasPeriod, const TimeInterval& period, bool hasKeepStatistics,
                                         bool keepStatistics) = 0;
};

class PropertyOverrideReceiver : public PropertyPartReceiver {
public:
  explicit PropertyOverrideReceiver(PropertyOverrideResult& result);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;

private:
  PropertyOverrideResult& m_result;
  NumberField m_remedonContext;
  NumberField m_propertyId;
  std::string m_periodText;
  StringReceiver m_period;
  TextField<1024> m_siteContext;
  TextField<32> m_keepStatistics;
};

class AnalysisTemplateReceiver : public PropertyPartReceiver {
public:
  AnalysisTemplateReceiver(AnalysisPropertyList& list, const MessageLocation& message, bool isNew);

  void Reset();
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  AnalysisPropertyList& m_list;
  const MessageLocation& m_message;
  bool m_isNew;
  bool m_propertyPending = false;
  std::uint32_t m_bodyStart = 0;
  std::string m_propertyIdText;
  std::string m_periodText;
  StringReceiver m_propertyId;
  StringReceiver m_period;
  TextField<32> m_keepStatistics;
};

class AnalysisTemplateRemedonReceiver : public PropertyPartReceiver {
public:
  AnalysisTemplateRemedonReceiver(const MessageLocation& message, AnalysisTemplateReceiver& receiver);

  // Reads the message from its content file; every failure ends the reading
  // and keeps what was recorded so far.
  void Parse();

  void Reset();
  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t) override {}

private:
  const MessageLocation& m_message;
  MessagePartMaker m_innerParts;
  MessageMaker m_innerMessage;
};

// Feeds the byte range [first, last) of the open file, in 1024-byte pieces,
// through a line maker whose positions count from first into the lines.
class FileReadingPath;
void FeedRange(const FileReadingPath& path, std::uint32_t first, std::uint32_t last, LineReceiver& lines);
// The same for a message's byte range in its content file, opened through
// the open-file cache and closed again on every path out.
void ReadMessageRange(const MessageLocation& message, LineReceiver& lines);
