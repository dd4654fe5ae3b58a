/*
 * Reads the headers of an action group from a file and finds the single actions that belong to a
 * group in the advice list. The maker hands header fields to the receiver and leaves the parse by
 * an exception where the body starts, so the parts themselves are not read. Group members are
 * found by position: they follow the leader in the list and their byte ranges lie inside its range
 * in the same message file.
 */
#include "ActionGroup.h"

#include <functional>

#include "AdviceList.h"
#include "MessageLocation.h"
#include "MessageMaker.h"
#include "Notation.h"
#include "NotationFile.h"
#include "ReadFile.h"
#include "RemedonType.h"

MessageReceiver& ActionGroupMaker::operator()(ActionGroupHeaderReceiver& headers, LineReceiver& parts) {
  m_type = MIMEType::cMessageRfc822;
  m_contentType.Reset(MIMEType(MIMEType::cTextPlain));
  m_headers = &headers;
  m_parts = &parts;
  m_headers->Reset();
  return *this;
}

void ActionGroupMaker::Start(std::uint32_t) {
  // Within a multipart/digest a part without a content type is message/rfc822, elsewhere
  // text/plain.
  const MIMEType::Type defaultType =
      m_type == MIMEType::cMultipartDigest ? MIMEType::cMessageRfc822 : MIMEType::cTextPlain;
  m_contentType.Reset(MIMEType(defaultType));
  if (m_headers) m_headers->Reset();
}

DataReceiver& ActionGroupMaker::StartField(std::uint32_t position, ConstData name) {
  if (name == ConstData("content-type")) return m_fieldMaker(m_contentType);
  if (!m_headers) return DataReceiver::ignore();
  return m_headers->StartField(position, name);
}

LineReceiver& ActionGroupMaker::StartBody(std::uint32_t position) {
  // A body has to start inside the stream: with 500 bytes, a body position of 500 means that
  // nothing follows the headers.
  if (position >= m_streamLength) throw ActionGroupHeaderError();
  m_type = m_contentType.m_type;
  if (m_type != MIMEType::cMultipartDigest) throw ActionGroupHeaderError();
  if (m_headers) m_headers->ReceiveEnd();
  // This is the successful exit; ReadActionGroup catches it and returns.
  throw ActionGroupHeadersComplete();
}

void ActionGroupMaker::ReceiveEnd(std::uint32_t) { throw ActionGroupHeaderError(); }

void ReadActionGroup(const FileLocation& file, const Range<unsigned long>& bytes, ActionGroupHeaderReceiver& receiver) {
  MessageMaker parts(MessageReceiver::ignore());
  ActionGroupMaker group;
  MessageMaker message(group(receiver, parts));
  // Must be set before reading, since StartBody compares its position with it.
  group.SetStreamLength(static_cast<std::uint32_t>(bytes.last - bytes.first));
  try {
    ReadFile(file, message, bytes.first, bytes.last);
  } catch (const ActionGroupHeadersComplete&) {
    return;
  }
  // Reading to the end without the exception means the headers were never completed.
  throw ActionGroupHeaderError();
}

// Only single-action leaves get a number. If entries 11 to 13 are in the group of leader 10 and 11
// is no single action, 12 is number 0 and 13 is number 1.
void ForEachGroupMember(unsigned long leaderIndex, const std::function<bool(unsigned long, unsigned short)>& each) {
  AdviceList& list = AdviceList::TheAdviceList();
  const unsigned long count = list.Count();
  if (leaderIndex >= count) return;
  const Range<std::uint32_t> group = list[leaderIndex].GetRange();
  unsigned short seen = 0;
  for (unsigned long index = leaderIndex + 1; index < count; ++index) {
    const MessageLocation& entry = list[index];
    if (&entry.GetMessageFile() != &list[leaderIndex].GetMessageFile()) break;
    const Range<std::uint32_t> range = entry.GetRange();
    // An entry must end before the group does: in a group from 100 to 900, one from 850 to 900
    // ends the walk.
    if (range.first < group.first || range.first >= group.last || range.last < group.first ||
        range.last >= group.last)
      break;
    if (!(entry.GetFlags() & messageflags::kLeaf)) continue;
    // A leaf not classified yet is classified now.
    const std::uint8_t type = DetermineRemedonType(entry) & notationtype::kAny;
    if (!(type & notationtype::kSingleAction)) continue;
    // Stops at the highest number the type holds, before it would wrap to 0.
    if (!each(index, seen) || seen == 0xFFFF) return;
    ++seen;
  }
}

unsigned long FindSubActionAdviceListIndex(unsigned long leaderIndex, unsigned short n) {
  // The list's count stands for not found, so a caller must compare before using the result as an
  // index.
  unsigned long found = AdviceList::TheAdviceList().Count();
  ForEachGroupMember(leaderIndex, [&](unsigned long index, unsigned short number) {
    if (number != n) return true;
    found = index;
    return false;
  });
  return found;
}
