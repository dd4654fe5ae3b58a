#include "RelevantMessage.h"

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "EasyBackgroundReceiver.h"
#include "FileReader.h"
#include "LineMaker.h"
#include "MessageFile.h"
#include "MessageMaker.h"
#include "Site.h"
#include "SiteMap.h"

using namespace messageflags;

NewEvaluationContext::NewEvaluationContext(const SiteMap* siteMap, unsigned long index, bool relevanceEvaluation) {
  AdviceList& list = AdviceList::TheAdviceList();
  m_siteMap = SiteMapHolder::currentSite;
  m_index = list.currentIndex;
  m_relevanceEvaluation = list.relevanceEvaluation;
  SiteMapHolder::currentSite = const_cast<SiteMap*>(siteMap);
  list.currentIndex = static_cast<std::uint32_t>(index);
  list.relevanceEvaluation = relevanceEvaluation;
}

NewEvaluationContext::~NewEvaluationContext() {
  SiteMapHolder::currentSite = m_siteMap;
  if (!AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  list.currentIndex = m_index;
  list.relevanceEvaluation = m_relevanceEvaluation;
}

RelevantMessageFieldReceiver::RelevantMessageFieldReceiver(RelevantMessage& owner, const MessageLocation& location)
    : m_guards(AdviceListReceiver::context),
      m_owner(owner),
      m_location(location) {}

void RelevantMessageFieldReceiver::Start(std::uint32_t) {
  for (GuardReceiver* guard : {&m_guards.relevance, &m_guards.target, &m_guards.fail, &m_guards.expire}) {
    try {
      guard->Reset();
    } catch (...) {
    }
  }
  m_headers.Clear();
  m_contentType.Reset(MIMEType::cMessageRfc822);
  m_hasTargetClause = false;
}

DataReceiver& RelevantMessageFieldReceiver::StartField(std::uint32_t, ConstData name) {
  const ClauseField field = LookupClauseField(name);
  if (DataReceiver* capture = m_headers.Start(field)) return *capture;
  switch (field) {
    case ClauseField::ContentType:
      return m_typeParser(m_contentType);
    case ClauseField::RelevantWhen:
      if (m_headers.classification == kTargeting) m_hasTargetClause = true;
      return m_guards.Clause(m_headers.classification);
    case ClauseField::FailedWhen:
      return m_guards.fail;
    default:
      return DataReceiver::ignore();
  }
}

void RelevantMessageFieldReceiver::EndField(std::uint32_t) { m_headers.EndField(); }

LineReceiver& RelevantMessageFieldReceiver::StartBody(std::uint32_t position) {
  if (!m_owner.reading) return LineReceiver::ignore();
  const MessageFlags flags = m_location.GetFlags();
  const bool groupHeader = m_headers.GroupHeader();
  const bool groupState = groupHeader && NotationStateWord(m_location, 16) != 0;
  bool targeted = m_owner.targeted;
  bool failed = m_owner.failed;
  bool expired = m_owner.expired;
  if (!targeted && m_hasTargetClause) {
    m_guards.target.Test();
    targeted = m_guards.target.Result();
  }
  if (targeted) {
    if (failed && !groupState) {
      m_guards.fail.Test();
      failed = m_guards.fail.Result();
    }
    m_guards.expire.Test();
    expired = !m_guards.expire.Result();
  }
  GuardResult result = m_owner.result;
  const bool startOrEnd = m_headers.StartOrEnd();
  if (startOrEnd || expired || (!targeted && m_hasTargetClause)) {
    result = GuardResult();
  } else if (groupHeader && groupState && (flags & kRelevant)) {
    result.relevant = true;
  } else if (groupHeader && !GroupHeaderWithinLimits(m_location, m_headers.tryLimit, m_headers.retryLimit)) {
    result = GuardResult();
  } else {
    m_guards.relevance.Test(m_owner.result);
    result = m_guards.relevance.GetResult();
  }
  if (m_headers.IsOrWasRelevant() && !result.relevant && !(flags & kHasBeenRelevant)) targeted = false;
  m_owner.AdviceStart(result, position, m_contentType.m_type, targeted, failed, expired);
  return LineReceiver::ignore();
}

void RelevantMessageFieldReceiver::ReceiveEnd(std::uint32_t position) { m_owner.AdviceEnd(position); }

RelevantMessage::RelevantMessage(unsigned long index, const MessageLocation& entry, bool climb) : location(&entry) {
  const MessageFlags flags = entry.GetFlags();
  result.relevant = (flags & kRelevant) != 0;
  targeted = (flags & kBeenTargeted) != 0;
  failed = (flags & kFailed) != 0;
  expired = (flags & kExpired) != 0;
  {
    NewEvaluationContext scope(entry.GetSite() ? entry.GetSite()->GetSiteMap() : nullptr, index, true);
    RelevantMessageFieldReceiver receiver(*this, entry);
    MessageMaker message(receiver);
    LineMaker lines(message);
    FileReadingPath path(entry.GetMessageFile().Location());
    const Range<std::uint32_t> range = entry.GetRange();
    char buffer[1024];
    lines.Start(range.first);
    for (FileReadingLoop loop(Data(buffer, sizeof buffer), path, range.first, range.last); loop.Unfinished() && reading;
         ++loop)
      lines.Receive(loop.Chunk());
    if (reading) lines.ReceiveEnd();
  }
  if (!climb || !result.relevant) return;
  const AdviceList& list = AdviceList::TheAdviceList();
  if (!(flags & kLeaf) && !list.IsMultiActionGroupLeader(index)) return;
  // Every ancestor must be relevant too.
  for (unsigned long at = index;;) {
    const std::uint32_t parentOffset = list[at].GetParentOffset();
    if (parentOffset == 0 || parentOffset > at) return;
    at -= parentOffset;
    RelevantMessage ancestor(at, list[at], false);
    if (!ancestor.result.relevant) {
      result = GuardResult();
      return;
    }
  }
}

void RelevantMessage::AdviceStart(const GuardResult& found, unsigned long at, std::uint32_t messageType,
                                  bool isTargeted, bool isFailed, bool isExpired) {
  result = found;
  offset = static_cast<std::uint32_t>(at);
  type = messageType;
  targeted = isTargeted;
  failed = isFailed;
  expired = isExpired;
  reading = false;
}
