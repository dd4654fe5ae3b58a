// The agent's version, as its debug log, its requests' User-Agent line and
// its programs' version blocks carry it.
#pragma once

constexpr const char kAgentVersion[] = "6.0.29.06";
