#include "AdviceListReceiver.h"

#include <limits>

#include "AdviceList.h"
#include "AdvicePool.h"
#include "FileReader.h"
#include "InspectorContext.h"
#include "MessageLocation.h"
#include "Site.h"

InspectorContext* AdviceListReceiver::context = nullptr;
Stopwatch AdviceListReceiver::backgroundTimer;
bool AdviceListReceiver::gotStart = false;
std::uint32_t AdvicePool::stopIdleCount = 0;
bool AdvicePool::sitesChanged = false;
std::uint32_t AdvicePool::startIdleCount = 0;

AdviceListReceiver::AdviceListReceiver(AdviceList& list) : m_adviceList(&list) { list.Register(this); }

AdviceListReceiver::AdviceListReceiver(AdviceList& list, MessageFile& file) : AdviceListReceiver(list) {
  StartFile(file);
}

AdviceListReceiver::~AdviceListReceiver() {
  if (AdviceList::Exists()) m_adviceList->Unregister(this);
}

void AdviceListReceiver::Reset() {
  DigestReceiver::Reset();
  m_baseIndex = m_file ? static_cast<std::uint32_t>(m_adviceList->StartFile(*m_file)) : m_adviceList->Count();
  m_messagesStarted = 0;
  m_currentIndex = m_childParent = m_parentIndex = m_baseIndex;
  gotStart = false;
  m_released = false;
}

void AdviceListReceiver::Start(std::uint32_t position) {
  DigestReceiver::Start(position);
  m_currentIndex = m_baseIndex + m_messagesStarted;
  m_parentIndex = m_childParent;
  ++m_messagesStarted;
  gotStart = true;
}

LineReceiver& AdviceListReceiver::StartBody(std::uint32_t position) {
  LineReceiver& body = DigestReceiver::StartBody(position);
  if (!m_leaf) m_childParent = m_currentIndex;
  return body;
}

void AdviceListReceiver::ReceiveEnd(std::uint32_t position) {
  DigestReceiver::ReceiveEnd(position);
  // The base leaves the leaf flag set only when the ended message was a leaf.
  const bool leaf = m_leaf;
  const std::uint32_t last = m_baseIndex + m_messagesStarted - 1;
  if (leaf) {
    m_currentIndex = last;
  } else if (!(gotStart && m_currentIndex == last)) {
    // Back to the container's own entry, then to its parent.
    if (m_currentIndex < m_adviceList->Count()) m_currentIndex -= (*m_adviceList)[m_currentIndex].GetParentOffset();
    if (m_parentIndex < m_adviceList->Count()) m_parentIndex -= (*m_adviceList)[m_parentIndex].GetParentOffset();
  }
  if (!leaf) m_childParent = m_parentIndex;
  gotStart = false;
}

void AdviceListReceiver::AdjustIndices(unsigned long first, unsigned long last, bool fromWalk) {
  if (m_released) return;
  const unsigned long shift = last - first;
  std::uint32_t* indices[] = {&m_currentIndex, &m_childParent, &m_parentIndex, &m_baseIndex};
  for (std::uint32_t* index : indices) {
    if (*index >= first && *index < last) {
      m_released = true;
      if (!fromWalk) {
        AdvicePool::StopIdle();
        AdvicePool::StartIdle();
      }
      return;
    }
  }
  for (std::uint32_t* index : indices)
    if (*index >= last) *index -= static_cast<std::uint32_t>(shift);
}

bool AdviceListReceiver::ParentIsRelevant() const {
  if (m_parentIndex == m_currentIndex) return true;
  return ((*m_adviceList)[m_parentIndex].GetFlags() & messageflags::kRelevant) != 0;
}

bool AdviceListReceiver::ParentIsMultiActionGroup() const {
  if (m_parentIndex == m_currentIndex) return false;
  return ((*m_adviceList)[m_parentIndex].GetFlags() & messageflags::kMultiActionGroup) != 0;
}

std::uint8_t AdviceListReceiver::ConstDataToUint8(ConstData text) {
  unsigned value = 0;
  for (const char* p = text.Chars(); p != text.Chars() + text.Length() && *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 255) return 0;
  }
  return static_cast<std::uint8_t>(value);
}

std::uint32_t AdviceListReceiver::ConstDataToUint32(ConstData text) {
  std::uint64_t value = 0;
  for (const char* p = text.Chars(); p != text.Chars() + text.Length(); ++p) {
    if (*p == ' ' || *p == '\t') continue;
    if (*p < '0' || *p > '9') return 0;
    value = value * 10 + static_cast<unsigned>(*p - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t AdviceListReceiver::tfloor(const TimeInterval& t, const TimeInterval& p) {
  const std::int64_t a = t.Microseconds();
  const std::int64_t b = p.Microseconds();
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

void AdviceListMaker::StartFile(MessageFile& file) {
  m_receiver.StartFile(file);
  m_receiver.Reset();
  m_lines.Start();
  m_receiver.PrepareForOptimizations();
}

void AdviceListMaker::End() {
  m_lines.ReceiveEnd();
  m_receiver.Commit();
  m_receiver.ReleaseAll();
}

bool FRGetRemedonProperties(const void* siteMap, InspectorRemedonData* data, bool relevantOnly) {
  if (!siteMap || !data || !AdviceList::Exists()) return false;
  const AdviceList& list = AdviceList::TheAdviceList();
  for (std::uint32_t i = data->m_index; i < list.Count(); ++i) {
    const MessageLocation& entry = list[i];
    const MessageFlags flags = entry.GetFlags();
    if (!(flags & messageflags::kComplete)) continue;
    const Site* site = entry.GetSite();
    if (!site || site->GetSiteMap() != siteMap) continue;
    if (relevantOnly && !(flags & messageflags::kRelevant)) continue;
    if (!list.IsLeafOrGroupLeader(entry, i)) continue;
    data->m_index = i;
    data->m_messageId = entry.GetMessageId();
    data->m_relevant = (flags & messageflags::kRelevant) ? 1 : 0;
    data->m_headerSize = 0;
    data->m_headerUnavailable = 0;
    return true;
  }
  return false;
}

bool FRGetRemedonHeaderSize(InspectorRemedonData* data) {
  if (!data || data->m_headerUnavailable || !AdviceList::Exists()) return false;
  const AdviceList& list = AdviceList::TheAdviceList();
  if (data->m_index >= list.Count()) return false;
  MessageReference message(list[data->m_index]);
  data->m_headerSize = message->BodyOffset() - message->StartOffset();
  return true;
}

bool FRGetRemedonHeaderData(InspectorRemedonData* data) {
  if (!data || data->m_headerUnavailable || !data->m_headerBuffer || data->m_headerSize == 0 ||
      !AdviceList::Exists())
    return false;
  const AdviceList& list = AdviceList::TheAdviceList();
  if (data->m_index >= list.Count()) return false;
  const MessageLocation& entry = list[data->m_index];
  MessageFile& file = entry.GetMessageFile();
  file.Open();
  try {
    FileReader reader(file.Path(), entry.GetRange().first);
    reader >> Data(data->m_headerBuffer, data->m_headerSize);
  } catch (...) {
    file.Close();
    throw;
  }
  file.Close();
  return true;
}
