// The console user (GetLocalUserOnConsole, in KlondaContext.h) and the seam
// through which tests choose it in place of utmp and the X server's socket.
#pragma once

#include "KlondaContext.h"

// From now on GetLocalUserOnConsole answers name (null: nobody on the
// console). Tests only; main thread only.
void SetLocalUserOnConsole(const char* name);
