// What the host-selection tests share.
#pragma once

#include <vector>

#include "HostSelector.h"

namespace hostselectortest {

// Every candidate in the order handed out, until NoMoreHosts.
inline std::vector<HostSelectorEntry> SelectAll(HostSelector& selector) {
  std::vector<HostSelectorEntry> out;
  for (;;) {
    try {
      out.push_back(selector.SelectHost());
    } catch (const NoMoreHosts&) {
      return out;
    }
  }
}

}  // namespace hostselectortest
