// What an action may change about the agent's sites, gathering, inspector
// libraries and the content item behind it: the subscribe commands, the
// gather schedule, "relay select", "notify client", the module commands and
// "remedon delete" / "remedon restore".
//
// Inspector libraries are never replaced while in use: "module delete" and
// "module add" only stage the change (a "__del" marker file, or the new
// library) in the module staging folder, and "module commit" carries it out
// between unloading and loading the libraries.
#include <strings.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "ActionServices.h"
#include "ActionShellCommand.h"
#include "AdviceList.h"
#include "AdvicePool.h"
#include "FileHandle.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileType.h"
#include "FileUtilities.h"
#include "Notation.h"
#include "NotationFile.h"
#include "PercentEncoding.h"
#include "ReservedNames.h"
#include "Site.h"
#include "StoragePath.h"

namespace {

bool Exists(const FileLocation& location) {
  FileItem item;
  return item.TryToGet(location);
}

// Letters, digits and hyphens only, 1 to 64 of them. CustomSiteCommand puts the tag into a
// settings key without encoding it, so a backslash here would change which key is addressed.
bool IsSiteTag(const char* tag) {
  std::size_t n = std::strlen(tag);
  if (n < 1 || n > 64) return false;
  for (const char* c = tag; *c; ++c) {
    bool letterOrDigit = (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
    if (!letterOrDigit && *c != '-') return false;
  }
  return true;
}

bool IsDeleteMarker(const Stringy& name) {
  std::size_t n = std::strlen(cRESERVED_DELETE_PREFIX);
  return strncasecmp(name.Text(), cRESERVED_DELETE_PREFIX, n) == 0;
}



}  // namespace

bool ActionShellCommand::SubscribeCommand() {
  // Only an action from a site of this kind that is not an operator site may subscribe; others are
  // refused without a log line.
  if (!m_site || !m_site->IsAnyDivadeVovo() || m_site->IsOperatorSite()) return false;
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  Stringy path;
  // The whole argument is one path. Only the quotes are dropped, so "/tmp/my file" in quotes keeps
  // its blank.
  for (const char* c = substituted.Text(); *c; ++c)
    if (*c != '"') path += ConstData(c, 1);
  FileLocation masthead = MakeFileLocation(path.Text());
  Site* site = nullptr;
  try {
    // An empty path and a file that does not exist leave the site null and are reported as not
    // found; only an exception counts as a failed read.
    if (path.GetLength() != 0 && Exists(masthead)) site = ActionServices::The().AddSiteFromMasthead(masthead);
  } catch (...) {
    LogEchoFailure("Failed reading masthead", substituted);
    return false;
  }
  if (!site) {
    LogEchoFailure("Masthead not found", substituted);
    return false;
  }
  site->MarkForAutomaticGather();
  site->SetActionAfterGather(1);
  ActionServices::The().SetGatherSelectedPending();
  LogEchoSuccess(substituted);
  return true;
}

namespace {

// Compares addresses only and does not look into the site it is asked about.
bool InSiteList(const Site* site) {
  for (const Site* listed = Site::list; listed; listed = listed->GetNext())
    if (listed == site) return true;
  return false;
}

}  // namespace

bool ActionShellCommand::UnsubscribeCommand() {
  if (m_site && m_site->IsAnyDivadeVovo()) {
    LogEchoFailure("Cannot unsubscribe from action site", m_arguments);
    return false;
  }
  if (!m_site || !InSiteList(m_site)) {
    LogEchoFailure("Site not found", m_arguments);
    return false;
  }
  // The background walk must not run while a site is being deleted. Both ways out of the block
  // below start it again, the failing one before it passes the exception on.
  AdvicePool::StopIdle();
  try {
    // Told while the site still exists, since the deletion follows.
    ActionServices::The().SiteUnsubscribing(*m_site);
    Site* site = m_site;
    m_site = nullptr;  // deleted with its files: later lines log without it
    // Through the pool where there is one, so that the background walk,
    // stopped just now inside this site perhaps, forgets its place there.
    if (AdvicePool::Exists())
      AdvicePool::TheAdvicePool().DeleteSite(*site);
    else
      Site::DeleteSite(*site);
    // Set only when the deletion went through; an exception skips it.
    AdvicePool::sitesChanged = true;
  } catch (...) {
    AdvicePool::StartIdle();
    throw;
  }
  AdvicePool::StartIdle();
  return true;
}

bool ActionShellCommand::CustomSiteAddCommand() { return CustomSiteCommand(true); }
bool ActionShellCommand::CustomSiteDeleteCommand() { return CustomSiteCommand(false); }

// Adding reads "tag as name on date", deleting only "tag on date". The first thing that goes wrong
// sets note, and a note that is still null at the end of the checks means the setting can be
// written.
bool ActionShellCommand::CustomSiteCommand(bool add) {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* tag = words.Next();
  if (!tag) return false;
  const char* note = nullptr;
  Stringy siteName;
  const char* date = nullptr;
  // NextIs is called only when adding, because a delete has no "as" and the word must stay there
  // for OnDate.
  if (add && !words.NextIs("as")) {
    note = "Missing 'as' keyword";
  } else if (!IsSiteTag(tag)) {
    note = "Invalid sitetag";
  } else {
    if (add) {
      const char* name = words.Next();
      if (!name || !*name)
        note = "Missing sitename";
      else
        siteName = PercentDecode(ConstData(name));
    }
    if (!note) note = words.OnDate(date);
  }
  if (!note) {
    Stringy key = SettingsRoot() + "CustomSites\\" + tag;
    ActionServices& services = ActionServices::The();
    bool written = add ? services.SetSetting(key.Text(), siteName.Text(), date) : services.DeleteSetting(key.Text(), date);
    if (!written) {
      note = add ? "Error writing custom site designator to registry" : "Error writing custom site setting to registry";
    } else {
      services.SetForceColumnUpdate();
      // The custom sites are worked out from the setting just written, and only then is the
      // action's own site looked up again.
      services.ResolveCustomSites();
      RefindSite();  // the action's own custom site may have gone
      LogEchoSuccess(substituted);
      return true;
    }
  }
  LogEchoFailure(note, substituted);
  return false;
}

bool ActionShellCommand::ReEvaluateCommand() {
  // The site may have left the list since the action began, so it is looked for there before it is
  // handed on.
  if (!m_site || !InSiteList(m_site)) {
    LogEchoFailure("Site not found", m_arguments);
    return false;
  }
  ActionServices::The().ReEvaluateSite(*m_site);
  LogEchoSuccess(m_arguments);
  return true;
}

// An action without a site has nothing to schedule, and that counts as success.
bool ActionShellCommand::SetSiteSchedule(int option) {
  if (m_site) m_site->SetScheduleOption(static_cast<ScheduleOption>(option));
  return true;
}

bool ActionShellCommand::CustomScheduleCommand() {
  const char* text = m_arguments.Text();
  while (*text == ' ' || *text == '\t') ++text;
  // Text without a number gives 0. The shift below lets 4294967295 through, which still fits the
  // 32-bit repeat time, while 4294967296 shifts to 1 and is ignored.
  long long seconds = std::strtoll(text, nullptr, 10);
  if ((seconds >> 32) >= 1) return true;  // 2^32 seconds or more: nothing changes
  if (m_site) {
    m_site->SetScheduleOption(1);
    m_site->SetUserRepeat(static_cast<std::uint32_t>(seconds));
  }
  return true;
}

bool ActionShellCommand::EnableGatherCommand() {
  ActionServices::The().EnableGathering();
  LogEchoSuccess(m_arguments);
  return true;
}

bool ActionShellCommand::RelaySelectCommand() {
  ActionServices::The().ForceRelaySelect();
  LogEchoSuccess(m_arguments);
  return true;
}

bool ActionShellCommand::NotifyClientCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  substituted.StripLeadingAndTrailingWhite();
  if (strcasecmp(substituted.Text(), "ForceRefresh") != 0) {
    LogEchoFailure("Invalid notify client command.", substituted);
    return false;
  }
  ActionServices& services = ActionServices::The();
  // The refresh needs a registered client and an action site; each missing condition has its own
  // note, and the request is made only when both hold.
  if (services.IsUnregistered()) {
    LogEchoFailure("Not registered.", substituted);
    return false;
  }
  Site* actionSite = services.ActionSite();
  if (!actionSite) {
    LogEchoFailure("No action site.", substituted);
    return false;
  }
  services.SetForceRefreshCommand(*actionSite);
  LogEchoSuccess(substituted);
  return true;
}

bool ActionShellCommand::DeleteModuleCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* name = words.Next();
  try {
    // The marker names a library of the inspector folder: one plain name.
    if (!IsPlainName(name)) throw std::invalid_argument("module name");
    const FileLocation& stage = StoragePath::GetModuleStageLocation();
    FileUtilities::ForceDirectoryExistence(stage);
    // The marker is an empty file whose name says it all: the reserved prefix followed by the
    // library's name. CommitModulesCommand cuts the prefix off again to learn what to delete.
    Stringy marker(cRESERVED_DELETE_PREFIX);
    marker += name;
    FileWritingPath file(FileLocation(stage, marker.Text()), FileWritingPath::OpenNewFile(), AdviceFileTypes::Miscellany());
    file.Close();
  } catch (...) {
    LogEchoFailure("Failed writing to stage file", substituted);
    return false;
  }
  LogEchoSuccess(substituted);
  return true;
}

namespace {

// The inspector folder holds a library of this name and the stage folder
// no deletion marker for it.
bool ReplacesWithoutDelete(const FileLocation& stage, const char* name) {
  Stringy marker(cRESERVED_DELETE_PREFIX);
  marker += name;
  return Exists(FileLocation(StoragePath::GetInspectLocation(), name)) && !Exists(FileLocation(stage, marker.Text()));
}

}  // namespace

// Unpacks a module file into the stage folder. A library that is already installed may be replaced
// only if "module delete" was staged for it first, and this is tested for the file's own name and
// again for the name found inside the module, as the two can differ.
bool ActionShellCommand::AddModuleCommand() {
  Stringy substituted;
  if (!SubstituteArguments(substituted)) return false;
  ArgWords words(substituted);
  const char* path = words.Next();
  const char* note = nullptr;
  if (!path || !*path) {
    note = "no file name specified";
  } else {
    const char* slash = std::strrchr(path, '/');
    // "/tmp/x.so" gives "x.so". A path that ends in a slash leaves an empty name, which is refused
    // as not found.
    const char* name = slash ? slash + 1 : path;
    FileLocation file = MakeFileLocation(path);
    if (!*name || !Exists(file)) {
      note = "New module not found";
    } else if (!IsPlainName(name)) {
      note = "Failed creating stage file";
    } else {
      try {
        const FileLocation& stage = StoragePath::GetModuleStageLocation();
        // Tested before unpacking, so the common mistake is reported without anything being
        // written to the stage folder.
        if (ReplacesWithoutDelete(stage, name)) {
          note = "Stage file should already exist";
        } else {
          FileUtilities::ForceDirectoryExistence(stage);
          const char* notationFolder = m_notationFolderPath ? m_notationFolderPath->Text() : ".";
          FileLocation temporary = StoragePath::MakeTempFileLocation(notationFolder, name);
          Stringy staged;
          if (!ActionServices::The().NewModule(file, stage, temporary, staged)) {
            note = "Failed creating stage file";
          } else if (ReplacesWithoutDelete(stage, staged.Text())) {
            // The commit replaces the library of the staged name, so that is
            // the name the rule is about.
            FileUtilities::RemoveEntry(FileLocation(stage, staged.Text()));
            note = "Stage file should already exist";
          }
        }
      } catch (...) {
        note = "Failed creating stage file";
      }
    }
  }
  if (note) {
    LogEchoFailure(note, substituted);
    return false;
  }
  LogEchoSuccess(substituted);
  return true;
}

namespace {

// Puts the staged library in place without ever writing the file a running
// process maps: a copy under a temporary name that the loader skips (it
// takes only names ending in ".so"), forced to the disk, then renamed over
// the old library, so a crash leaves the old library or the new one whole.
void ReplaceLibrary(const FileLocation& staged, const FileLocation& inspectors, const Stringy& name) {
  Stringy temporaryName("__");
  temporaryName += name;
  temporaryName += ".partial";
  // "a.so" is copied as "__a.so.partial" in the same folder as the target, because a rename works
  // only within one file system.
  const FileLocation temporary(inspectors, temporaryName.Text());
  const FileLocation target(inspectors, name.Text());
  // Clears what an interrupted earlier commit may have left under this name.
  FileUtilities::RemoveEntry(temporary);
  try {
    FileUtilities::CopyFile(staged, temporary);
    // Opened again only to flush it; the temporary object is gone at the end of the line. Flushing
    // after the rename would let a crash leave the final name on unfinished contents.
    FileWritingPath(temporary, FileWritingPath::OpenExistingFile()).Flush();
    if (std::rename(temporary.FullPathName(), target.FullPathName()) != 0) FileUtilities::ThrowError(errno);
  } catch (...) {
    FileUtilities::RemoveEntry(temporary);
    throw;
  }
}

}  // namespace

// Checks all staged libraries, unloads the inspectors, applies deletions and then additions, and
// loads the inspectors again. One library that fails does not stop the others, but it makes the
// command fail at the end.
bool ActionShellCommand::CommitModulesCommand() {
  ActionServices& services = ActionServices::The();
  const FileLocation& stage = StoragePath::GetModuleStageLocation();
  // Without a stage folder there is nothing to apply, yet the libraries are still unloaded and
  // loaded again.
  bool staged = Exists(stage);
  if (staged) {
    for (FileLoop loop(stage); loop.Unfinished(); ++loop) {
      Stringy name(loop.Location().Name());
      if (IsDeleteMarker(name)) continue;
      Stringy moduleName;
      // This pass runs before anything is unloaded or deleted, so a single incompatible library
      // stops the commit with the installed set unchanged.
      if (!services.IsCompatibleInspector(FileLocation(stage, name.Text()), moduleName)) {
        Stringy note("Incompatible module '");
        note += moduleName;
        note += "'";
        LogEchoFailure(note.Text(), m_arguments);
        return false;
      }
    }
  }
  if (!services.UnloadInspectors()) return false;
  LogEcho("", Stringy());
  bool failed = false;
  const FileLocation& inspectors = StoragePath::GetInspectLocation();
  std::size_t prefix = std::strlen(cRESERVED_DELETE_PREFIX);
  if (staged) {
    // Deletions come first. A replacement is staged as a marker and a new library of the same
    // name, and in the other order the marker would remove the library just put in place.
    for (FileLoop loop(stage); loop.Unfinished(); ++loop) {
      Stringy name(loop.Location().Name());
      if (!IsDeleteMarker(name)) continue;
      const char* library = name.Text() + prefix;
      Stringy entry;
      try {
        if (!IsPlainName(library)) throw std::invalid_argument("module name");
        FileUtilities::ForceNonexistence(FileLocation(inspectors, library));
        entry = "  deleted module ";
      } catch (...) {
        entry = "  failed to deleted module ";
        // Only remembered here, because the remaining entries and the loading below must still
        // take place.
        failed = true;
      }
      entry += library;
      services.MakeLogEntry(m_site, entry.Text());
    }
    for (FileLoop loop(stage); loop.Unfinished(); ++loop) {
      Stringy name(loop.Location().Name());
      if (IsDeleteMarker(name)) continue;
      Stringy entry;
      try {
        ReplaceLibrary(FileLocation(stage, name.Text()), inspectors, name);
        entry = "  added module ";
      } catch (...) {
        entry = "  failed to add module ";
        failed = true;
      }
      entry += name;
      services.MakeLogEntry(m_site, entry.Text());
    }
  }
  // Loaded even after a failed entry, since the agent would otherwise go on without its
  // inspectors.
  if (!services.LoadInspectors()) {
    LogEchoFailure("Inspector load failed", m_arguments);
    failed = true;
  }
  // Done before the failure is returned, because some libraries may have changed even when others
  // failed.
  if (AdviceList::Exists()) AdviceList::TheAdviceList().InvalidateFingerprints();
  if (failed) return false;
  LogEchoSuccess(m_arguments);
  return true;
}

bool ActionShellCommand::DeleteRemedonCommand() { return SetRemedonInTrash(true); }
bool ActionShellCommand::RestoreRemedonCommand() { return SetRemedonInTrash(false); }

bool ActionShellCommand::SetRemedonInTrash(bool inTrash) {
  long found = -1;
  if (AdviceList::Exists()) {
    AdviceList& list = AdviceList::TheAdviceList();
    for (unsigned long i = 0; i < list.Count(); ++i) {
      const MessageLocation& entry = list[i];
      // The message id alone is not enough: the entry must also be a leaf and belong to the
      // action's own site, so an equal id at another site is passed over.
      if ((entry.GetFlags() & messageflags::kLeaf) && entry.GetSite() == m_site && entry.GetMessageId() == m_originId) {
        found = static_cast<long>(i);
        break;
      }
    }
  }
  if (found < 0) {
    LogEchoFailure("Remedon not found", m_arguments);
    return false;
  }
  try {
    AdviceList& list = AdviceList::TheAdviceList();
    const unsigned long index = static_cast<unsigned long>(found);
    // The notation is read first, also when nothing is to change: an item
    // whose notation cannot be read fails the command.
    { NotationReference notation(list[index]); }
    bool isInTrash = (list[index].GetFlags() & messageflags::kInTrash) != 0;
    // Asking for the state the item already has changes nothing and still succeeds, so the command
    // can be repeated.
    if (isInTrash != inTrash) list.SetInTrash(index, inTrash, false);
  } catch (...) {
    LogEchoFailure(inTrash ? "Unable to load notation reference." : "Error reading notation.", m_arguments);
    return false;
  }
  LogEchoSuccess(m_arguments);
  return true;
}
