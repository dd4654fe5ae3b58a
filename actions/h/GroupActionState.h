// The state evaluation of a group action: may the group run now, and which
// member comes next. A group that starts (its end line is still 0) must
// pass its constraint tests; then the members are walked from the one the
// group stopped at, skipping those that do not apply (a false first
// "activate-when", an analysis, an empty script, not relevant). A member
// that cannot run records its code in its own notation, and the leader's
// current line points at it (the member's number plus 1). Main thread only.
#pragma once

#include "ActionGroupHeaderSet.h"

struct ActionData;
class MessageLocation;

// index and location are the leader's. True: the member numbered member
// (from 0), at memberIndex with message id memberId, may be taken now with
// data filled for it. False: not now (reason in data) or, with finished, no
// member is left. With dataOnly only the post-action values are copied.
bool EvaluateMultiActionState(unsigned long index, MessageLocation& location, ActionGroupHeaderSet& headers,
                              ActionData& data, bool dataOnly, unsigned short& member, bool& finished, bool& fresh,
                              unsigned long& memberIndex, unsigned long& memberId);
// index and location are the member's. False with skip: go on with the
// next member (with marked: its first "activate-when" was false); without
// skip: the group stops here.
bool EvaluateSubActionState(bool fresh, unsigned long index, MessageLocation& location, ActionData& data, bool& skip,
                            bool& marked, unsigned long distributionMinutes);
// The agent is action-locked; no site is exempt.
bool IsGroupActionLocked();
