// MastheadOperatorSetManager: the operator set of the action site's
// masthead that the agent holds, and the operator sites that follow it.
//
// The agent subscribes to the operator site of every operator who is both
// in the held set (by dbname, ignoring case) and in its "Administrators"
// setting array (the site keeps the setting's spelling). The held set starts
// empty and changes only in UpdateSet; a masthead without a usable operator
// list empties it, so the next ResolveOperatorSites removes every operator
// site. Main thread only.
#pragma once

#include "FileLocation.h"
#include "MastheadOperatorSet.h"
#include "URL.h"

class Masthead;

class MastheadOperatorSetManager {
public:
  // Reads the masthead file's operator list; true when the held set
  // changed.
  bool UpdateSet(const FileLocation& actionMasthead, const Masthead& masthead);
  // Removes the operator sites whose operator left the set or the setting
  // array, was renumbered or whose URL no longer matches, then adds the
  // missing ones. The exceptions of building a URL or adding a site pass.
  void ResolveOperatorSites(const FileLocation& actionMasthead, const URL& divadeVovoURL);
  const MastheadOperatorSet& GetMastheadOperatorSet() const { return m_set; }

private:
  MastheadOperatorSet m_set;
};

// The one manager, built at program start.
extern MastheadOperatorSetManager mastheadOperatorSetManager;
