/*
 * Passes the site layer's calls on to the process-wide advice list, through the one adapter that
 * Install puts in Site::adviceList. Restoring and re-reading go straight to the list, while the
 * other calls do nothing when no list exists.
 */
#include "SiteAdviceListAdapter.h"

#include "AdviceList.h"
#include "MessageLocation.h"
#include "NotationFile.h"

void SiteAdviceListAdapter::RestoreAdvice(MessageFile& file, unsigned long index, const Range<unsigned long>& range,
                                          unsigned long parentOffset, const MessageFlags& flags,
                                          const InspectionFingerprint& fingerprint, const unsigned long& id,
                                          bool leaderOnly) {
  AdviceList::TheAdviceList().RestoreAdvice(file, index, range, parentOffset, flags, fingerprint, id, leaderOnly);
}

void SiteAdviceListAdapter::ReReadContentFile(MessageFile& file, bool keepNotations) {
  AdviceList::TheAdviceList().ReReadContentFile(file, keepNotations);
}

void SiteAdviceListAdapter::Problematic(MessageFile& file, bool fromWalk) {
  if (AdviceList::Exists()) AdviceList::TheAdviceList().Problematic(file, fromWalk);
}

void SiteAdviceListAdapter::FlushDirty(const Site& site) {
  if (AdviceList::Exists()) AdviceList::TheAdviceList().FlushDirty(site);
}

void SiteAdviceListAdapter::ClearActionStateType(Site& site) {
  if (!AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  for (unsigned long i = 0; i < list.Count(); ++i) {
    const MessageLocation& entry = list[i];
    // The site is matched by address, and group members other than the leader are passed over
    // before a notation is referenced.
    if (!(entry.GetFlags() & 0x20) || entry.GetSite() != &site || !list.IsLeafOrGroupLeader(entry, i)) continue;
    NotationReference notation(entry);
    // Bit 0x40 overrides both reasons to notify: flags 0x28 notify, 0x68 do not.
    if (((entry.GetFlags() & 0x8) || notation->DateFalse() != Instant()) && !(entry.GetFlags() & 0x40)) {
      entry.SetUserNotify(true);
    }
    Notation& settable = notation.Set();
    // Keeps the low three bits of the first state byte, so 0x2B becomes 0x03.
    settable.StateBlock()[0] &= 0x07;
  }
}

void SiteAdviceListAdapter::Install() {
  // Static storage keeps the pointer valid after return; a repeated call stores the same address.
  static SiteAdviceListAdapter adapter;
  Site::adviceList = &adapter;
}
