// Nested MIME parts: MessagePartMaker walks a tree of containers (multipart
// bodies, digests of messages) while it streams past and presents every
// level, container or leaf, to one MessagePartReceiver.
//
// For each message or part the receiver sees Start, its fields (the
// "content-type" value also goes to the maker's own ContentTypeReceiver),
// then RecurseStartBody with the level's type. Answering false makes the
// level a leaf: StartBody, the body lines, ReceiveEnd. Answering true makes
// it a container: the receiver's SplitterFactory supplies a line receiver
// that cuts the body into parts and feeds each back into the maker as a
// message of its own, and the level ends with RecurseEnd in place of
// ReceiveEnd. A part without a "content-type" field gets the receiver's
// DefaultPartType for the enclosing type (message/rfc822 inside a
// multipart/digest, text/plain elsewhere); a field that is present but empty
// gives text/plain. Levels end innermost first and the enclosing type is
// restored at each end.
//
// Guarantees: no allocation up to 6 open containers and 10 open messages;
// past cMaximumMessageNesting (64) open containers, descending into one
// more throws MessageNestingTooDeep before anything is created for it, so a
// hostile file cannot exhaust the stack. The maker reports nothing else of
// its own; an exception from a receiver leaves the stacks partly filled
// until Reset or the destructor releases every splitter, innermost first.
#pragma once

#include <cstdint>

#include "ContentTypeReceiver.h"
#include "DataReceiver.h"
#include "DataTee2.h"
#include "ExtensibleArray.h"
#include "MIMEType.h"
#include "MessageReceiver.h"
#include "StructuredFieldMaker.h"

class MessageSplitterFactory {
public:
  // A line receiver that cuts a body into parts and feeds each to parts; the
  // boundary is read from contentType now.
  virtual LineReceiver& CreateSplitter(MessageReceiver& parts, ContentTypeReceiver& contentType) = 0;
  // The splitter is no longer needed; splitters are released in the reverse
  // order of their creation.
  virtual void Release(LineReceiver& splitter) = 0;
  virtual ~MessageSplitterFactory() = default;
};

class MessagePartReceiver : public MessageReceiver {
public:
  // The body of a message of this type begins; true descends into it (the
  // receiver's StartBody is then not called). The type may be changed.
  virtual bool RecurseStartBody(std::uint32_t position, MIMEType& type) = 0;
  // A message that was descended into ends, in place of ReceiveEnd.
  virtual void RecurseEnd(std::uint32_t /*position*/, MIMEType& /*type*/) {}
  // The factory that splits a body of this type.
  virtual MessageSplitterFactory& SplitterFactory(MIMEType& type) = 0;
  // The type of a part without a "content-type" field inside a message of
  // the enclosing type.
  virtual MIMEType DefaultPartType(MIMEType enclosing) {
    return enclosing == MIMEType::cMultipartDigest ? MIMEType(MIMEType::cMessageRfc822) : MIMEType(MIMEType::cTextPlain);
  }
};

struct MessageParentInfo {
  MessageSplitterFactory* m_factory;
  LineReceiver* m_splitter;
};

class MessagePartMaker : public MessageReceiver {
public:
  MessagePartMaker();
  explicit MessagePartMaker(MessagePartReceiver& receiver);
  ~MessagePartMaker() override;
  MessagePartMaker(const MessagePartMaker&) = delete;
  MessagePartMaker& operator=(const MessagePartMaker&) = delete;

  // Unbound, the maker reads and drops what it is fed.
  void SetReceiver(MessagePartReceiver& receiver) { m_receiver = &receiver; }

  // Releases every splitter (innermost first), forgets the saved types and
  // starts again as before the first message.
  void Reset();

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  void EndField(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  // Open containers, innermost last.
  std::uint32_t Depth() const { return m_parents.Length(); }

private:
  void ReleaseParents();
  // The bound receiver; unbound, a receiver that reads every level as a
  // leaf and drops it.
  MessagePartReceiver& Receiver() const;

  ExtensibleArray<MessageParentInfo, 6> m_parents;
  ExtensibleArray<MIMEType, 10> m_types;
  StructuredFieldMaker m_fieldMaker;
  DataTee2 m_tee;
  bool m_descending = false;
  ContentTypeReceiver m_contentType;
  MessagePartReceiver* m_receiver = nullptr;
  MIMEType m_partType = MIMEType::cMessageRfc822;
};
