// MilliSecondSleep: the one blocking wait of the system.
//
// Blocks only the calling thread, for at least the given number of
// milliseconds, and may be called from any thread. A signal that arrives
// meanwhile (the agent catches several) does not end the wait early: the
// rest of the time is waited after its handler has run. Nothing of the
// agent's own (stop requests, flags) can cut the wait short either; callers
// that must react to a stop cut their waits into slices.
#pragma once

void MilliSecondSleep(unsigned long milliseconds);
