/*
 * Follows the nesting of a MIME message and picks a line reader for each body: containers get a
 * new reader that reports back to the same receiver, other bodies are ignored. Readers and
 * enclosing types are kept on stacks that grow when a body starts and shrink when its part ends,
 * so each start method needs its matching end method. An action finder built on this looks for one
 * id among the leaf parts, and helpers run a receiver over a whole file. A separate parser picks
 * one field out of a header and leaves the parse early by throwing.
 */
#include "DigestReceiver.h"

#include "Ascii.h"
#include "FileItem.h"
#include "FileUtilities.h"
#include "MessageNestingTooDeep.h"
#include "TokenTable.h"

namespace {

// The major type is what lies above the low twelve bits, so all subtypes of one major type give
// the same quotient.
bool IsMultipart(std::uint32_t type) { return type / 4096 == MIMEMajorType::cMultipart; }

constexpr char cAnalysisType[] = "application/x-klonda-tovicant-analysis";

}  // namespace

DigestReceiver::DigestReceiver() { Reset(); }

void DigestReceiver::Reset() {
  m_depth = 0;
  m_messageStart = 0;
  m_position = 0;
  m_leaf = false;
  m_contentType.Reset(MIMEType::cMessageRfc822);
  m_splitters.Release(m_splitters.Length());
  m_makers.Release(m_makers.Length());
  m_removers.Release(m_removers.Length());
  m_savedTypes.Release(m_savedTypes.Length());
  m_currentType = MIMEType::cMessageRfc822;
}

void DigestReceiver::Start(std::uint32_t position) {
  m_leaf = false;
  ++m_depth;
  // m_currentType is still the enclosing part's type here, as it changes only when a body starts.
  // It is saved for the end of this part and also sets the default: a part with no content type
  // counts as message/rfc822 inside a digest and as text/plain elsewhere.
  m_savedTypes.Allocate(m_currentType);
  m_contentType.Reset(m_currentType == MIMEType::cMultipartDigest ? MIMEType::cMessageRfc822 : MIMEType::cTextPlain);
  m_messageStart = position;
  m_position = position;
}

// The makers still alive measure the depth. The test comes before another is allocated, so the
// limit is applied to the levels already open.
void DigestReceiver::CheckNesting() const { CheckMessageNesting(m_makers.Length()); }

LineReceiver& DigestReceiver::PushMaker() {
  CheckNesting();
  return *m_makers.Allocate(static_cast<MessageReceiver&>(*this));
}

LineReceiver& DigestReceiver::PushSplitter(LineReceiver& parts) {
  // The boundary is read from the current content type, so this must run before the next Start
  // resets it.
  return *m_splitters.Allocate(parts, m_contentType.m_boundary.Written());
}

// A stack with fewer entries than asked for is left alone, so an end without a matching start
// cannot release too much.
void DigestReceiver::Pop(std::uint32_t splitters, std::uint32_t makers, std::uint32_t removers) {
  if (splitters && m_splitters.Length() >= splitters) m_splitters.Release(splitters);
  if (makers && m_makers.Length() >= makers) m_makers.Release(makers);
  if (removers && m_removers.Length() >= removers) m_removers.Release(removers);
}

// What is pushed for a type here must equal what ReceiveEnd pops for it: multipart/signed takes
// one splitter, one maker and one remover, a digest one splitter and one maker, a message one
// maker. Other multiparts count as leaves.
LineReceiver& DigestReceiver::StartBody(std::uint32_t position) {
  m_position = position;
  m_currentType = m_contentType.m_type;
  switch (m_currentType) {
    case MIMEType::cMultipartSigned: {
      LineReceiver& maker = PushMaker();
      SignatureRemover& remover = *m_removers.Allocate(maker);
      m_leaf = false;
      return PushSplitter(remover);
    }
    case MIMEType::cMessageRfc822:
      m_leaf = false;
      return PushMaker();
    case MIMEType::cMultipartDigest: {
      LineReceiver& maker = PushMaker();
      m_leaf = false;
      return PushSplitter(maker);
    }
    default:
      m_leaf = true;
      return LineReceiver::ignore();
  }
}

// Unlike StartBody, this opens every multipart, and multipart/signed gets no signature remover. It
// therefore pairs with ReceiveLeafEnd, which pops no remover.
LineReceiver& DigestReceiver::StartLeafBody(std::uint32_t position) {
  m_position = position;
  m_currentType = m_contentType.m_type;
  if (m_currentType == MIMEType::cMessageRfc822) {
    m_leaf = false;
    return PushMaker();
  }
  if (IsMultipart(m_currentType)) {
    LineReceiver& maker = PushMaker();
    m_leaf = false;
    return PushSplitter(maker);
  }
  m_leaf = true;
  return LineReceiver::ignore();
}

void DigestReceiver::ReceiveEnd(std::uint32_t position) {
  m_position = position;
  m_leaf = true;
  if (m_depth) --m_depth;
  // m_currentType still names the part that is ending, so the readers must be popped before the
  // enclosing type is restored below.
  switch (m_currentType) {
    case MIMEType::cMultipartSigned:
      Pop(1, 1, 1);
      m_leaf = false;
      break;
    case MIMEType::cMessageRfc822:
      Pop(0, 1, 0);
      m_leaf = false;
      break;
    case MIMEType::cMultipartDigest:
      Pop(1, 1, 0);
      m_leaf = false;
      break;
    default:
      break;
  }
  std::uint32_t saved = m_savedTypes.Length();
  if (saved) {
    m_currentType = m_savedTypes[saved - 1];
    m_savedTypes.Release(1);
  }
}

void DigestReceiver::ReceiveLeafEnd(std::uint32_t position) {
  m_position = position;
  if (m_depth) --m_depth;
  if (m_currentType == MIMEType::cMessageRfc822) {
    Pop(0, 1, 0);
    m_leaf = false;
  } else if (IsMultipart(m_currentType)) {
    Pop(1, 1, 0);
  } else {
    m_leaf = true;
  }
  std::uint32_t saved = m_savedTypes.Length();
  if (saved) {
    m_currentType = m_savedTypes[saved - 1];
    m_savedTypes.Release(1);
  }
}

bool DigestReceiver::AnalysisType() const {
  if (m_contentType.m_type != MIMEType::cMultipartRelated) return false;
  ConstData type = m_contentType.m_typeParameter.Written();
  // The array's size includes its terminator, hence the minus one. Lengths are compared first, so
  // the comparison cannot run past the end of the parameter.
  return type.Length() == sizeof cAnalysisType - 1 &&
         CompareIgnoreCaseN(reinterpret_cast<const char*>(type.m_start), cAnalysisType, sizeof cAnalysisType - 1) == 0;
}

namespace {

enum class ActionField { ContentType, Id, Other };

const TokenTableAssociation<ActionField> cActionFieldRows[] = {
    {"content-type", ActionField::ContentType},
    {"x-remedon-id", ActionField::Id},
    {nullptr, ActionField::Other},
};

const TokenTable<ActionField>& ActionFields() {
  static const TokenTable<ActionField> table(cActionFieldRows);
  return table;
}

}  // namespace

void ActionExistsReceiver::Start(std::uint32_t position) {
  DigestReceiver::Start(position);
  // Cleared for each part, so an id read in one header cannot count for the next part.
  m_id = 0;
  m_idMaker = IntegerMaker();
}

DataReceiver& ActionExistsReceiver::StartField(std::uint32_t, ConstData name) {
  switch (ActionFields()[name]) {
    case ActionField::ContentType:
      return ContentTypeParser();
    case ActionField::Id:
      // A repeated id field starts with a fresh maker, so digits or a failure from the earlier one
      // do not carry over.
      m_idMaker = IntegerMaker();
      return m_idMaker(m_id);
    case ActionField::Other:
      break;
  }
  return DataReceiver::ignore();
}

LineReceiver& ActionExistsReceiver::StartBody(std::uint32_t position) {
  LineReceiver& body = DigestReceiver::StartBody(position);
  // m_id starts at zero, so without the digit test a part that has no id would match action 0.
  if (m_leaf && m_idMaker.m_sawDigit && !m_idMaker.m_failed && m_id == m_actionId) m_found = true;
  return body;
}

void AdviceMaker::StartFile() {
  m_receiver.Reset();
  m_lines.Start();
}

void AdviceMaker::EndFile() {
  // The end of input can still reach the receiver, so it is delivered before the reset releases
  // the readers.
  m_lines.ReceiveEnd();
  m_receiver.Reset();
}

void CheckContentFileSize(const FileLocation& file) {
  // Positions are 32 bits wide: a file of 4294967295 bytes still passes, one byte more is refused.
  if (FileItem(file).Length() > 0xFFFFFFFFu) throw FileSizeOverflow();
}

void WalkContentFile(const FileLocation& file, DigestReceiver& receiver) {
  CheckContentFileSize(file);
  receiver.Reset();
  try {
    ReadFile(file, static_cast<MessageReceiver&>(receiver), 0);
  } catch (...) {
    // The readers built for the nesting go on every way out.
    receiver.Reset();
    throw;
  }
  receiver.Reset();
}

namespace {

// Thrown to leave the parser early: one when the field after the match begins, the other when the
// header ends. FRGetRemedonHeader catches both.
struct MatchFound {};
struct EndOfHeaders {};

// Keeps the text of the matched field as a view into the header: from the
// first piece that lies in it to the end of the last.
class RemedonHeaderDataReceiver : public DataReceiver {
public:
  explicit RemedonHeaderDataReceiver(ConstData header) : m_header(header) {}
  void Start() override { m_value = ConstData(); m_started = false; }
  void Receive(ConstData piece) override {
    if (piece.m_start < m_header.m_start || piece.m_end > m_header.m_end) return;
    if (!m_started) {
      m_value = piece;
      m_started = true;
    } else {
      // The view is stretched, not joined: pieces at offsets 10 to 12 and 15 to 17 give 10 to 17,
      // including the bytes between them, such as a folded line's break.
      m_value = ConstData(m_value.m_start, piece.m_end);
    }
  }
  ConstData m_header;
  ConstData m_value;
  bool m_started = false;
};

class RemedonHeaderReceiver : public MessageReceiver {
public:
  RemedonHeaderReceiver(ConstData& header, ConstData& name, ConstData& value, ConstData& rest)
      : m_header(header), m_name(name), m_value(value), m_rest(rest), m_data(header) {}

  DataReceiver& StartField(std::uint32_t position, ConstData fieldName) override {
    // The match is reported only when the next field starts, because that position is where the
    // rest of the header begins.
    if (m_state == 1) {
      m_rest = ConstData(m_header.m_start + position, m_header.m_end);
      throw MatchFound();
    }
    // An empty name accepts the first field and is set to that field's name, so the caller learns
    // which one it got.
    if (m_name.Length() == 0) {
      m_name = ConstData(m_header.m_start + position, fieldName.Length());
    } else if (m_name.Length() != fieldName.Length() ||
               CompareIgnoreCaseN(reinterpret_cast<const char*>(m_name.m_start),
                                  reinterpret_cast<const char*>(fieldName.m_start),
                                  static_cast<std::uint32_t>(fieldName.Length())) != 0) {
      return DataReceiver::ignore();
    }
    m_state = 1;
    m_matching = true;
    return m_data;
  }
  void EndField(std::uint32_t) override {
    if (m_matching) m_value = m_data.m_value;
    m_matching = false;
  }
  LineReceiver& StartBody(std::uint32_t) override { throw EndOfHeaders(); }

  ConstData& m_header;
  ConstData& m_name;
  ConstData& m_value;
  ConstData& m_rest;
  RemedonHeaderDataReceiver m_data;
  int m_state = 0;
  bool m_matching = false;
};

}  // namespace

// On return the views point into the caller's header text, which must outlive them. To step
// through all fields, pass the rest as the next header and empty the name each time, or only
// fields of the first name are found.
bool FRGetRemedonHeader(ConstData& header, ConstData& name, ConstData& value, ConstData& rest) {
  // Copied before the outputs are written, so the caller may pass one object as both header and
  // rest.
  ConstData text = header;
  rest = text;
  RemedonHeaderReceiver receiver(text, name, value, rest);
  MessageMaker message(receiver);
  LineMaker lines(message);
  try {
    // Starting at zero makes the positions given to the receiver offsets into the header.
    lines.Start(0);
    lines.Receive(text);
    lines.ReceiveEnd();
    rest = ConstData(text.m_end, text.m_end);
  } catch (const MatchFound&) {
    return true;
  } catch (const EndOfHeaders&) {
    rest = ConstData(text.m_end, text.m_end);
  }
  // A match on the last field has no following field to throw, so the state tells it from no
  // match. The rest is then empty.
  return receiver.m_state == 1;
}
