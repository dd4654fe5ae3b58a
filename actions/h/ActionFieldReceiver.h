// ActionFieldReceiver: reads the header of an action message into an
// ActionData record: tests the "activate-when" clauses (a conjunction: the
// first false one stops the testing and the reading), copies the known text
// and number fields, adds "action-parameter" fields (percent-decoded) to the
// record's parameter table and "action-download-prefetch" fields to its
// download list. "site-context" and "remedon-context" set the context of
// the clauses that come after them. No field aborts the reading: malformed
// parameters are dropped, long texts cut, numbers read up to the first
// character that is not a digit. Once the reader is told to stop (MoreInput
// false), no further field is taken. Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "ActionData.h"
#include "BufferFiller.h"
#include "ContentTypeReceiver.h"
#include "GuardReceiver.h"
#include "IntegerMaker.h"
#include "MessageReceiver.h"
#include "StructuredFieldMaker.h"

class SiteMap;

class ActionFieldReceiver : public MessageReceiver {
public:
  // The clauses are tested on the agent's inspector context, or on guard
  // when one is given (it must outlive the receiver).
  ActionFieldReceiver(ActionData& data, bool testEveryClause, GuardReceiverBase* guard = nullptr);

  void Start(std::uint32_t position) override;
  DataReceiver& StartField(std::uint32_t position, ConstData name) override;
  void EndField(std::uint32_t position) override;
  LineReceiver& StartBody(std::uint32_t position) override;
  void ReceiveEnd(std::uint32_t position) override;

  // The feeder stops once this is false.
  bool MoreInput() const { return m_moreInput; }

private:
  DataReceiver& Fill(Buffer& target);
  void TestClause();

  ActionData* m_data;
  std::unique_ptr<GuardReceiver> m_ownGuard;  // only without a given guard
  GuardReceiverBase* m_guard;
  bool m_inActivateWhen = false;
  bool m_inParameter = false;
  bool m_inPrefetch = false;
  bool m_moreInput = true;
  bool m_testEveryClause;
  BufferFiller m_textFiller;
  BufferOfSize<1024> m_parameterText;
  BufferOfSize<1024> m_prefetchText;
  IntegerMaker m_numbers[4];
  std::uint32_t m_numberValues[4] = {0, 0, 0, 0};
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_contentTypeMaker;
};

// Sets SiteMapHolder::currentSite to the entry of the site URL (null when
// none) and puts the earlier one back at the end of the scope.
class CurrentSite {
public:
  explicit CurrentSite(ConstData siteUrl);
  ~CurrentSite();
  CurrentSite(const CurrentSite&) = delete;
  CurrentSite& operator=(const CurrentSite&) = delete;

private:
  SiteMap* m_previous;
};
