/*
 * Passes received bytes through a filter into a buffer, ignoring them while either is unset.
 */
#include "BufferFiller.h"

void BufferFiller::Start() {
  if (m_buffer) m_buffer->Restart();
}

void BufferFiller::Receive(ConstData bytes) {
  if (m_buffer && m_filter) (*m_filter)(bytes, *m_buffer);
}

void BufferFiller::ReceiveEnd() {
  m_buffer = nullptr;
  m_filter = nullptr;
}
