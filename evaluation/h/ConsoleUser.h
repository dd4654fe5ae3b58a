// GetLocalUserOnConsole: the user logged in on the console while an X server
// runs, or null.
//
// The utmp-reading form comes with the evaluation's platform operations;
// until then the answer is what SetLocalUserOnConsole last set (null at
// start), which is also how tests choose a console user. Main thread only.
#pragma once

const char* GetLocalUserOnConsole();
// Null: no console user.
void SetLocalUserOnConsole(const char* name);
