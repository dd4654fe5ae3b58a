#include "SelectedRelay.h"

namespace {

HostSelectorEntry& Selected() {
  static HostSelectorEntry entry;
  return entry;
}

HostSelectorEntry& Previous() {
  static HostSelectorEntry entry;
  return entry;
}

}  // namespace

const HostSelectorEntry& SelectedHostSelectorEntry() { return Selected(); }

const HostSelectorEntry& PreviousHostSelectorEntry() { return Previous(); }

void SetSelectedHostSelectorEntry(const HostSelectorEntry& entry) {
  Selected() = entry;
  Previous() = entry;
}

bool IsValidRelay(const FileLocation&, const HostSelectorEntry&) { return true; }
