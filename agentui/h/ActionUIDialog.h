// The take-action dialog of an "ACTIONUI" request: the action's message and
// an OK button labelled by the request, with an optional cancel button, a
// preview button and its popup, the remind button and interval list, and a
// countdown that answers "OK" by itself.
//
// The dialog answers "OK", "CANCEL", a remind answer or "CLOSED"; every way
// out goes through ExitCleanup.
#pragma once

#include <X11/Intrinsic.h>

#include "UIRequest.h"

// Builds the dialog for a request that was read whole, and runs it; does
// not return.
int DoActionUIMessage(const UIRequest& request, int argc, char** argv);

void ok_command(Widget widget, XtPointer clientData, XtPointer callData);
void cancel_command(Widget widget, XtPointer clientData, XtPointer callData);
// Opens the preview popup; the pressed button stays insensitive while it is
// open.
void preview_command(Widget widget, XtPointer clientData, XtPointer callData);
// Closes the preview popup given as client data.
void close_dialog(Widget widget, XtPointer popup, XtPointer callData);

// Xt actions "Ok", "Cancel", "Preview" and, on the popup shell, "PopupClose".
void Ok(Widget widget, XEvent* event, String* params, Cardinal* count);
void Cancel(Widget widget, XEvent* event, String* params, Cardinal* count);
void Preview(Widget widget, XEvent* event, String* params, Cardinal* count);
void PopupClose(Widget popup, XEvent* event, String* params, Cardinal* count);

// Fills gCountdownString for gCount seconds left.
void UpdateOKCountdownString();
// The countdown's one-second timer.
void RefreshOKCountdownLabel(XtPointer label, XtIntervalId* id);
