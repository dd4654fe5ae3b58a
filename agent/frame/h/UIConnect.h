// UIConnect: what the content code tells a user interface and asks of it,
// and the agent's pseudo-random numbers.
//
// The agent shows no interface of its own, so almost every notification does
// nothing. The few that act forward to the action manager, answer from
// Site::list or tell whether a stop was requested.
//
// GetRandomNumber is the minimal standard generator of Park and Miller
// (multiplier 16807, modulus 2147483647, Schrage's form): every answer lies in
// 1..2147483646. It is seeded once per process, at its first call, from that
// caller's site and the clock (GetSomeBits); later calls ignore the site. A
// seed with no place in the generator's cycle (0, or the modulus itself)
// starts it from 1. Main thread only: the state has no lock.
#pragma once

#include <sys/time.h>

#include <cstdint>

class MessageFile;
class MessageLocation;
class Site;
struct SiteStatistics;

class UIConnect {
public:
  UIConnect() = delete;

  // Notifications that need no interface: they do nothing.
  static void MessageSiteStatus(const Site& site, const SiteStatistics& statistics);
  static void MessageFileClosing(MessageFile& file);
  static void NewSite(Site& site);
  static void UpdateSite(Site& site);
  static void ProgressSyncSite();
  static void ProgressSetRange(unsigned long range);
  static void ProgressClearRange();
  static void ProgressSetSiteMessage(const Site& site, int message, int count);
  static void ProgressSetRangeOnce(unsigned long range);
  static void LocationDelete(const MessageLocation& location, bool inTrash, bool notify);
  static void LocationChanged(const MessageLocation& location);
  static void SiteDataChanged();

  // Always false: there is no progress display.
  static bool ProgressActive();
  // The cancel test of the gather transfers: true once a stop was requested.
  static bool ProgressGetStopped();

  // The message index dropped its entries [first, last).
  static void RemoveAdviceIndices(std::uint32_t first, std::uint32_t last);
  // A message changed relevance: marks it changed since the last report
  // (user-notify) unless it is already, and tells the action manager.
  static void LocationRelevant(const MessageLocation& message, bool relevant);

  // The number of sites in Site::list, and the n-th counted from 0 (null
  // past the end).
  static unsigned long GetSiteCount();
  static Site* GetSite(unsigned long n);

  static unsigned long GetRandomNumber(const Site& site);

private:
  friend struct UIConnectTestAccess;
  friend unsigned long GetSomeBits(const Site& site);

  // gettimeofday; replaced only by tests.
  static int (*s_timeOfDay)(timeval* now);
  static std::uint32_t s_state;
  static bool s_firstUse;
};

// A 31-bit seed: the low 16 bits of the current microseconds in bits 15 to
// 30 (0 when the clock cannot be read), the low 12 bits of the site's
// processing time in microseconds in bits 3 to 14, the low 3 bits of its
// evaluation count in bits 0 to 2.
unsigned long GetSomeBits(const Site& site);
