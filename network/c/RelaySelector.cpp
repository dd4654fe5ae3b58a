#include "RelaySelector.h"

RelaySelector& RelaySelector::The() {
  static RelaySelector selector;
  return selector;
}

void RelaySelector::Uninitialize() { m_phase = kIdle; }
