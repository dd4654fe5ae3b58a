// InstallNetworkServices: fills the network layer's service slots with the
// agent's debug log, client log, options, stop request, relay-selection
// trace and site list. Called once at start-up (the first use of the control
// manager); calling it again changes nothing.
#pragma once

void InstallNetworkServices();
