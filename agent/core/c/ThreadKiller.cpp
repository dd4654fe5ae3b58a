/*
 * Defines the process-wide atomic flag, which starts out as false.
 */
#include "ThreadKiller.h"

std::atomic<bool> ThreadKiller::m_kill{false};
