// The reminder dialog of a "REMIND" request: how many postponed actions are
// pending and whether one restarts or shuts down the computer, an OK button
// that runs them all now ("RUNALL"), and the remind button and interval
// list; with ":AUTO" a countdown gives the remind answer by itself.
#pragma once

#include <X11/Intrinsic.h>

#include "UIRequest.h"

// Builds the dialog for a request that was read whole, and runs it; does
// not return.
int DoRemindMessage(const UIRequest& request, int argc, char** argv);

void runactions_command(Widget widget, XtPointer clientData, XtPointer callData);
// Xt action "RunActions".
void RunActions(Widget widget, XEvent* event, String* params, Cardinal* count);

// Fills gCountdownString for gCount seconds left.
void UpdateRemindCountdownString();
// The countdown's one-second timer.
void RefreshRemindCountdownLabel(XtPointer label, XtIntervalId* id);
