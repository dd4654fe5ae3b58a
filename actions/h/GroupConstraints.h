// The constraint tests of a group action: each turns some of the group's
// header values into a relevance clause, evaluates it on the guard and
// returns whether the constraint holds. A value that is absent holds. The
// group state evaluation runs them in the order of GroupConstraintTests and
// records the code of the first that fails (the last one's code is 11).
#pragma once

#include "ActionGroupHeaderSet.h"
#include "Data.h"

class GuardReceiverBase;

// Evaluates one clause: true unless some value is false; a clause the
// engine cannot evaluate does not hold.
bool TestConstraintClause(GuardReceiverBase& guard, ConstData clause);

bool TestActivationConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestTimeRangeConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestStartTimeConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestActiveUserConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestRetryCountConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestRetryDelayConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestTryCountConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestActionDependencyConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestLockedConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
bool TestMinimumRequiredVersionConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);

struct GroupConstraintTest {
  bool (*test)(GuardReceiverBase&, const ActionGroupHeaderSet&);
  unsigned char code;
};
// In the order they run, each with the result code of its failure.
extern const GroupConstraintTest GroupConstraintTests[10];
// The code of the first test that fails, 0 when every one holds; the
// guard's exceptions pass on.
unsigned char FirstFailedGroupConstraint(GuardReceiverBase& guard, const ActionGroupHeaderSet& headers);
