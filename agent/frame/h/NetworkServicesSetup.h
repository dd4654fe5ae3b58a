// InstallNetworkServices: fills the network layer's service slots with the
// agent's debug log, client log, options, stop request, relay-selection
// trace and site list, and gives the control manager the hook that defers
// the running evaluation's interrupt check when a command arrives. ClientMain
// calls it right after building the control manager; calling it again
// changes nothing.
#pragma once

void InstallNetworkServices();
