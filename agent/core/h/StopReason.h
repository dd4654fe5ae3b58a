// StopReason: why the agent stops, as a code of the table stopDescriptions.
//
// The table has 26 rows, codes 1 to 26 in order, each with the text that the
// shutdown entry of the client log carries. 0 means no reason; several codes
// are kept for compatibility and never set (8, 9, 10, 13, 14 and 16).
#pragma once

#include <cstdint>

using StopReason = std::uint32_t;

namespace stopreason {
constexpr StopReason kNone = 0;
constexpr StopReason kNoInitialActionSite = 1;
constexpr StopReason kInitialRegistrationFailure = 2;
constexpr StopReason kInitialResetFailure = 3;
constexpr StopReason kNoActionSite = 4;
constexpr StopReason kRegistrationFailure = 5;
constexpr StopReason kResetFailure = 6;
constexpr StopReason kUnexpectedError = 7;
constexpr StopReason kExitActionWhileEvaluating = 11;
constexpr StopReason kUnexpectedErrorWhileEvaluating = 12;
constexpr StopReason kServiceManagerStop = 15;
constexpr StopReason kServiceManagerShutdown = 16;
constexpr StopReason kMinimumSystemRequirements = 17;
constexpr StopReason kMissingEngine = 18;
constexpr StopReason kIncompatibleEngine = 19;
constexpr StopReason kStorageCreationError = 20;
constexpr StopReason kFailedLoadingActionSiteMasthead = 21;
constexpr StopReason kUnexpectedErrorLoadingActionSiteMasthead = 22;
constexpr StopReason kFailedLoadingActionSiteFromMasthead = 23;
constexpr StopReason kFailedLoadingActionSite = 24;
constexpr StopReason kUnexpectedErrorLoadingSites = 25;
constexpr StopReason kAlreadyRunning = 26;
}  // namespace stopreason

struct StopDescription {
  StopReason m_code;
  const char* m_text;
};

constexpr std::uint32_t kStopDescriptionCount = 26;
extern const StopDescription stopDescriptions[kStopDescriptionCount];
