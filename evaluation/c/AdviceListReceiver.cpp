#include "AdviceListReceiver.h"

#include "AdviceList.h"
#include "AdvicePool.h"

InspectorContext* AdviceListReceiver::context = nullptr;
std::uint32_t AdvicePool::stopIdleCount = 0;
std::uint32_t AdvicePool::startIdleCount = 0;

AdviceListReceiver::AdviceListReceiver(MessageFile* file, std::uint32_t index)
    : m_file(file), m_index(index), m_registered(true) {
  AdviceList::TheAdviceList().Register(this);
}

AdviceListReceiver::~AdviceListReceiver() {
  if (m_registered && AdviceList::Exists()) AdviceList::TheAdviceList().Unregister(this);
}

void AdviceListReceiver::AdjustIndices(unsigned long first, unsigned long last, bool fromWalk) {
  if (!m_file) return;
  if (m_index >= last) {
    m_index -= static_cast<std::uint32_t>(last - first);
  } else if (m_index >= first) {
    m_file = nullptr;
    if (!fromWalk) {
      AdvicePool::StopIdle();
      AdvicePool::StartIdle();
    }
  }
}
