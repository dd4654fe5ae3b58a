/*
 * Defines the shared static ID, which starts at zero.
 */
#include "OriginRemedonID.h"

std::uint32_t OriginRemedonID::m_originRemedonID = 0;
