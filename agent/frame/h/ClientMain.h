// ClientMain: the agent's whole run on the main thread, from its first
// singleton to its shutdown record, and the pieces of that run that other
// code and the tests reach.
//
// Guarantees:
// - ClientMain returns the stop reason (0 for the service manager's 15 and
//   16) and sets the reason text to the reason's description. No exception
//   leaves it.
// - Nothing is written to the storage before the single-instance lock is
//   held; a refused second agent writes nothing at all (reason 26).
// - The single-instance lock is released once, last: after the shutdown
//   record is in the client log and the settings file, so a new agent never
//   runs while this one still writes.
// - The service loop runs every manager one after the other; exceptions of
//   the gathering, evaluation, report and action steps are only logged.
#pragma once

#include <cstdint>
#include <memory>

#include "AuthenticationHandler.h"
#include "ClientMeasureLogger.h"
#include "ClientServices.h"
#include "ControlCommand.h"
#include "FileLocation.h"
#include "Instant.h"
#include "StopReason.h"
#include "Stringy.h"
#include "VerRange.h"

struct InspectorSystemData;

// The state the start-up, the loop and the shutdown share for one run.
struct ClientRun {
  ControlCommand m_lastCommand;
  AuthenticationHandler m_handler;
  std::unique_ptr<ClientMeasureLogger> m_measureLogger;
  bool m_statisticsOn = false;
  FileLocation m_statisticsFolder;
  std::unique_ptr<UploadManager> m_uploadManager;
  Stringy m_parentRelay;
};

StopReason ClientMain(void* context, Stringy& reasonText);

class Masthead;
class Site;
// The site made or replaced from a masthead file; null when the masthead is
// refused or the site cannot be made. An action-site masthead (with the
// action-site flag, or replacing the master action site's) also brings the
// operator sites in line when its operator list changed.
Site* AddSiteFromMasthead(const FileLocation& masthead, bool actionSite);
// The operator site, respectively the custom site, that the action site's
// masthead file derives; an existing site of that URL is returned
// unchanged; null (with a debug line) when the masthead is refused, the tag
// or the action site's URL is unusable, or the site cannot be made.
Site* AddOperatorSiteFromMasthead(const FileLocation& actionMasthead, const char* operatorName,
                                  unsigned long sequenceNumber);
Site* AddCustomSiteFromMasthead(const FileLocation& actionMasthead, const char* tag);
// Brings the custom sites in line with the setting array "CustomSites":
// removes the sites no longer listed (or whose URL no longer matches) and
// adds the listed ones that are missing; a tag that cannot be a custom site
// is skipped. BadDivadevovoURL without an action site.
void ResolveCustomSites();
// The operator sites in line with the held operator set and the
// "Administrators" setting array; nothing without an action site.
void ResolveOperatorSites();
// Takes a subscribed site away: its client-log entry, the report manager's
// notice (the closing report of a custom or operator site), then the site
// with its content.
void RemoveSite(Site& site, const char* logText);
// True when the file holds a verified, relevant action-site masthead of this
// agent's format; the masthead is filled in any case.
bool LoadDivadeVovoMasthead(Masthead& masthead, const FileLocation& file);
// Hands the action masthead's endpoints and action-lock rules to the options.
void ApplyDivadeVovoMasthead(const Masthead& masthead);
// The site's stored masthead becomes a copy of the file (replaced whole, by
// a rename); the alternate copy is made only where none is.
void StoreSiteMasthead(const Site& site, const FileLocation& masthead);

// Start-up checks: true when the agent may go on; false after requesting a
// stop with the failing check's reason.
bool Initialize();
// Tears the content state down; the single-instance lock stays held.
void Uninitialize();
// Forgets every site and recreates the action site from its masthead; true
// when an action site exists afterwards.
bool ClientReset(ClientMeasureLogger& logger);
// Returns at once unless a daily quiet period is in force; then sleeps until
// it ends or a stop is requested.
void WaitOutQuietPeriod();

// The service loop, until a stop request or one of its own stop reasons.
void ServiceLoop(ClientRun& run);
// Writes the command's client-log line and acts on it; ids 0 and above 12
// do nothing.
void DispatchCommand(const ControlCommand& command, ClientRun& run);
// The report step after a complete evaluation, by the last command.
void ReportByLastCommand(ClientRun& run);
// A command from an action script, taken before any other at the end of the
// next pass; a later one overwrites one not yet taken.
void SetActionCommand(CommandId id, unsigned long argument1, unsigned long argument2);
// Whether some site's URL checksum equals the hash.
bool ExistsMatchingSite(unsigned long hash);

void ApplyActionLocale();
void ConfigureUploadManager(UploadManager* worker);
void UpdateClientProcessTable(bool set);
bool GetInspectorSystemData(InspectorSystemData* data);
// The action record (the notation's action-state block) of an action that
// the last stop cut off: no result recorded, ended at the line it had
// reached, at now, with no distribution instant.
void ResetInterruptedActionNotation(std::uint8_t* actionRecord);

class PersistentX509RevocationStore;
// The one revocation store: made by the start-up checks, stored once the
// agent is up, deleted (and so stored again) by Uninitialize.
extern PersistentX509RevocationStore* revocationStore;

// The engine's "LanguageRegistrationRange", read by the start-up checks.
extern VerRange EngineInspectorInterfaceRange;
