// The host's own IPv4 addresses, as the agent watches them for a change of
// network.
//
// The addresses of every interface that is up, except loopback interfaces
// and the 127.0.0.0/8 block, in the order the system lists its interfaces;
// an address that two interfaces share appears twice. A host without such an
// interface has an empty list. Values are IPAddress numbers (first octet most
// significant). Any thread.
#pragma once

#include <vector>

#include "IPAddress.h"

// Replaces out by the list; false, with out emptied, when the system cannot
// list its interfaces.
bool ReadHostIPv4Addresses(std::vector<IPAddress>& out);
