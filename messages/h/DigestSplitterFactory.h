// DigestSplitterFactory: the MessageSplitterFactory that cuts multipart
// bodies with a MultipartSplitter into MessageMakers, so that each part is
// read as a message of its own.
//
// Each CreateSplitter adds one MessageMaker (bound to the parts receiver)
// and one MultipartSplitter (bound to that maker, with the boundary of the
// content type as it stands); Release removes the last pair, whatever
// splitter it is given, so splitters are released in the reverse order of
// their creation. Makers and splitters never move, so the line receivers
// handed out stay valid until released. The first 6 pairs live inside the
// object; the nesting bound is the MessagePartMaker's.
#pragma once

#include "ContentTypeReceiver.h"
#include "ExtensibleArray.h"
#include "MessageMaker.h"
#include "MessagePartMaker.h"
#include "MultipartSplitter.h"

class DigestSplitterFactory : public MessageSplitterFactory {
public:
  DigestSplitterFactory() = default;
  DigestSplitterFactory(const DigestSplitterFactory&) = delete;
  DigestSplitterFactory& operator=(const DigestSplitterFactory&) = delete;

  LineReceiver& CreateSplitter(MessageReceiver& parts, ContentTypeReceiver& contentType) override;
  void Release(LineReceiver& splitter) override;

  // Pairs created and not yet released.
  std::uint32_t Open() const { return m_splitters.Length(); }

  ExtensibleArray<MessageMaker, 6> m_makers;
  ExtensibleArray<MultipartSplitter, 6> m_splitters;
};
