// The failure and signal classes of the download transfers.
//
// DownloadInactivityTimeout reports a transfer that stalled; the signals are
// thrown by the resumable transfer handler (a stop, a cancel or a pause of
// the job, and the checks of a reply against what the job expects) and are
// sorted into failures for good and failures worth a retry by the job that
// ran the transfer. HttpRetryError and HttpFailureError carry a peer's own
// text (the local relay service's). Every class here is registered for
// copying across threads.
#pragma once

#include "Exceptions.h"

DECLARE_EXCEPTION(DownloadInactivityTimeout, DebuggableException);
DECLARE_MESSAGE_EXCEPTION(HttpRetryError, ExceptionPL);
DECLARE_MESSAGE_EXCEPTION(HttpFailureError, ExceptionPL);

DECLARE_SIGNAL(HttpHandlerKilled);
DECLARE_SIGNAL(HttpHandlerCANCEL);
DECLARE_SIGNAL(HttpHandlerPAUSE);
DECLARE_SIGNAL(HttpRestartableHashMismatch);
DECLARE_SIGNAL(HttpRestartableBadContent);
DECLARE_SIGNAL(HttpRestartableBadHttpStatus);
DECLARE_SIGNAL(HttpRestartableSizeMismatch);
DECLARE_SIGNAL(HttpRestartableBadRangeSpecifier);
