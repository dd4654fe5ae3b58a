/*
 * Hands out the installed environment, or a shared default one while the installed pointer is
 * null.
 */
#include "RelayEnvironment.h"

namespace {

RelayEnvironment*& Installed() {
  static RelayEnvironment* environment = nullptr;
  return environment;
}

}  // namespace

void SetRelayEnvironment(RelayEnvironment* environment) { Installed() = environment; }

RelayEnvironment& TheRelayEnvironment() {
  static RelayEnvironment defaults;
  return Installed() ? *Installed() : defaults;
}
