// Relevance on demand.
//
// NewEvaluationContext sets, for its scope, what the engine sees as being
// evaluated: the current site map, the advice list's current index and its
// relevance-evaluation flag; the destructor restores the three, so contexts
// nest.
//
// RelevantMessage evaluates one message of the advice list and, when it is
// relevant, every ancestor, synchronously in its constructor; the result
// fields hold the outcome. Only the message's own header is read. Content
// file errors pass to the caller; an engine error in a guard leaves that
// guard's result unchanged. Main thread only.
#pragma once

#include <cstdint>

#include "DataTee2.h"
#include "EasyBackgroundReceiver.h"
#include "FieldCapture.h"
#include "GuardReceiver.h"
#include "MessageReceiver.h"
#include "ContentTypeReceiver.h"
#include "StructuredFieldMaker.h"

class MessageLocation;
class SiteMap;

class NewEvaluationContext {
public:
  NewEvaluationContext(const SiteMap* siteMap, unsigned long index, bool relevanceEvaluation);
  ~NewEvaluationContext();
  NewEvaluationContext(const NewEvaluationContext&) = delete;
  NewEvaluationContext& operator=(const NewEvaluationContext&) = delete;

private:
  SiteMap* m_siteMap;
  std::uint32_t m_index;
  bool m_relevanceEvaluation;
};

class RelevantMessage;

class RelevantMessageFieldReceiver : public MessageReceiver {
public:
  RelevantMessageFieldReceiver(RelevantMessage& owner, const MessageLocation& location);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  void EndField(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  ClauseGuards m_guards;
  RelevantMessage& m_owner;
  const MessageLocation& m_location;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_typeParser;
  ClauseHeaders m_headers;
  bool m_hasTargetClause = false;
};

class RelevantMessage {
public:
  // climb: also check the ancestors (false for an ancestor itself).
  RelevantMessage(unsigned long index, const MessageLocation& location, bool climb = true);

  void AdviceStart(const GuardResult& result, unsigned long offset, std::uint32_t type, bool targeted, bool failed,
                   bool expired);
  void AdviceEnd(unsigned long) { reading = false; }

  GuardResult result;
  bool reading = true;
  bool targeted = false;
  bool failed = false;
  bool expired = false;
  const MessageLocation* location;
  std::uint32_t offset = 0;
  std::uint32_t type = 0x7000;
};
