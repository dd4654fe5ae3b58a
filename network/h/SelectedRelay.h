// The selected relay record.
//
// Two process-wide entries, both the default HostSelectorEntry at start: the
// relay selected last (the one the agent registers through) and the previous
// selection, from which the next relay selection starts. Main thread only.
#pragma once

#include "FileLocation.h"
#include "HostSelectorEntry.h"

const HostSelectorEntry& SelectedHostSelectorEntry();
// The selection the next relay selection starts from.
const HostSelectorEntry& PreviousHostSelectorEntry();
// Copies the entry into both records.
void SetSelectedHostSelectorEntry(const HostSelectorEntry& entry);
// Whether a stored relay entry may be used again: every entry may; neither
// argument is consulted.
bool IsValidRelay(const FileLocation& siteFolder, const HostSelectorEntry& entry);
