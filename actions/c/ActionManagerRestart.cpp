// The start-up clean-up of the restart marks of actions.
#include "ActionManager.h"

#include "ActionStateBlock.h"
#include "AdviceList.h"
#include "MessageLocation.h"
#include "Notation.h"
#include "NotationFile.h"
#include "Site.h"
#include "UnixPlatform.h"

void ActionManager::InitPendingRestart() {
  // While a restart is still pending the marks hold true and stay as they are.
  if (UnixPlatform::IsAnyRestartPending() || !AdviceList::Exists()) return;
  AdviceList& list = AdviceList::TheAdviceList();
  for (unsigned long index = 0; index < list.Count(); ++index) {
    const MessageLocation& entry = list[index];
    if (!(entry.GetFlags() & messageflags::kComplete) || !entry.GetSite() || !entry.GetSite()->IsActionSite() ||
        !list.IsLeafOrGroupLeader(entry, index))
      continue;
    bool leaderChanged = false;
    {
      NotationReference notation(entry);
      // Both bytes are read before any change, so the two tests below work on the recorded state.
      const std::uint8_t flags = notation->StateBlock()[0];
      const std::uint8_t code = notation->StateBlock()[1];
      if (flags & ActionStateBlock::kWaitsForRestart) {
        notation.Set().StateBlock()[0] &= static_cast<std::uint8_t>(~ActionStateBlock::kWaitsForRestart);
        leaderChanged = (entry.GetFlags() & messageflags::kMultiActionGroup) != 0;
      }
      // 220 is the code that TakeSingleAction records when a restart is asked for. With no restart
      // pending it is out of date, so the flag and the code are cleared together.
      if ((flags & ActionStateBlock::kCodeRecorded) && code == 220) {
        Notation& n = notation.Set();
        n.StateBlock()[0] &= static_cast<std::uint8_t>(~ActionStateBlock::kCodeRecorded);
        n.StateBlock()[1] = 0;
      }
    }
    if (leaderChanged) {
      try {
        NotationReference leader(list.GetMultiActionGroupLeader(index));
        // Set is called for its own effect on the leader's notation; no byte is written here.
        leader.Set();
      } catch (...) {
        // A member whose leader is gone: nothing to mark.
      }
    }
  }
}
