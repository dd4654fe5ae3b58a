/*
 * Reads the header of an action part into an ActionData and tests activate-when clauses as their
 * fields end. StartField picks the receiver for a value, EndField finishes the fields that need
 * more than a copy, and ReceiveEnd hands over the numbers and the body type. A clause is tested
 * with the site and origin contexts read so far, so those fields must come before it. A false
 * clause or the start of the body ends the intake of fields.
 */
#include "ActionFieldReceiver.h"

#include <cstring>

#include "ActionParameterTable.h"
#include "AdviceListReceiver.h"
#include "Numeral.h"
#include "OriginRemedonID.h"
#include "SiteMap.h"
#include "URL.h"

namespace {

const std::uint8_t cMaximumClauses = 200;

bool Is(ConstData name, const char* text) {
  ConstData other(text);
  return name.Length() == other.Length() && std::memcmp(name.m_start, other.m_start, name.Length()) == 0;
}

}  // namespace

// Makes the site current for the lifetime of the object. The former value is kept and put back by
// the destructor, so such scopes can nest.
CurrentSite::CurrentSite(ConstData siteUrl) : m_previous(SiteMapHolder::currentSite) {
  SiteMapHolder::currentSite = const_cast<SiteMap*>(SiteMapHolder::SearchForSiteLocator(URL(siteUrl)));
}

CurrentSite::~CurrentSite() { SiteMapHolder::currentSite = m_previous; }

ActionFieldReceiver::ActionFieldReceiver(ActionData& data, bool testEveryClause, GuardReceiverBase* guard)
    : m_data(&data), m_guard(guard), m_testEveryClause(testEveryClause) {
  // A guard passed in stays the caller's; without one the receiver makes and owns its own.
  if (!m_guard) {
    m_ownGuard = std::make_unique<GuardReceiver>(AdviceListReceiver::context);
    m_guard = m_ownGuard.get();
  }
}

void ActionFieldReceiver::Start(std::uint32_t) {
  m_guard->Reset();
  for (std::uint32_t i = 0; i < 4; ++i) {
    // ReceiveEnd copies all four numbers, so one that the header lacks must read as 0.
    m_numberValues[i] = 0;
    m_numbers[i]();
  }
}

DataReceiver& ActionFieldReceiver::Fill(Buffer& target) {
  m_textFiller.m_buffer = &target;
  m_textFiller.m_filter = &DataFilter::copy();
  return m_textFiller;
}

DataReceiver& ActionFieldReceiver::StartField(std::uint32_t, ConstData name) {
  m_inActivateWhen = m_inParameter = m_inPrefetch = false;
  if (!m_moreInput) return DataReceiver::ignore();
  ActionData& d = *m_data;
  // Without m_testEveryClause a clause is taken only while m_resultCode is 0; later ones fall
  // through to the ignoring receiver.
  if (Is(name, "activate-when") && !d.m_cannotRun && (m_testEveryClause || d.m_resultCode == 0)) {
    // The count stops at 200, but further clauses are still tested.
    if (d.m_resultCode < cMaximumClauses) ++d.m_resultCode;
    m_inActivateWhen = true;
    return *m_guard;
  }
  if (Is(name, "action-requires-downloads")) return Fill(d.m_requiresDownloads);
  if (Is(name, "site-context")) return Fill(d.m_siteContext);
  if (Is(name, "remedon-context")) return Fill(d.m_remedonContext);
  if (Is(name, "action-ui-1")) return Fill(d.m_uiLine);
  if (Is(name, "content-type")) return m_contentTypeMaker(m_contentType);
  if (Is(name, "action-distribution-period")) return Fill(d.m_distributionPeriod);
  if (Is(name, "action-parameter")) {
    m_inParameter = true;
    // This field may occur repeatedly, so its text goes to a scratch buffer that EndField adds to
    // the table and empties for the next one.
    return Fill(m_parameterText);
  }
  if (Is(name, "action-download-prefetch")) {
    m_inPrefetch = true;
    return Fill(m_prefetchText);
  }
  if (Is(name, "action-ui-allow-postpone-seconds")) return m_numbers[0](m_numberValues[0]);
  if (Is(name, "action-ui-autorun-seconds")) return m_numbers[1](m_numberValues[1]);
  if (Is(name, "action-ui-progress-title")) return Fill(d.m_progressTitle);
  if (Is(name, "action-ui-progress-text")) return Fill(d.m_progressText);
  if (Is(name, "post-action-shutdown")) return Fill(d.m_postActionShutdown);
  if (Is(name, "post-action-ui-shutdown-allow-cancel")) return m_numbers[2](m_numberValues[2]);
  if (Is(name, "post-action-ui-shutdown-postpone-seconds")) return m_numbers[3](m_numberValues[3]);
  if (Is(name, "post-action-ui-message-title")) return Fill(d.m_postActionMessageTitle);
  if (Is(name, "post-action-ui-message-text")) return Fill(d.m_postActionMessageText);
  return DataReceiver::ignore();
}

void ActionFieldReceiver::TestClause() {
  ActionData& d = *m_data;
  // Stays 0 as the origin if the conversion stores nothing.
  std::uint32_t remedon = 0;
  ConstDataToUint32(d.m_remedonContext.Written(), remedon);
  // The origin is global state and is put back by hand on both the normal and the throwing path;
  // the current site is put back by its own destructor.
  std::uint32_t savedOrigin = OriginRemedonID::m_originRemedonID;
  OriginRemedonID::m_originRemedonID = remedon;
  try {
    CurrentSite site(d.m_siteContext.Written());
    m_guard->Test();
    // The result has to be read before the guard is reset for the next clause.
    d.m_cannotRun = !m_guard->Result();
    m_guard->Reset();
  } catch (...) {
    OriginRemedonID::m_originRemedonID = savedOrigin;
    throw;
  }
  OriginRemedonID::m_originRemedonID = savedOrigin;
  if (d.m_cannotRun) m_moreInput = false;
}

void ActionFieldReceiver::EndField(std::uint32_t) {
  if (m_inActivateWhen) {
    m_inActivateWhen = false;
    TestClause();
  } else if (m_inParameter) {
    m_inParameter = false;
    // Without a table the text is dropped, but the buffer is still emptied.
    if (m_data->m_parameters) m_data->m_parameters->Add(m_parameterText.Written(), true);
    m_parameterText.Restart();
  } else if (m_inPrefetch) {
    m_inPrefetch = false;
    m_data->m_downloads.Add(m_prefetchText.Written());
    m_prefetchText.Restart();
  }
}

LineReceiver& ActionFieldReceiver::StartBody(std::uint32_t position) {
  m_data->m_headerLength = position;
  // Until ReceiveEnd moves the end, the part counts as having an empty body.
  m_data->m_partEnd = position;
  m_moreInput = false;
  return LineReceiver::ignore();
}

void ActionFieldReceiver::ReceiveEnd(std::uint32_t position) {
  ActionData& d = *m_data;
  d.m_partEnd = position;
  d.m_allowPostponeSeconds = m_numberValues[0];
  d.m_autoRunSeconds = m_numberValues[1];
  d.m_shutdownAllowCancel = m_numberValues[2];
  d.m_shutdownPostponeSeconds = m_numberValues[3];
  d.m_bodyType = m_contentType.m_type;
}
