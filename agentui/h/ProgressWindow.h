// The progress window of a "PROGRESS" request: the message of a running
// action and a "Hide" button; the button or Ctrl+H answers "OK".
#pragma once

#include <X11/Intrinsic.h>

#include "UIRequest.h"

// Builds the window for a request that was read whole, and runs it; does
// not return.
int DoProgressMessage(const UIRequest& request, int argc, char** argv);

void hide_command(Widget widget, XtPointer clientData, XtPointer callData);
// Xt action "Hide".
void Hide(Widget widget, XEvent* event, String* params, Cardinal* count);
