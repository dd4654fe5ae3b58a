/*
 * Parses an action message in one pass and sorts its MIME parts into one text part and a list of
 * action parts. The filler pushes an item on a stack when a part starts, completes it when the
 * part's body starts and pops it when the part ends. The finished item goes to the ActionContent,
 * which places it by the type of the first body it was told of. Two kinds of analysis message
 * break off the parse through an exception, which Walk turns into a flag and a reset.
 */
#include "ActionContent.h"

#include <cstring>

#include "FileReader.h"
#include "MessageFile.h"

namespace {

bool IsText(MIMEType::Type type) { return type == MIMEType::cTextPlain || type == MIMEType::cTextHtml; }

bool IsScript(MIMEType::Type type) {
  return type == MIMEType::cApplicationXRemedonWindowsFindfile || type == MIMEType::cApplicationXRemedonWindowsShell ||
         type == MIMEType::cApplicationXRemedonWindowsEdit || type == MIMEType::cApplicationXRemedonWindowsRegistry ||
         type == MIMEType::cApplicationXRemedonWindowsScript;
}

bool Is(ConstData name, const char* text) {
  const std::size_t length = std::strlen(text);
  return name.Length() == length && std::memcmp(name.m_start, text, length) == 0;
}

Stringy Text(ConstData data) { return data.Length() ? Stringy(data) : Stringy(); }

// Narrows the view and copies nothing. Blank or empty input gives an empty range, because both
// loops stop where the two ends meet.
ConstData TrimBlanks(ConstData data) {
  while (data.m_start < data.m_end && (*data.m_start == ' ' || *data.m_start == '\t')) ++data.m_start;
  while (data.m_end > data.m_start && (data.m_end[-1] == ' ' || data.m_end[-1] == '\t')) --data.m_end;
  return data;
}

constexpr char cAnalysisTypeParameter[] = "application/x-klonda-tovicant-analysis";

}  // namespace

// The first body alone decides the shape; later calls return at once, so the types of nested parts
// are judged in ReceiveEnd instead.
void ActionContent::StartBody(MIMEType::Type type) {
  if (!m_firstBody) return;
  m_firstBody = false;
  if (IsText(type) || type == MIMEType::cApplicationXKlondaTovicantAnalysis || type == MIMEType::cMultipartMixed ||
      type == MIMEType::cMultipartRelated) {
    m_shape = type;
    return;
  }
  throw MessageFormatError();
}

void ActionContent::TakeText(const ActionContentItem& item) {
  m_textStart = item.bodyStart;
  m_textEnd = item.end;
  m_textTitle = item.title;
}

void ActionContent::ReceiveEnd(const ActionContentItem& item) {
  if (IsText(m_shape) || m_shape == MIMEType::cApplicationXKlondaTovicantAnalysis) {
    TakeText(item);
  } else if (m_shape == MIMEType::cMultipartMixed) {
    // In a multipart/mixed message the order decides: the first part to end is the text, whatever
    // its type, and later ones are action parts.
    if (!m_haveText) {
      TakeText(item);
      m_haveText = true;
    } else {
      m_actionParts.push_back(item);
    }
  } else if (m_shape == MIMEType::cMultipartRelated) {
    if (IsText(item.type)) {
      // A later text part replaces an earlier one here.
      TakeText(item);
    } else if (IsScript(item.type) || item.type == MIMEType::cApplicationXKlondaTovicantAction) {
      m_actionParts.push_back(item);
    } else if (item.type != MIMEType::cMultipartRelated || item.depth != 1) {
      throw MessageFormatError();
    }
  } else {
    throw MessageFormatError();
  }
}

// Both constructors feed their bytes through here, so the two analysis exceptions are handled
// alike. Others, such as MessageFormatError, pass on to the caller.
template <typename Feed>
void ActionContentFiller::Walk(Feed feed) {
  AdviceMaker maker(*this);
  try {
    maker.StartFile();
    feed(maker);
    maker.EndFile();
  } catch (const FoundNewStyleAnalysisItem&) {
    m_newStyleAnalysis = true;
    Reset();
  } catch (const FoundAnalysisTemplateItem&) {
    m_analysisTemplate = true;
    Reset();
  }
}

ActionContentFiller::ActionContentFiller(ActionContent& content, MessageFile& file, std::uint32_t start,
                                         std::uint32_t end)
    : m_content(&content) {
  file.Open();
  try {
    Walk([&](AdviceMaker& maker) {
      char block[1024];
      // An empty or reversed range reads nothing, yet the maker still sees the start and end of a
      // file.
      if (start < end) {
        for (FileReadingLoop loop(Data(block, sizeof block), file.Path(), start, end); loop.Unfinished(); ++loop)
          maker.Receive(loop.Chunk());
      }
    });
  } catch (...) {
    // The file is closed on this path too before the exception goes on.
    file.Close();
    throw;
  }
  file.Close();
}

ActionContentFiller::ActionContentFiller(ActionContent& content, ConstData message) : m_content(&content) {
  Walk([&](AdviceMaker& maker) { maker.Receive(message); });
}

void ActionContentFiller::Start(std::uint32_t position) {
  DigestReceiver::Start(position);
  ActionContentItem item;
  item.start = item.bodyStart = item.end = position;
  actionContentItem.push_back(item);
}

// One receiver serves all captured fields, so a new target replaces the last one and just one
// field can be open at a time.
DataReceiver& ActionContentFiller::Capture(Buffer& target) {
  m_capture.m_buffer = &target;
  m_capture.m_filter = &DataFilter::copy();
  return m_capture;
}

DataReceiver& ActionContentFiller::StartField(std::uint32_t, ConstData name) {
  if (Is(name, "content-type")) return ContentTypeParser();
  if (Is(name, "subject")) return Capture(m_subject);
  if (Is(name, "content-id")) return Capture(m_contentId);
  if (Is(name, "site-context")) return Capture(m_siteContext);
  if (Is(name, "remedon-context")) return Capture(m_remedonContext);
  return DataReceiver::ignore();
}

LineReceiver& ActionContentFiller::StartBody(std::uint32_t position) {
  const MIMEType::Type type = m_contentType.m_type;
  if (type == MIMEType::cMultipartRelated) {
    const ConstData parameter = m_contentType.m_typeParameter.Written();
    // The length without the terminating null is compared first, so memcmp stays inside the
    // parameter and a longer value does not match by its beginning.
    if (parameter.Length() == sizeof cAnalysisTypeParameter - 1 &&
        std::memcmp(parameter.m_start, cAnalysisTypeParameter, parameter.Length()) == 0)
      throw FoundNewStyleAnalysisItem();
  }
  if (type == MIMEType::cApplicationXKlondaAnalysisTemplate) throw FoundAnalysisTemplateItem();
  LineReceiver& body = StartLeafBody(position);
  if (!actionContentItem.empty()) {
    ActionContentItem& top = actionContentItem.back();
    top.haveBody = true;
    top.depth = m_depth;
    top.type = type;
    top.bodyStart = top.end = position;
    // The title and id are taken over now, from what the header fields have left in the capture
    // buffers.
    top.title = Text(m_subject.Written());
    top.contentId = Text(TrimBlanks(m_contentId.Written()));
  }
  m_content->StartBody(type);
  return body;
}

void ActionContentFiller::ReceiveEnd(std::uint32_t position) {
  ReceiveLeafEnd(position);
  if (actionContentItem.empty()) return;
  // The item is copied before the pop, which would leave a reference to it dangling.
  ActionContentItem top = actionContentItem.back();
  actionContentItem.pop_back();
  top.ended = true;
  top.end = position;
  m_content->ReceiveEnd(top);
}
