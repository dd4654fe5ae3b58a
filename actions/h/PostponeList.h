// PostponeList: the actions and restarts the console user postponed, each
// with the time it comes back, kept in the file "__PostponeList" of the
// global storage folder so that they survive a restart of the agent.
//
// At most one entry per action id; new entries go to the head. A taken
// entry (handed to a dialog or to the take-action step) is invisible to
// every operation but the drops. An entry the open reminder shows is taken
// and held: it stays in the list and in the file until the reminder's answer
// settles it (put back, or released and dropped), so that a stop or a crash
// while the reminder is on screen forgets no postponement. Restart and
// shutdown entries are kept only while the computer has not booted since
// they were postponed: the boot time of the last such postponement is
// stored as a setting.
//
// The file is written whole beside its final name, flushed to disk and
// renamed over it, so a crash or a full disk leaves the old list or the
// new one, never a part. A failed write is not reported (the list in
// memory stays right). Reading stops at the first unexpected record; the
// entries read before it stay. Main thread only.
#pragma once

#include <cstdint>
#include <list>

#include "ActionShellParser.h"
#include "FileLocation.h"
#include "Instant.h"
#include "Stringy.h"

class PostponeList {
public:
  struct Entry {
    std::uint32_t actionId = 0;
    Instant due;
    bool useDelay = false;
    std::uint32_t autoRunSeconds = 0;
    bool taken = false;
    // Shown by the open reminder: taken, but kept and written.
    bool held = false;
    ActionShellParser::CommandType commandType = 0;
  };

  // The agent's list, over the global storage folder.
  static PostponeList& The();

  // A list over the file; nothing is read yet. Over an empty location the
  // list is kept in memory only.
  explicit PostponeList(const FileLocation& file);
  virtual ~PostponeList() = default;
  PostponeList(const PostponeList&) = delete;
  PostponeList& operator=(const PostponeList&) = delete;

  void AddPostponedAction(std::uint32_t actionId, Instant due, bool useDelay, std::uint32_t autoRunSeconds,
                          ActionShellParser::CommandType commandType);
  // Marks the entry taken; false when there is none. The caller writes the
  // file when it returns true.
  bool TakePostponedEntry(std::uint32_t actionId);
  // The taken entry is shown by the reminder: held until released.
  void HoldPostponedEntry(std::uint32_t actionId);
  // The reminder's answer settles its entries: those it did not put back
  // are taken only, and go at the next drop. Writes the file.
  void ReleaseHeldPostponements();
  bool IsPostponed(std::uint32_t actionId) const;
  // The next untaken entry after cursor (from the head when null); false at
  // the end. The cursor stays valid until the list is changed.
  bool NextPostponed(const Entry*& cursor) const;
  // Removes the taken entries that are not held.
  void DropTakenPostponements();
  void DropRestartPostponements();
  void ClearPostponeList();
  // Whole seconds from the server's time to the earliest untaken due; 0
  // when that is not later, 4294967295 when nothing is postponed.
  std::uint32_t SecondsUntilNextPostponed();

  bool GetRunAll() const { return m_runAll; }
  void SetRunAll(bool runAll) { m_runAll = runAll; }

  // Computed once per list, then kept (RecordPostponedBootTime clears it).
  bool BootChangedSincePostponement();
  void RecordPostponedBootTime();

  void WritePostponeList();
  void ReadPostponeList();

  const FileLocation& File() const { return m_file; }

protected:
  // The server's time as the agent sees it.
  virtual Instant ServerDate();
  // The seconds since 1970 at which the computer booted; 0 when unknown.
  virtual long BootSeconds();
  // The boot time stored at the last restart postponement.
  virtual Stringy StoredBootTime();
  virtual void StoreBootTime(const Stringy& text);

private:
  Entry* Find(std::uint32_t actionId);
  const Entry* Find(std::uint32_t actionId) const;
  // Writes the file's bytes to the temporary name; false on any failure.
  bool WriteBeside(const FileLocation& temporary) const;

  FileLocation m_file;
  std::list<Entry> m_entries;
  bool m_runAll = false;
  bool m_bootChecked = false;
  bool m_bootChanged = false;
};
