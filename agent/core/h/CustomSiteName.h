// The name that the settings store keeps for a custom-site tag, for the
// evaluation engine's context.
#pragma once

#include "Data.h"

// The "value" entry of the custom site's settings section, copied into the
// buffer as a NUL-terminated text; an empty text when the entry is absent
// or does not fit. Never throws for a missing entry.
void LookupCustomSiteName(const ConstData& tag, char* buffer, unsigned long size);
