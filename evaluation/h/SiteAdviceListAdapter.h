// The advice list as the sites see it (Site::adviceList): the agent installs
// SiteAdviceListAdapter::Install() at start-up, so that loading a site
// restores its messages into the advice list, saving flushes their changed
// notations and destroying a site takes its messages out.
#pragma once

#include "Site.h"

class SiteAdviceListAdapter : public SiteAdviceList {
public:
  void RestoreAdvice(MessageFile& file, unsigned long index, const Range<unsigned long>& range, unsigned long parentOffset,
                     const MessageFlags& flags, const InspectionFingerprint& fingerprint, const unsigned long& id,
                     bool leaderOnly) override;
  void ReReadContentFile(MessageFile& file, bool keepNotations) override;
  void Problematic(MessageFile& file, bool fromWalk) override;
  void FlushDirty(const Site& site) override;
  // Complete leaf and group-leader messages of the site that are relevant
  // or have a false date get the user-notify flag; their notations keep
  // only the low three bits of the state byte.
  void ClearActionStateType(Site& site) override;

  // Makes the process-wide adapter Site::adviceList.
  static void Install();
};
