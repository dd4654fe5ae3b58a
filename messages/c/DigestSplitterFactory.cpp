/*
 * Builds a splitter for digest parts on top of a message maker, and releases such pairs last
 * first.
 */
#include "DigestSplitterFactory.h"

LineReceiver& DigestSplitterFactory::CreateSplitter(MessageReceiver& parts, ContentTypeReceiver& contentType) {
  MessageMaker* maker = m_makers.Allocate(parts);
  try {
    return *m_splitters.Allocate(*maker, contentType.m_boundary.Written());
  } catch (...) {
    // Without its splitter the maker is given back, keeping both stores paired.
    m_makers.Release(1);
    throw;
  }
}

void DigestSplitterFactory::Release(LineReceiver&) {
  if (m_splitters.Length() > 0) m_splitters.Release(1);
  if (m_makers.Length() > 0) m_makers.Release(1);
}
