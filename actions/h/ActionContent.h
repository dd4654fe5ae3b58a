// ActionContent and ActionContentFiller: where the text and the action
// parts of one content message lie, from its MIME structure.
//
// The filler walks the message's bytes in its content file (in its
// constructor) and reports each entity's body start and end to the
// ActionContent, which fixes the message's shape at the first body (text,
// analysis, multipart/mixed or multipart/related; anything else is a
// MessageFormatError) and sorts every ended entity into the text or the
// action parts. Positions are byte offsets from the start of the message.
// A new-style analysis or an analysis template ends the walk early with its
// flag set. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "Buffer.h"
#include "BufferFiller.h"
#include "DigestReceiver.h"
#include "Exceptions.h"
#include "MIMEType.h"
#include "Stringy.h"

class MessageFile;

DECLARE_EXCEPTION(MessageFormatError, FormatError);
DECLARE_SIGNAL(FoundNewStyleAnalysisItem);
DECLARE_SIGNAL(FoundAnalysisTemplateItem);

// The MIME type code that stands for "not known yet".
constexpr MIMEType::Type cUnsetMIMEType = MIMEType::cUnknown;

struct ActionContentItem {
  bool started = true;
  bool haveBody = false;
  bool ended = false;
  std::uint32_t depth = 0;
  MIMEType::Type type = cUnsetMIMEType;
  std::uint32_t start = 0;
  std::uint32_t bodyStart = 0;
  std::uint32_t end = 0;
  Stringy title;
  Stringy contentId;
};

class ActionContent {
public:
  ActionContent() = default;

  void StartBody(MIMEType::Type type);
  void ReceiveEnd(const ActionContentItem& item);

  std::vector<ActionContentItem> m_actionParts;
  MIMEType::Type m_shape = cUnsetMIMEType;
  bool m_haveText = false;
  bool m_firstBody = true;
  std::uint32_t m_textStart = 0;
  std::uint32_t m_textEnd = 0;
  Stringy m_textTitle;

private:
  void TakeText(const ActionContentItem& item);
};

class ActionContentFiller : public DigestReceiver {
public:
  // Walks the bytes [start, end) of the file; MessageFormatError and file
  // errors pass to the caller.
  ActionContentFiller(ActionContent& content, MessageFile& file, std::uint32_t start, std::uint32_t end);
  // The same over bytes in memory (the fuzz target's and the tests' form).
  ActionContentFiller(ActionContent& content, ConstData message);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  ConstData SiteContext() const { return m_siteContext.Written(); }
  ConstData RemedonContext() const { return m_remedonContext.Written(); }

  std::vector<ActionContentItem> actionContentItem;
  ActionContent* m_content;
  BufferOfSize<256> m_subject;
  BufferOfSize<256> m_contentId;
  BufferOfSize<1024> m_siteContext;
  BufferOfSize<40> m_remedonContext;
  bool m_newStyleAnalysis = false;
  bool m_analysisTemplate = false;

private:
  DataReceiver& Capture(Buffer& target);
  // Runs the walk; the two signals end it with their flag.
  template <typename Feed>
  void Walk(Feed feed);

  BufferFiller m_capture;
};
