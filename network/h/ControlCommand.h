// ControlCommand: one command for the agent's main loop, as the UDP listener,
// the command poll and the action script hand it over.
//
// A plain value. The id is carried unchecked: the sources pass any 32-bit
// number through, and only the main loop decides that 1 to 12 are commands
// and everything else (0 above all) is none.
#pragma once

#include <cstdint>

enum class CommandId : std::uint32_t {
  None = 0,
  Gather = 1,
  GatherAction = 2,
  Refresh = 3,
  ForceRefresh = 4,
  QuickForceRefresh = 5,
  GatherNow = 6,
  Register = 7,
  DownloadAvailable = 8,
  GatherHash = 9,
  ForceRefreshHash = 10,
  QuickForceRefreshHash = 11,
  ResendReport = 12,
};

struct ControlCommand {
  CommandId m_id = CommandId::None;
  std::uint32_t m_argument1 = 0;
  std::uint32_t m_argument2 = 0;
};

// Ids 1 to 12 are commands the main loop acts on.
constexpr bool IsKnownCommand(CommandId id) {
  return static_cast<std::uint32_t>(id) >= 1 && static_cast<std::uint32_t>(id) <= 12;
}
