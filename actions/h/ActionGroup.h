// ReadActionGroup: reads the header part of a group action (a
// multipart/digest message) from its byte range in a content file and hands
// its fields, all but "content-type", to a header receiver. The read stops
// where the body begins; the member parts are not read.
#pragma once

#include <functional>

#include "ActionGroupHeaderSet.h"
#include "ContentTypeReceiver.h"
#include "Exceptions.h"
#include "FileLocation.h"
#include "MIMEType.h"
#include "MessageReceiver.h"
#include "Range.h"
#include "StructuredFieldMaker.h"

// The header part was read and the body is a digest.
DECLARE_EXCEPTION(ActionGroupHeadersComplete, DebuggableException);
// The message is not a group action, or its header part never ended.
DECLARE_EXCEPTION(ActionGroupHeaderError, DebuggableException);

// Throws ActionGroupHeaderError unless the header part was complete and the
// body a digest; file and format errors of the reader pass on.
void ReadActionGroup(const FileLocation& file, const Range<unsigned long>& bytes, ActionGroupHeaderReceiver& receiver);

class ActionGroupMaker : public MessageReceiver {
public:
  ActionGroupMaker() = default;
  MessageReceiver& operator()(ActionGroupHeaderReceiver& headers, LineReceiver& parts);
  // The length of the stream: a body said to begin at its end is the
  // reader's way of closing a header part that never ended.
  void SetStreamLength(std::uint32_t length) { m_streamLength = length; }

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  ActionGroupHeaderReceiver* m_headers = nullptr;
  LineReceiver* m_parts = nullptr;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  MIMEType::Type m_type = MIMEType::cMessageRfc822;
  std::uint32_t m_streamLength = 0xFFFFFFFF;
};

// The advice-list index of member n (from 0) of the group whose leader is at
// leaderIndex: the n-th single action among the entries that follow the
// leader inside its byte range (a leaf not classified yet is classified
// first); the list's count when there is none.
unsigned long FindSubActionAdviceListIndex(unsigned long leaderIndex, unsigned short n);
// Calls each with the index and the number of every member in turn, in one
// walk, until it returns false.
void ForEachGroupMember(unsigned long leaderIndex, const std::function<bool(unsigned long, unsigned short)>& each);
