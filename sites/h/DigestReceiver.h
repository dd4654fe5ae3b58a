// Walking content files.
//
// A content file is one MIME message whose body is a multipart/digest of
// content messages; it may be wrapped in multipart/signed, and a message may
// itself hold a digest (a group and its members). A DigestReceiver follows
// that nesting as a MessageMaker feeds it, builds the readers of each nested
// body on its own stacks and tells its subclasses where every message
// starts, where its body starts and where it ends. Containers may nest at
// most cMaximumMessageNesting deep: one more throws MessageNestingTooDeep
// (the file walkers turn it into MessageFileError), so a hostile chain of
// encapsulated messages cannot exhaust the stack.
//
// Fields are ignored here; a subclass that needs the content type routes
// "content-type" to ContentTypeParser().
#pragma once

#include <cstdint>

#include "BufferFiller.h"
#include "ContentTypeReceiver.h"
#include "ExtensibleArray.h"
#include "IntegerMaker.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "MessageReceiver.h"
#include "MultipartSplitter.h"
#include "StructuredFieldMaker.h"

class DigestReceiver : public MessageReceiver {
public:
  DigestReceiver();
  DigestReceiver(const DigestReceiver&) = delete;
  DigestReceiver& operator=(const DigestReceiver&) = delete;

  void Start(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;
  // For a message a subclass treats as a leaf but whose parts it reads:
  // message/rfc822 and multipart bodies other than digest and signed are
  // descended into, anything else is ignored.
  virtual LineReceiver& StartLeafBody(std::uint32_t position);
  // Ends a message whose body StartLeafBody read.
  void ReceiveLeafEnd(std::uint32_t position);
  // Empties every stack and starts over.
  virtual void Reset();

  // The current message is multipart/related with the analysis type.
  bool AnalysisType() const;

  // The parser for a "content-type" field of the current message.
  DataReceiver& ContentTypeParser() { return m_contentTypeParser(m_contentType); }

  bool m_leaf = false;
  std::uint32_t m_depth = 0;
  std::uint32_t m_messageStart = 0;
  std::uint32_t m_position = 0;
  ContentTypeReceiver m_contentType;
  std::uint32_t m_currentType = MIMEType::cMessageRfc822;
  ExtensibleArray<std::uint32_t, 8> m_savedTypes;
  ExtensibleArray<MultipartSplitter, 4> m_splitters;
  ExtensibleArray<MessageMaker, 4> m_makers;
  ExtensibleArray<SignatureRemover, 2> m_removers;
  StructuredFieldMaker m_contentTypeParser;
  BufferFiller m_filler;

private:
  // Throws MessageNestingTooDeep when one more container would pass the
  // bound.
  void CheckNesting() const;
  LineReceiver& PushMaker();
  LineReceiver& PushSplitter(LineReceiver& parts);
  void Pop(std::uint32_t splitters, std::uint32_t makers, std::uint32_t removers);
};

// Looks for one action id: a leaf whose "x-remedon-id" is that id.
class ActionExistsReceiver : public DigestReceiver {
public:
  explicit ActionExistsReceiver(unsigned long actionId) : m_actionId(static_cast<std::uint32_t>(actionId)) {}

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  LineReceiver& StartBody(std::uint32_t position) override;

  IntegerMaker m_idMaker;
  std::uint32_t m_id = 0;
  std::uint32_t m_actionId;
  bool m_found = false;
};

// Feeds a file's bytes through a line maker and a message maker into a
// digest receiver.
class AdviceMaker {
public:
  explicit AdviceMaker(DigestReceiver& receiver) : m_receiver(receiver), m_message(receiver), m_lines(m_message) {}

  void StartFile();
  void Receive(ConstData data) { m_lines.Receive(data); }
  void EndFile();

  DigestReceiver& m_receiver;
  MessageMaker m_message;
  LineMaker m_lines;
};

// Message ranges in a content file are 32-bit: a file of 4 GiB or more
// throws FileSizeOverflow before anything of it is read.
void CheckContentFileSize(const FileLocation& file);

// Reads a whole file through the receiver, which is reset before and after
// (also when the walk throws). A file of 4 GiB or more: FileSizeOverflow.
void WalkContentFile(const FileLocation& file, DigestReceiver& receiver);

// The engine's reader of one header field. With an empty name the first
// field matches and name is set to its name; otherwise the first field of
// that name (ignoring case). value is the matched field's text and rest the
// header after it. True when a field matched; a match in the last field
// leaves rest empty, so that a caller enumerating with an empty name and
// rest as the next header sees every field and then false.
bool FRGetRemedonHeader(ConstData& header, ConstData& name, ConstData& value, ConstData& rest);
