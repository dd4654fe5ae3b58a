/*
 * Feeds advice files into the advice list while they are being parsed. For each message,
 * StartField routes the wanted header fields to collectors, StartBody announces the message to the
 * list with what the headers said, and ReceiveEnd reports how it was classified. A
 * multipart/related leaf has its body read by a nested LeafContentFiller, whose findings are
 * copied out at the end. MergeGatheredFile runs such a receiver over a single file.
 */
#include "MergeReceivers.h"

#include "AdviceList.h"
#include "MIMEType.h"
#include "TokenTable.h"

LeafContentFiller::LeafContentFiller(ConstData boundary) : m_parts(*this), m_splitter(m_parts, boundary) {}

// A part without a content-type field counts as plain text, and the reset keeps the type of the
// part before it from carrying over.
void LeafContentFiller::Start(std::uint32_t) { m_type.Reset(MIMEType::cTextPlain); }

DataReceiver& LeafContentFiller::StartField(std::uint32_t, ConstData name) {
  if (name == ConstData("content-type")) return m_typeParser(m_type);
  return DataReceiver::ignore();
}

LineReceiver& LeafContentFiller::StartBody(std::uint32_t) {
  // The count rises in ReceiveEnd, after this test, so the first action-type part can still set
  // m_action. A template part that follows it is ignored.
  if (m_actionTypeParts == 0) {
    if (m_type.m_type == MIMEType::cApplicationXKlondaTovicantAction) m_action = true;
    if (m_type.m_type == MIMEType::cApplicationXKlondaAnalysisTemplate) m_template = true;
  }
  return LineReceiver::ignore();
}

void LeafContentFiller::ReceiveEnd(std::uint32_t) {
  switch (m_type.m_type) {
    case MIMEType::cApplicationXRemedonWindowsFindfile:
    case MIMEType::cApplicationXRemedonWindowsShell:
    case MIMEType::cApplicationXRemedonWindowsEdit:
    case MIMEType::cApplicationXRemedonWindowsRegistry:
    case MIMEType::cApplicationXRemedonWindowsScript:
    case MIMEType::cApplicationXKlondaTovicantAction:
      ++m_actionTypeParts;
      break;
    default:
      break;
  }
}

// The receiver is reused from message to message; without these resets, a message lacking a field
// would inherit the value of the one before.
void MergeReceiver::Start(std::uint32_t offset) {
  AdviceListReceiver::Start(offset);
  m_id.Clear();
  m_urgent.Clear();
  m_componentType.Clear();
  m_analysis = m_oldAnalysis = m_template = m_action = false;
}

DataReceiver& MergeReceiver::StartField(std::uint32_t, ConstData name) {
  enum class Field { ContentType, Id, Urgent, ComponentType, Other };
  static const TokenTableAssociation<Field> rows[] = {
      {"content-type", Field::ContentType},
      {"x-action-component-type", Field::ComponentType},
      {"x-remedon-id", Field::Id},
      {"x-remedon-urgent", Field::Urgent},
      {nullptr, Field::Other},
  };
  static const TokenTable<Field> table(rows);
  switch (table[name]) {
    case Field::ContentType:
      return ContentTypeParser();
    case Field::Id:
      return m_id;
    case Field::Urgent:
      return m_urgent;
    case Field::ComponentType:
      return m_componentType;
    default:
      return DataReceiver::ignore();
  }
}

LineReceiver& MergeReceiver::StartBody(std::uint32_t offset) {
  LineReceiver& body = AdviceListReceiver::StartBody(offset);
  const bool group = m_componentType.Is("Group Header") || ParentIsMultiActionGroup();
  const unsigned long id = ConstDataToUint32(m_id.Text());
  // The range starts out empty, with both ends at m_messageStart, because the body has yet to be
  // read.
  m_list->AdviceStart(*m_file, m_currentIndex, Range<unsigned long>{m_messageStart, m_messageStart},
                      m_parentIndex, AnalysisType(), m_leaf, m_urgent.Is("true"), InspectionFingerprint(), group, id);
  if (!m_leaf) return body;
  if (m_contentType.m_type == MIMEType::cApplicationXKlondaTovicantAnalysis) {
    m_oldAnalysis = true;
  } else if (AnalysisType()) {
    m_analysis = true;
  } else if (m_contentType.m_type == MIMEType::cMultipartRelated) {
    m_filler = std::make_unique<LeafContentFiller>(m_contentType.m_boundary.Written());
    // From here the body goes to the filler in place of the base class's receiver, so the filler
    // must live until ReceiveEnd.
    return m_filler->Body();
  }
  return body;
}

void MergeReceiver::ReceiveEnd(std::uint32_t offset) {
  AdviceListReceiver::ReceiveEnd(offset);
  const std::uint32_t index = m_currentIndex;
  // The findings must be copied before the filler is destroyed; destroying it leaves none behind
  // for the next message.
  if (m_filler) {
    m_template = m_filler->m_template;
    m_action = m_filler->m_action;
    m_filler.reset();
  }
  // The index is checked before the list is read. An entry that is absent or not a leaf is
  // reported with all four flags false.
  const bool leaf = index < m_list->Count() && ((*m_list)[index].GetFlags() & messageflags::kLeaf);
  if (!leaf) m_analysis = m_oldAnalysis = m_template = m_action = false;
  if (Holder()) m_list->AdviceTransferEnd(m_analysis, m_oldAnalysis, m_template, m_action, *Holder(), index, offset);
}

MergeAdvisoryReceiver::MergeAdvisoryReceiver(NotationHolder& holder, AdviceList& list, MessageFile& file)
    : MergeReceiver(list), m_holder(holder) {
  m_file = &file;
}

void MergeBackgroundReceiver::StartFile(MessageFile& file) {
  // The holder of the previous file goes before the base class starts on the new one.
  ReleaseAll();
  AdviceListReceiver::StartFile(file);
  m_holder = std::make_unique<NotationHolder>(file);
}

void MergeBackgroundReceiver::ReleaseAll() {
  AdviceListReceiver::ReleaseAll();
  m_holder.reset();
}

// A file that cannot be read is marked problematic either way, but an exception is also passed on
// to the caller. Without an advice list the call does nothing.
void MergeGatheredFile(MessageFile& file, NotationHolder& holder) {
  if (!AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  MergeAdvisoryReceiver receiver(holder, list, file);
  bool read = false;
  try {
    read = list.ReadAdviceFile(receiver);
  } catch (...) {
    list.Problematic(file, true);
    throw;
  }
  if (!read) list.Problematic(file, true);
}
