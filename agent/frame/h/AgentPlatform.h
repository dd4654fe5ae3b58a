// The agent's bindings to its platform, set up at start-up and held for the
// process: the out-of-memory handler, the storage root and library folder
// from the settings, the single-instance lock, the storage access check, the
// host program's entry in the module list, inspector library loading, the
// download tunnel, and two hooks that do nothing on this platform.
//
// Guarantees:
// - IsOnlyInstance never waits: it tries the lock on
//   "<storage root>/.KLDClientRunning" once. While another process holds it,
//   the answer is false and nothing is created but the lock's companion
//   files. The lock is held until ReleaseSingleInstanceLock or the process's
//   end (it is close-on-exec, so a program this one starts does not keep
//   it).
// - PlatformStoragePathSetup reads the two paths through the settings store
//   only: it builds no OptionsManager, which may repair stored settings, so
//   a refused second agent writes nothing.
// - LoadInspectors loads each module name at most once per process.
// Main thread only.
#pragma once

#include <new>

#include "FileLocation.h"
#include "Stringy.h"
#include "VerRange.h"

// What a failed allocation throws once SetNewHandler ran.
class MemoryFullError : public std::bad_alloc {
public:
  MemoryFullError() = default;
  const char* what() const noexcept override { return "MemoryFullError"; }
  std::uint32_t m_value = 0;
};

void SetNewHandler();
void PlatformStoragePathSetup();
void MakeKLDClientRunningLocation(FileLocation& location);
bool IsOnlyInstance();
// The single-instance lock's file that something other than a file (a
// folder) stands in place of; empty when there is none.
std::string BlockedInstanceLock();
void ReleaseSingleInstanceLock();
bool ReleaseOnlyInstance();
bool HasMinimumSystemRequirements();
bool IsCompatibleInspector(const FileLocation& library, Stringy& moduleName, const VerRange& engineRange);
bool LoadInspectors(const VerRange& engineRange);
bool UnloadInspectors();
void SelectDownloadModule();
void FlushWorkingSet();
unsigned long AdjustStackLimit(unsigned long bytes);

// The trust anchors of signed content from the start-up settings of the
// GlobalOptions section, which only the administrator's settings file holds
// (no action or server writes that section): "RootCertificateFile" (a DER
// file), "NamePairCertificateFiles" (eight DER files, ';' between them, in
// pair order) and "PrivateArcFile" (8 octets). Each setting that is unset or
// empty keeps the built-in data. Paths must be absolute. False, with a debug
// line naming the setting and nothing changed, when a named file is not
// absolute, cannot be read or does not decode, or the pairs are not eight.
// Runs before any signed content is read.
bool ConfigureTrustAnchors();

// Fills the seams of the subsystems below the frame: the site debug line,
// data-change notice and masthead relevance guard; the advice list the sites
// restore into; the message-state observer (display and client log); the
// process table's and the evaluation timer's setting readers; the action
// commands' services. Before any site loads.
void InstallSubsystemHooks();
// Its steps for the gather pass (port and hooks), the report, and the
// evaluation's stop test, action state, process refresh and notation log.
void InstallGatherPort();
void InstallReportHooks();
void InstallEvaluationHooks();

// The program's own context range, "24-24".
constexpr const char kProgramContextRange[] = "24-24";
