/*
 * Answers the content code's interface calls for an agent without an interface, and supplies its
 * pseudo-random numbers. Most notifications end here; the others go to the action manager or the
 * control manager's stop request. The random numbers come from one process-wide state that
 * GetSomeBits seeds at the first request.
 */
#include "UIConnect.h"

#include "ActionManager.h"
#include "ControlManager.h"
#include "MessageLocation.h"
#include "Site.h"

namespace {

constexpr std::uint32_t kModulus = 2147483647;  // 2^31 - 1
constexpr std::int32_t kMultiplier = 16807;
// Schrage's split of the modulus: 16807 * 127773 + 2836 = 2147483647.
constexpr std::uint32_t kQuotient = 127773;   // kModulus / kMultiplier
constexpr std::int32_t kRemainder = 2836;     // kModulus % kMultiplier

int SystemTimeOfDay(timeval* now) { return ::gettimeofday(now, nullptr); }

}  // namespace

int (*UIConnect::s_timeOfDay)(timeval*) = &SystemTimeOfDay;
std::uint32_t UIConnect::s_state = 0;
bool UIConnect::s_firstUse = true;

void UIConnect::MessageSiteStatus(const Site&, const SiteStatistics&) {}
void UIConnect::MessageFileClosing(MessageFile&) {}
void UIConnect::NewSite(Site&) {}
void UIConnect::UpdateSite(Site&) {}
void UIConnect::ProgressSyncSite() {}
void UIConnect::ProgressSetRange(unsigned long) {}
void UIConnect::ProgressClearRange() {}
void UIConnect::ProgressSetSiteMessage(const Site&, int, int) {}
void UIConnect::ProgressSetRangeOnce(unsigned long) {}
void UIConnect::LocationDelete(const MessageLocation&, bool, bool) {}
void UIConnect::LocationChanged(const MessageLocation&) {}
void UIConnect::SiteDataChanged() {}

bool UIConnect::ProgressActive() { return false; }

bool UIConnect::ProgressGetStopped() { return ControlManager::The().GetStopRequest(); }

void UIConnect::RemoveAdviceIndices(std::uint32_t first, std::uint32_t last) {
  ActionManager::The().RemoveAdviceIndices(first, last);
}

void UIConnect::LocationRelevant(const MessageLocation& message, bool relevant) {
  // The flag is tested first so that a message already marked is not set again.
  if (!(message.GetFlags() & messageflags::kUserNotify)) message.SetUserNotify(true);
  ActionManager::The().LocationRelevant(message, relevant);
}

unsigned long UIConnect::GetSiteCount() {
  unsigned long count = 0;
  for (const Site* site = Site::list; site; site = site->GetNext()) ++count;
  return count;
}

Site* UIConnect::GetSite(unsigned long n) {
  Site* site = Site::list;
  for (; site && n > 0; --n) site = site->GetNext();
  return site;
}

// The three fields do not overlap, so their sum acts as a bitwise join. With all bits set it is
// 65535 * 32768 + 4095 * 8 + 7 = 2147483647, exactly the modulus, which is why the caller has to
// test for that seed.
unsigned long GetSomeBits(const Site& site) {
  const SiteStatistics& statistics = site.GetStatistics();
  const std::uint32_t p = static_cast<std::uint32_t>(statistics.m_processingTime.Microseconds()) & 0xFFF;
  const std::uint32_t c = statistics.m_evaluationCount & 0x7;
  timeval now{};
  const std::uint32_t u = UIConnect::s_timeOfDay(&now) == 0 ? static_cast<std::uint32_t>(now.tv_usec) & 0xFFFF : 0;
  return u * 32768 + p * 8 + c;
}

unsigned long UIConnect::GetRandomNumber(const Site& site) {
  if (s_firstUse) {
    s_firstUse = false;
    s_state = static_cast<std::uint32_t>(GetSomeBits(site));
    // Both lie outside the generator's cycle: 0 stays 0, and the modulus
    // itself would become 0 at the first step.
    if (s_state == 0 || s_state == kModulus) s_state = 1;
  }
  // Computes 16807 * s_state modulo 2147483647 without leaving 32 bits: lo is at most 127772, so
  // its product stays below 2^31. State 127773 gives hi 1, lo 0 and t = -2836; adding the modulus
  // makes it 2147480811.
  const std::uint32_t hi = s_state / kQuotient;
  const std::uint32_t lo = s_state - hi * kQuotient;
  std::int32_t t = kMultiplier * static_cast<std::int32_t>(lo) - kRemainder * static_cast<std::int32_t>(hi);
  if (t < 0) t += static_cast<std::int32_t>(kModulus);
  s_state = static_cast<std::uint32_t>(t);
  return s_state;
}
