#include "ActionPorts.h"

#include <random>

#include "DownloadConfiguration.h"
#include "OptionsManager.h"
#include "RegistrationManager.h"
#include "RelayQueries.h"

namespace {

ActionPorts defaults;
ActionPorts* installed = nullptr;

}  // namespace

ActionPorts& ActionPorts::The() { return installed ? *installed : defaults; }

void ActionPorts::Install(ActionPorts* ports) { installed = ports; }

Instant ActionPorts::Now() { return Instant::Now(); }

TimeInterval ActionPorts::Elapsed(const Stopwatch& watch) { return watch.ElapsedTime(); }

Instant ActionPorts::ServerDate() { return RegistrationManager::The().GetApparentServerDate(); }

unsigned long ActionPorts::RandomNumber(const Site*) {
  static std::minstd_rand generator{std::random_device{}()};
  return static_cast<unsigned long>(generator());
}

bool ActionPorts::RelayDownloadsAvailable(std::uint32_t actionId, DownloadConfiguration& configuration) {
  return DownloadsAvailable(actionId, configuration);
}

bool ActionPorts::RelevantMessage(unsigned long, MessageLocation&) { return true; }

GuardReceiverBase* ActionPorts::ClauseGuard() { return nullptr; }

void ActionPorts::EvaluateRemedonRelevance(const Site*, unsigned long) {}

void ActionPorts::ClearEvaluationCaches() {}

FileLocation ActionPorts::ActionMasthead() { return OptionsManager::The().ActionMasthead(); }
