/*
 * Keeps track of which advice list entry belongs to the message being parsed while a message file
 * streams through a digest receiver. Start, StartBody and ReceiveEnd move a current and a parent
 * index, both counted from the base index that Reset fetches from the list. AdjustIndices shifts
 * those indices when a range of entries is taken out, or gives the file up if one of them lay
 * inside it. AdviceListMaker takes a receiver through one file: StartFile, then the data, then
 * End.
 */
#include "AdviceListReceiver.h"

#include "AdviceList.h"
#include "AdvicePool.h"

InspectorContext* AdviceListReceiver::context = nullptr;
Stopwatch AdviceListReceiver::backgroundTimer;
TimeInterval (*AdviceListReceiver::s_backgroundNow)() = nullptr;
bool AdviceListReceiver::gotStart = false;

using namespace messageflags;

AdviceListReceiver::AdviceListReceiver(AdviceList& list) : m_list(&list), m_registered(true) { list.Register(this); }

AdviceListReceiver::AdviceListReceiver(MessageFile* file, std::uint32_t index)
    : m_list(&AdviceList::TheAdviceList()),
      m_file(file),
      m_childParent(index),
      m_parentIndex(index),
      m_baseIndex(index),
      m_currentIndex(index),
      m_registered(true) {
  m_list->Register(this);
}

AdviceListReceiver::~AdviceListReceiver() {
  if (m_registered && AdviceList::Exists()) AdviceList::TheAdviceList().Unregister(this);
}

void AdviceListReceiver::Reset() {
  DigestReceiver::Reset();
  m_baseIndex = m_file && m_list ? static_cast<std::uint32_t>(m_list->StartFile(*m_file)) : 0;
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
  // Messages started inside this body get this one as parent. With base 10, a container at 10 sets
  // the child parent to 10, so its children at 11 and 12 both start with parent 10.
  if (!m_leaf) m_childParent = m_currentIndex;
  return body;
}

void AdviceListReceiver::ReceiveEnd(std::uint32_t position) {
  DigestReceiver::ReceiveEnd(position);
  const std::uint32_t last = m_baseIndex + m_messagesStarted - 1;
  if (m_leaf) {
    // A leaf has no children, so the message that ended is the last one started.
    m_currentIndex = last;
  } else if (!(gotStart && m_currentIndex == last)) {
    // A container ended: climb to its parent.
    if (m_list && m_currentIndex < m_list->Count()) m_currentIndex -= (*m_list)[m_currentIndex].GetParentOffset();
    if (m_list && m_parentIndex < m_list->Count()) m_parentIndex -= (*m_list)[m_parentIndex].GetParentOffset();
  }
  if (!m_leaf) m_childParent = m_parentIndex;
  gotStart = false;
}

bool AdviceListReceiver::ParentIsRelevant() const {
  // The first message of a file has equal parent and current indices, meaning no parent. It counts
  // as relevant, as does a message whose parent is not in the list yet, so neither is held back.
  if (m_parentIndex == m_currentIndex || !m_list || m_parentIndex >= m_list->Count()) return true;
  return ((*m_list)[m_parentIndex].GetFlags() & kRelevant) != 0;
}

bool AdviceListReceiver::ParentIsMultiActionGroup() const {
  if (m_parentIndex == m_currentIndex || !m_list || m_parentIndex >= m_list->Count()) return false;
  return ((*m_list)[m_parentIndex].GetFlags() & kMultiActionGroup) != 0;
}

// Takes out the half-open range from first to last. With 5 and 8, an index of 10 becomes 7, while
// an index of 6 has lost its entry and the receiver releases everything. After that it ignores
// further calls until Reset.
void AdviceListReceiver::AdjustIndices(unsigned long first, unsigned long last, bool fromWalk) {
  if (m_released || !m_file) return;
  const std::uint32_t length = static_cast<std::uint32_t>(last - first);
  bool inside = false;
  for (std::uint32_t* index : {&m_currentIndex, &m_childParent, &m_parentIndex, &m_baseIndex}) {
    if (*index >= last)
      *index -= length;
    else if (*index >= first)
      inside = true;
  }
  if (!inside) return;
  ReleaseAll();
  m_released = true;
  if (!fromWalk) {
    AdvicePool::StopIdle();
    AdvicePool::StartIdle();
  }
}

std::uint8_t AdviceListReceiver::ConstDataToUint8(ConstData text) {
  unsigned value = 0;
  std::size_t i = 0;
  for (; i < text.Length() && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Checked at each digit, so the value cannot wrap: 256 gives 0, while "12;3" stops at the
    // semicolon and gives 12.
    value = value * 10 + (text[i] - '0');
    if (value > 255) return 0;
  }
  return static_cast<std::uint8_t>(value);
}

std::uint32_t AdviceListReceiver::ConstDataToUint32(ConstData text) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < text.Length(); ++i) {
    const unsigned char c = text[i];
    // Blanks are skipped anywhere, so "1 024" gives 1024; another non-digit makes the whole result
    // 0.
    if (c == ' ' || c == '\t') continue;
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    if (value > 0xFFFFFFFFu) return 0;
  }
  return static_cast<std::uint32_t>(value);
}

std::int64_t AdviceListReceiver::tfloor(const TimeInterval& t, const TimeInterval& p) {
  const std::int64_t a = t.Microseconds();
  const std::int64_t b = p.Microseconds();
  if (b <= 0) return 0;
  std::int64_t q = a / b;
  // Division truncates toward zero, so a negative remainder needs one less: -7 over 2 gives -4,
  // not -3.
  if (a % b != 0 && a < 0) --q;
  return q;
}

TimeInterval AdviceListReceiver::BackgroundTime() {
  return s_backgroundNow ? s_backgroundNow() : backgroundTimer.ElapsedTime();
}

void AdviceListMaker::StartFile(MessageFile& file) {
  m_receiver.StartFile(file);
  // Reset looks up the base index through the receiver's file, so the file is handed over first.
  m_receiver.Reset();
  m_lines.Start();
  m_receiver.PrepareForOptimizations();
}

void AdviceListMaker::End() {
  m_lines.ReceiveEnd();
  m_receiver.Commit();
  m_receiver.ReleaseAll();
}
