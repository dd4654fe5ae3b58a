/*
 * Keeps lists of analysis properties in step with the gathered messages, evaluates those that are
 * due and records what was reported. PrepareToEvaluateProperties has Rebuild refresh the lists in
 * three fingerprinted stages and then tells whether anything is due. EvaluateProperties puts each
 * list's answers into temporary results and adds them to a report, and UpdateReported makes those
 * results the next basis for comparison and saves the report times. The calls belong in that
 * order, because they share the lists, the times and the evaluated marks through the process-wide
 * State().
 */
#include "PropertyManager.h"

#include <cstring>
#include <set>
#include <string>

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "AnswerReceiver.h"
#include "AnalysisReceivers.h"
#include "ByteOrder.h"
#include "ClientCpuBudget.h"
#include "ContentEvaluationTimer.h"
#include "ControlManager.h"
#include "EMsg.h"
#include "FileItem.h"
#include "FileLoop.h"
#include "FileReader.h"
#include "LineMaker.h"
#include "MemoryFile.h"
#include "FileUtilities.h"
#include "MessageFile.h"
#include "MessageLocation.h"
#include "NotationFile.h"
#include "Numeral.h"
#include "Qid.h"
#include "ReadFile.h"
#include "ReportFile.h"
#include "ReportManager.h"
#include "ResultsComparison.h"
#include "Sha1Receiver.h"
#include "Site.h"
#include "StoragePath.h"
#include "StringRecord.h"
#include "URL.h"

// While this is null the system clock is used; a function set here supplies the time in
// microseconds instead.
std::int64_t (*PropertyManager::s_now)() = nullptr;

namespace {

using namespace messageflags;

// Tested with Has, so a message must carry both bits.
constexpr MessageFlags kLeafComplete = kLeaf | kComplete;

Instant ClockNow() { return PropertyManager::s_now ? Instant(PropertyManager::s_now()) : Instant::Now(); }

// The process-wide state of the lists.
struct PropertyState {
  PropertyState() : global(true), base(ClockNow()) {}
  AnalysisPropertyList global;
  // Ordered by site URL and then by id; ActivateAnalysis relies on this order to find an entry or
  // the place for a new one.
  std::list<AnalysisTemplate> activated;
  // Starts as the time of first use and is replaced by the value in a saved list, so the due times
  // keep their origin across restarts.
  Instant base;
  // Stays 0 until PrepareToEvaluateProperties sets it. Evaluation and UpdateReported both use it,
  // so one pass works with a single time.
  Instant now{0};
  bool activations = true;
  // Makes the next Rebuild clear the fingerprints, which forces its stages to run.
  bool firstRebuild = true;
  // Stays set until a Rebuild gets through its stages, so a pass ended by a stop request leaves
  // the saved times to be loaded later.
  bool loadSavedLists = true;
  // One for each stage of Rebuild: 0 for the analyses, 1 for the analyses the lists refer to, 2
  // for the override files.
  Sha1Value fingerprints[3];
  // Set once a list has something to report; it tells UpdateReported that temporary results may
  // replace the final ones.
  bool replaceColumns = false;
};

// A function-local static, constructed at the first call, so the clock is not read before
// something needs the lists.
PropertyState& State() {
  static PropertyState state;
  return state;
}

bool StopRequested() { return ControlManager::The().GetStopRequest(); }
void Balance() { ClientCpuBudget::The().Balance(0); }

// Visits the global list first and then the activated ones in their order. The action must not add
// or remove activated entries, since the loop is walking that list.
template <typename Action>
void ForEachList(Action action) {
  PropertyState& state = State();
  action(state.global);
  for (AnalysisTemplate& analysis : state.activated) action(analysis.list);
}

// True when all the given bits are set, unlike a plain mask test, which is satisfied by one of
// them.
bool Has(MessageFlags flags, MessageFlags bits) { return (flags & bits) == bits; }

// Path and recorded modification time of a file, as a fingerprint takes it.
void HashFile(Sha1Receiver& hash, const char* path, const Instant& modified) {
  hash.Receive(path, std::strlen(path));
  u8 time[8];
  // A fixed byte order and width make the hashed bytes independent of the machine.
  byteorder::StoreBigEndian(static_cast<std::uint64_t>(modified.Microseconds()), time, 8);
  hash.Receive(reinterpret_cast<const char*>(time), 8);
}

void HashLocation(Sha1Receiver& hash, const MessageLocation& location) {
  const MessageFile& file = location.GetMessageFile();
  HashFile(hash, file.Location().FullPathName(), file.RecordedTime());
}

// Returns true so that callers can store the result as their "computed" mark; a failure shows as
// an exception, which leaves that mark false.
bool Finish(Sha1Receiver& hash, Sha1Value& value) {
  hash.ReceiveEnd();
  hash.GetSha1Value(value);
  return true;
}

// Stage 1: the relevant analyses and analysis templates.
bool AnalysesFingerprint(Sha1Value& value) {
  Sha1Receiver hash;
  hash.Start();
  // Without an advice list the hash covers no input and is still a valid fingerprint, so a list
  // that appears later with relevant analyses counts as a change.
  if (AdviceList::Exists()) {
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
      const MessageLocation& location = list[i];
      const MessageFlags flags = location.GetFlags();
      // A message that becomes relevant or stops being so enters or leaves the hash, so a change
      // of relevance alone reruns the stage even when no file was touched.
      if (!Has(flags, kLeafComplete | kRelevant)) continue;
      bool counts = (flags & kAnalysis) != 0;
      if (!counts) counts = (location.NotationType() & notationtype::kTemplate) != 0;
      if (counts) HashLocation(hash, location);
    }
  }
  return Finish(hash, value);
}

struct SiteRemedon {
  std::uint32_t remedonID;
  Stringy siteURL;
  // Orders by site and then by id. Two elements with the same site and id are equal to the set, so
  // an analysis with five listed properties is looked up once.
  bool operator<(const SiteRemedon& other) const {
    if (siteURL < other.siteURL) return true;
    if (other.siteURL < siteURL) return false;
    return remedonID < other.remedonID;
  }
};

// Gathers from the global and the activated lists alike. The result is a copy, so
// RebuildReferenced can walk it while it changes the lists.
std::set<SiteRemedon> ReferencedAnalyses() {
  std::set<SiteRemedon> set;
  ForEachList([&](AnalysisPropertyList& list) {
    for (const AnalysisProperty& property : list.properties) {
      set.insert({property.remedonID, list.SiteURLAt(property.siteIndex)});
    }
  });
  return set;
}

// Refers to the text without copying it, so the Stringy must outlive the result.
ConstData Bytes(const Stringy& text) { return ConstData(text.Text(), text.GetLength()); }

bool ReferencedFingerprint(const std::set<SiteRemedon>& set, Sha1Value& value) {
  Sha1Receiver hash;
  hash.Start();
  for (const SiteRemedon& element : set) {
    try {
      // A message that can't be found throws and is left out of the hash; when it appears later,
      // the hash changes and the stage runs again.
      const MessageLocation& location = PropertyManager::FindRemedonLocation(Bytes(element.siteURL), element.remedonID);
      if (Has(location.GetFlags(), kLeafComplete)) HashLocation(hash, location);
    } catch (...) {
    }
  }
  return Finish(hash, value);
}

// Every "*.qor" regular file in the folder of every action site.
template <typename Visit>
void ForEachOverrideFile(Visit visit) {
  for (Site* site = Site::list; site; site = site->GetNext()) {
    if (!site->IsAnyDivadeVovo()) continue;
    // A false result from the visitor ends the walk over all sites, not just over this folder.
    for (TypedFileLoop loop(site->GetFolder(), "*.qor"); loop.Unfinished(); ++loop) {
      if (loop.Item().IsFile() && !visit(loop)) return;
    }
  }
}

bool OverridesFingerprint(Sha1Value& value) {
  Sha1Receiver hash;
  hash.Start();
  ForEachOverrideFile([&](const FileLoop& loop) {
    HashFile(hash, loop.Location().FullPathName(), loop.Item().ModificationTime());
    return true;
  });
  return Finish(hash, value);
}

// Returns true only when the receiver signals a new-style analysis by throwing
// FoundNewStyleAnalysis; the site and id are then taken from it. An ordinary end of the message
// and a read error both return false and leave the two outputs as they were.
bool ReadAnalysisMessage(AnalysisPropertyList& list, const MessageLocation& location, Stringy& siteURL,
                         unsigned long& id) {
  AnalysisReceiver receiver(list, State().activations);
  try {
    MessagePartMaker parts(receiver);
    MessageMaker message(parts);
    ReadMessageRange(location, message);
  } catch (const FoundNewStyleAnalysis&) {
    siteURL = Stringy(receiver.GetSiteContext());
    id = receiver.GetRemedonID();
    return true;
  } catch (...) {
  }
  return false;
}

void ReadAnalysisTemplate(AnalysisPropertyList& list, const MessageLocation& message, bool isNew) {
  AnalysisTemplateReceiver receiver(list, message, isNew);
  AnalysisTemplateRemedonReceiver remedon(message, receiver);
  remedon.Parse();
}

// Finds or inserts the template's entry in the ordered list and reads the template into it. A
// template that is missing or not relevant gets no entry, and an existing entry then keeps present
// false, so RebuildAnalyses drops it.
void ActivateAnalysis(const Stringy& siteURL, unsigned long id) {
  try {
    const MessageLocation& message = PropertyManager::FindRemedonLocation(Bytes(siteURL), id);
    if (!Has(message.GetFlags(), kLeafComplete | kRelevant)) return;
    std::list<AnalysisTemplate>& activated = State().activated;
    auto at = activated.begin();
    for (; at != activated.end(); ++at) {
      // Skips the smaller entries. With ids 3 and 7 held for one site, id 5 passes 3 and stops at
      // 7, and the new entry goes in front of 7.
      if (at->siteURL < siteURL || (at->siteURL == siteURL && at->remedonID < id)) continue;
      if (at->siteURL == siteURL && at->remedonID == id) {
        at->present = true;
        // An entry kept from an earlier pass is read as new only if its list holds no properties
        // yet.
        ReadAnalysisTemplate(at->list, message, at->list.properties.empty());
        return;
      }
      break;
    }
    AnalysisTemplate& added = *activated.emplace(at, siteURL, id);
    ReadAnalysisTemplate(added.list, message, true);
  } catch (...) {
  }
}

// Passes each override to the global list and to every activated one, because an override file
// does not say which list holds the property.
class PropertyListOverrideResult : public PropertyOverrideResult {
public:
  void SetPropertyOverrideResult(unsigned long remedonID, unsigned long propertyID, const ConstData& siteURL,
                                 bool hasPeriod, const TimeInterval& period, bool hasKeepStatistics,
                                 bool keepStatistics) override {
    ForEachList([&](AnalysisPropertyList& list) {
      list.SetPropertyOverrideResult(remedonID, propertyID, siteURL, hasPeriod, period, hasKeepStatistics,
                                     keepStatistics);
    });
  }
};

// An error ends the reading of this file alone; overrides handed on before it stay in force, and
// the remaining files are still read.
void ReadOverrideFile(const FileLocation& file) {
  try {
    PropertyListOverrideResult result;
    PropertyOverrideReceiver receiver(result);
    MessagePartMaker parts(receiver);
    MessageMaker message(parts);
    LineMaker lines(message);
    ReadFile(file, lines, 0);
  } catch (...) {
  }
}

// Returns false when a stop request ended the stage.
bool RebuildAnalyses() {
  PropertyState& state = State();
  state.global.Invalidate();
  for (AnalysisTemplate& analysis : state.activated) {
    analysis.list.Invalidate();
    // Mark and sweep: ActivateAnalysis sets the mark again for templates still wanted, and the
    // entries left unmarked are removed after the loop. Removal has to wait until the whole advice
    // list has been seen.
    analysis.present = false;
  }
  if (AdviceList::Exists()) {
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
      const MessageLocation& location = list[i];
      if (!Has(location.GetFlags(), kLeafComplete | kRelevant | kAnalysis)) continue;
      const Site* site = location.GetSite();
      if (!site || !site->IsAnyDivadeVovo()) continue;
      Balance();
      if (StopRequested()) return false;
      Stringy siteURL;
      unsigned long id = 0;
      if (ReadAnalysisMessage(state.global, location, siteURL, id)) ActivateAnalysis(siteURL, id);
    }
  }
  state.activated.remove_if([](const AnalysisTemplate& analysis) { return !analysis.present; });
  return true;
}

// Reads each referenced analysis again into the global list, whichever list named it. Relevance is
// not required here, unlike in RebuildAnalyses.
void RebuildReferenced(const std::set<SiteRemedon>& set) {
  for (const SiteRemedon& element : set) {
    try {
      const MessageLocation& message = PropertyManager::FindRemedonLocation(Bytes(element.siteURL), element.remedonID);
      if (!Has(message.GetFlags(), kLeafComplete)) continue;
      Balance();
      ReadAnalysisTemplate(State().global, message, false);
    } catch (...) {
    }
  }
}

bool RebuildOverrides() {
  // The visitor's false only ends the walk, so this flag carries the reason out to the caller.
  bool stopped = false;
  ForEachOverrideFile([&](const FileLoop& loop) {
    Balance();
    if (StopRequested()) {
      stopped = true;
      return false;
    }
    ReadOverrideFile(loop.Location());
    return true;
  });
  return !stopped;
}

// Whether a stage runs; a stage that runs stores its new fingerprint.
bool StageRuns(Sha1Value& stored, bool computed, const Sha1Value& fresh, bool earlierRan) {
  const bool runs = !computed || earlierRan || std::memcmp(stored, fresh, sizeof(Sha1Value)) != 0;
  if (runs && computed) std::memcpy(stored, fresh, sizeof(Sha1Value));
  return runs;
}

// Drops the fraction: 1,500,000 microseconds are saved as 1 and come back as 1,000,000.
std::uint32_t Seconds(const Instant& t) { return static_cast<std::uint32_t>(t.Microseconds() / 1000000); }
// The value is widened before the multiplication, because 5,000 seconds already exceed 32 bits
// when counted in microseconds.
Instant FromSeconds(std::uint32_t seconds) { return Instant(std::int64_t{seconds} * 1000000); }

std::uint32_t ReadU32(FileReader& reader) {
  u8 bytes[4];
  reader >> Data(bytes, 4);
  return static_cast<std::uint32_t>(byteorder::LoadBigEndian(bytes, 4));
}

void WriteU32(FileWriter& writer, std::uint32_t value) {
  u8 bytes[4];
  byteorder::StoreBigEndian(value, bytes, 4);
  writer << ConstData(bytes, 4);
}

// Reads what WriteSavedPropertyList wrote: a start mark, the base time, then a key with two times
// for each property, and an end mark. An absent or damaged file is not fatal; entries applied
// before the error stay, and other properties keep the times they had.
void LoadSavedPropertyList(AnalysisPropertyList& list) {
  try {
    FileReadingPath path(list.GetPropertyListFileLocation());
    FileReader reader(path, 0);
    Stringy text;
    ReadStringy(text, reader);
    if (!(text == "PropertyListStart-1")) throw FormatError();
    State().base = FromSeconds(ReadU32(reader));
    while (true) {
      ReadStringy(text, reader);
      if (text == "PropertyListEnd") break;
      std::uint32_t key = 0;
      if (!ConstDataToUint32(Bytes(text), key)) throw FormatError();
      const Instant reported = FromSeconds(ReadU32(reader));
      const Instant fileTime = FromSeconds(ReadU32(reader));
      // Key 0 is passed over only after its two times were read, otherwise the next ReadStringy
      // would start in the middle of an entry.
      if (key != 0) list.SetLastReported(list.haveAnswerIDs, key, reported, fileTime);
    }
  } catch (...) {
    EMsg::DebugMessage("Saved property list merge error");
  }
}

// Replaces the whole file. The old one is removed first, so a failure part way leaves no complete
// list, and LoadSavedPropertyList then stops at the missing end mark.
void WriteSavedPropertyList(const AnalysisPropertyList& list) {
  const FileLocation location = list.GetPropertyListFileLocation();
  FileUtilities::ForceNonexistence(location);
  FileWritingPath path(location, FileWritingPath::OpenNewFile(), AdviceFileTypes::Miscellany());
  FileWriter writer(path, 0);
  WriteStringy(Stringy("PropertyListStart-1"), writer);
  WriteU32(writer, Seconds(State().base));
  for (const AnalysisProperty& property : list.properties) {
    WriteStringy(Stringy(static_cast<unsigned long>(list.Key(property))), writer);
    WriteU32(writer, Seconds(property.lastReportTime));
    WriteU32(writer, Seconds(property.fileTime));
  }
  WriteStringy(Stringy("PropertyListEnd"), writer);
  path.Close();
}

void DebugListing() {
  // The listing is made at exactly this level of detail, not at higher ones.
  if (EMsg::GetLogDetail() != 200) return;
  PropertyState& state = State();
  EMsg::DebugMessage("HaveAnswerIDs ");
  for (const AnalysisProperty& property : state.global.properties) {
    const std::string line = std::string(state.global.SiteURLAt(property.siteIndex).Text()) +
                             " : RemedonID:" + std::to_string(property.remedonID) +
                             " PropertyID:" + std::to_string(property.propertyID) +
                             " :AnswerID=" + std::to_string(property.aid);
    EMsg::DebugMessage(line.c_str());
  }
  for (AnalysisTemplate& analysis : state.activated) {
    EMsg::DebugMessage("Do Not HaveAnswerIDs ");
    std::string name;
    try {
      name = analysis.list.GetSite()->GetName().Text();
    } catch (...) {
    }
    for (const AnalysisProperty& property : analysis.list.properties) {
      const std::string line = name + " : RemedonID:" + std::to_string(property.remedonID) +
                               " PropertyID:" + std::to_string(property.propertyID);
      EMsg::DebugMessage(line.c_str());
    }
  }
}

}  // namespace

PropertyManager& PropertyManager::The() {
  static PropertyManager manager;
  // Makes sure the shared state exists once the manager has been handed out.
  State();
  return manager;
}

PropertyManager::~PropertyManager() {
  // An exception that left a destructor would end the process.
  try {
    EMsg::DebugMessage("PropertyManager destructor");
  } catch (...) {
  }
}

AnalysisPropertyList& PropertyManager::GlobalList() { return State().global; }
std::list<AnalysisTemplate>& PropertyManager::ActivatedAnalyses() { return State().activated; }
const Instant& PropertyManager::Base() const { return State().base; }
const Instant& PropertyManager::Now() const { return State().now; }
bool PropertyManager::ReplaceColumns() const { return State().replaceColumns; }

void PropertyManager::ResetForTests(const Instant& base) {
  PropertyState& state = State();
  state.global.Reset();
  state.activated.clear();
  state.base = base;
  state.now = Instant(0);
  state.activations = true;
  // The fingerprints are not cleared here; this mark has the next Rebuild do it.
  state.firstRebuild = state.loadSavedLists = true;
  state.replaceColumns = false;
}

// Searches the advice list for the first complete leaf message with this id on this site. The two
// failures throw different types, which ErrorText turns into different error lines. The result
// refers to an entry of the advice list and is not a copy.
const MessageLocation& PropertyManager::FindRemedonLocation(ConstData siteURL, unsigned long id) {
  const Site* site = Site::FindSite(URL(siteURL));
  if (!site) throw SiteNotFoundError();
  if (AdviceList::Exists()) {
    AdviceList& list = AdviceList::TheAdviceList();
    for (std::uint32_t i = 0; i < list.Count(); ++i) {
      const MessageLocation& location = list[i];
      if (Has(location.GetFlags(), kLeafComplete) && location.GetMessageId() == id && location.GetSite() == site) {
        return location;
      }
    }
  }
  throw RemedonNotFoundError();
}

bool PropertyManager::PrepareToEvaluateProperties(const Instant& now, bool activations) {
  PropertyState& state = State();
  // Lists built under the other setting can't be reused, so they are emptied and the next Rebuild
  // starts afresh, including the saved report times.
  if (activations != state.activations) {
    state.firstRebuild = state.loadSavedLists = true;
    state.activated.clear();
    state.global.Reset();
    state.activations = activations;
  }
  Rebuild();
  // The due times are judged after Rebuild, since it may have changed the lists, the intervals and
  // the base.
  state.now = now;
  bool due = state.global.NeedToEvaluate(now, state.base);
  for (const AnalysisTemplate& analysis : state.activated) due = due || analysis.list.NeedToEvaluate(now, state.base);
  return due;
}

// Runs the stages in the order of their dependence: the analyses fill the lists, the lists name
// the referenced analyses, and the overrides apply to the properties found by both. A stage that
// runs therefore forces the later ones to run too. A stop request returns early, before the lists
// are pruned and sorted.
void PropertyManager::Rebuild() {
  PropertyState& state = State();
  if (state.firstRebuild) {
    state.firstRebuild = false;
    for (Sha1Value& value : state.fingerprints) std::memset(value, 0, sizeof value);
  }
  Sha1Value fresh;
  bool computed = false;
  try {
    computed = AnalysesFingerprint(fresh);
  } catch (...) {
  }
  const bool analysesRan = StageRuns(state.fingerprints[0], computed, fresh, false);
  if (analysesRan && !RebuildAnalyses()) return;

  const std::set<SiteRemedon> referenced = ReferencedAnalyses();
  // Cleared before each stage, so a failure to compute one hash isn't hidden by the success of the
  // one before.
  computed = false;
  try {
    computed = ReferencedFingerprint(referenced, fresh);
  } catch (...) {
  }
  const bool referencedRan = StageRuns(state.fingerprints[1], computed, fresh, analysesRan);
  if (referencedRan) RebuildReferenced(referenced);

  computed = false;
  try {
    computed = OverridesFingerprint(fresh);
  } catch (...) {
  }
  const bool overridesRan = StageRuns(state.fingerprints[2], computed, fresh, analysesRan || referencedRan);
  if (overridesRan && !RebuildOverrides()) return;

  if (analysesRan) ForEachList([](AnalysisPropertyList& list) { list.RemoveUnreferenced(); });
  // The saved times are merged after the properties have been read, because they are matched to
  // them by key.
  if (state.loadSavedLists) {
    state.loadSavedLists = false;
    ForEachList([](AnalysisPropertyList& list) { LoadSavedPropertyList(list); });
  }
  // EvaluateList takes the properties in this order, and CopyAnswers reads the old results
  // forwards only, so both have to follow the same order.
  ForEachList([](AnalysisPropertyList& list) { list.Sort(); });
  DebugListing();
}

// Compares the staged column file with the current one and, if they differ, purges results whose
// questions were revised. Nothing happens without an action site or a staged file.
void PropertyManager::PurgeRevisedQuestionResults() {
  Site* actionSite = MasterActionSite();
  if (!actionSite) return;
  const FileLocation staged(StoragePath::SiteGatherLocation(actionSite->GetLocalFolder()), "columns_qid");
  const FileLocation current(actionSite->GetFolder(), "columns_qid");
  FileItem item;
  if (!item.TryToGet(staged) || FileUtilities::SameFileContent(staged, current)) return;
  AnalysisPropertyList& global = State().global;
  const FileLocation finalResults = global.GetFinalResultsFileLocation();
  const FileLocation temporary = global.GetTemporaryResultsFileLocation();
  try {
    ReportFile::PurgeRevisedQuestionResults(staged, current, finalResults, temporary);
  } catch (...) {
    try {
      // If the purge fails, both results files go. EvaluateList then finds no final results to
      // copy from and evaluates the properties instead of repeating outdated answers.
      FileUtilities::ForceNonexistence(finalResults);
      FileUtilities::ForceNonexistence(temporary);
    } catch (...) {
    }
  }
  ReportManager::The().SetForceColumnUpdate();
}

// ---------------------------------------------------------------- evaluation

namespace {

constexpr std::uint32_t kResultsMemory = 32768;
constexpr unsigned long kMaxValueLength = 1024;

// A stop request ends the evaluation pass at once.
DECLARE_SIGNAL(PassStopped);

// Key 12 with the mark "e" gives "12e: Property not found."; an empty text still leaves the colon
// and the space.
void WriteLine(LineReceiver& out, const std::string& key, const char* marks, const std::string& text) {
  const std::string line = key + marks + ": " + text;
  out.Receive(ConstData(line));
  out.ReceiveLineBreak({0, 0});
}

// The error line text of the exception being handled.
std::string ErrorText(bool copying) {
  const char* doing = copying ? "copying" : "evaluating";
  try {
    throw;
  } catch (const PassStopped&) {
    throw;
  } catch (const SiteNotFoundError&) {
    if (!copying) return "Site not found error evaluating property.";
  } catch (const RemedonNotFoundError&) {
    if (!copying) return "Remedon not found error evaluating property.";
  } catch (const FileIOError&) {
    const char* name = "FileIOError";
    try {
      name = FileErrorMessage::GetErrorMessage();
    } catch (...) {
    }
    // The file errors carry no number of their own.
    return std::string(name) + " error while " + doing + " property (0).";
  } catch (const FileReadingLoopEndOfFileError&) {
    return std::string("End of file error while ") + doing + " property.";
  } catch (...) {
  }
  return std::string("Unknown error while ") + doing + " property.";
}

// Copies the key's lines of the final results file from the copy position
// on; the position moves to the first line not consumed.
void CopyAnswers(const FileReadingPath& final, std::uint64_t length, std::uint32_t key, LineReceiver& out,
                 unsigned long& position) {
  AnswerReceiver answers(out, key);
  LineMaker lines(answers);
  // Counting starts at the position in the file, so the position read back from the receiver is a
  // file offset and not one relative to this read.
  lines.Start(static_cast<std::uint32_t>(position));
  try {
    char buffer[1024];
    if (position < length) {
      for (FileReadingLoop loop(Data(buffer, sizeof buffer), final, position, length); loop.Unfinished(); ++loop) {
        Balance();
        if (StopRequested()) throw PassStopped();
        lines.Receive(loop.Chunk());
      }
    }
    lines.ReceiveEnd();
  } catch (const NoMoreAnswers&) {
  }
  // Reached at the end of the file and when NoMoreAnswers ended the reading early. Other
  // exceptions skip it, so the next copy starts from the same place as this one.
  position = answers.GetLastSeek();
}

// Feeds the property's relevance body to the asker and has it answered;
// false when the evaluation was interrupted.
bool AskProperty(const AnalysisPropertyList& list, const AnalysisProperty& property, QidAsker& asker,
                 const std::string& key) {
  const MessageLocation& message =
      PropertyManager::FindRemedonLocation(Bytes(list.SiteURLAt(property.siteIndex)), property.remedonID);
  MessageFile& file = message.GetMessageFile();
  file.Open();
  try {
    asker.Start(0);
    asker.SetId(ConstData(key));
    char buffer[1024];
    const Range<unsigned long> body = property.bodyRange;
    // An empty range feeds no text, but the asker is still started and ended.
    if (body.last > body.first) {
      for (FileReadingLoop loop(Data(buffer, sizeof buffer), file.Path(), body.first, body.last); loop.Unfinished();
           ++loop) {
        if (StopRequested()) throw PassStopped();
        asker.Receive(loop.Chunk());
      }
    }
  } catch (...) {
    // The file must be closed on this path too, since Open and Close are called by hand.
    file.Close();
    throw;
  }
  file.Close();
  {
    ContentEvaluationTimer timer("Evaluate Property", message, property.propertyID);
    asker.ReceiveEnd(0);
  }
  return !asker.Interrupted();
}

}  // namespace

// Writes one block of lines for each property: an error, the copied old answer or a fresh one.
// Returns whether a visited property keeps statistics, which makes EvaluateProperties report the
// list even if its results are unchanged.
bool PropertyManager::EvaluateList(AnalysisPropertyList& list, bool evaluateAll, MemoryFileCloser& out,
                                   MemoryFile& memory, const FileLocation& finalResults) {
  PropertyState& state = State();
  FileReadingPath final;
  std::uint64_t finalLength = 0;
  bool finalOpen = false;
  try {
    // Having no earlier results is normal; finalOpen stays false and nothing is copied.
    final.OpenExisting(finalResults);
    finalLength = final.Length();
    finalOpen = true;
  } catch (...) {
  }
  // Carried from one property to the next, so the old results are read through once rather than
  // from the start for each key.
  unsigned long copyPosition = 0;
  bool statistical = false;
  try {
    for (AnalysisProperty& property : list.properties) {
      Balance();
      if (StopRequested()) break;
      property.evaluated = false;
      if (property.keepStatistics) statistical = true;
      const std::uint32_t keyValue = list.Key(property);
      if (keyValue == 0) continue;
      const std::string key = std::to_string(keyValue);
      if (!property.current) {
        WriteLine(out, key, "e", "Property not found.");
        continue;
      }
      // Copies only a property that was reported before, has an interval and isn't due yet. One
      // without an interval is evaluated in every pass, and so is everything when evaluateAll is
      // set.
      const bool copy = !evaluateAll && !property.NeverReported() && property.HasInterval() &&
                        !property.TimeToEvaluate(state.now, state.base) && finalOpen;
      if (copy) {
        try {
          CopyAnswers(final, finalLength, keyValue, out, copyPosition);
        } catch (...) {
          WriteLine(out, key, "e", ErrorText(true));
        }
        continue;
      }
      // Remembered so that lines already written for this property can be cut off again if its
      // answer is interrupted.
      const std::uint32_t blockStart = memory.Length();
      try {
        QidAsker asker(out, AdviceListReceiver::context, kMaxValueLength, state.activations);
        // Worked out before the question is asked; the "f" line follows only after a complete
        // answer.
        const bool firstStatistics = state.activations && property.NeverReported() && property.keepStatistics;
        property.evaluated = true;
        const bool answered = AskProperty(list, property, asker, key);
        // Converts to thousandths of a second, dropping the rest: 2,500 microseconds are passed as
        // 2.
        ClientCpuBudget::The().ForceBalance(0, asker.SleepTime().Microseconds() / 1000);
        if (!answered) {
          // The answer was cut short: the last reported one stands, and the
          // property stays due.
          property.evaluated = false;
          memory.Truncate(blockStart);
          if (finalOpen) CopyAnswers(final, finalLength, keyValue, out, copyPosition);
          continue;
        }
        if (firstStatistics) WriteLine(out, key, "f", "");
      } catch (...) {
        // The property stays marked as evaluated, so an error counts as its answer and
        // UpdateReported stamps it like any other.
        WriteLine(out, key, "e", ErrorText(false));
      }
    }
  } catch (const PassStopped&) {
  }
  return statistical;
}

void PropertyManager::EvaluateProperties(bool full, bool evaluateAll, ReportFile& report) {
  PropertyState& state = State();
  auto evaluate = [&](AnalysisPropertyList& list) {
    const FileLocation temporary = list.GetTemporaryResultsFileLocation();
    const FileLocation finalResults = list.GetFinalResultsFileLocation();
    const Site* site = list.GetSite();
    MemoryFile memory(temporary, kResultsMemory);
    MemoryFileCloser out(memory, MemoryFileCloser::crlf());
    const bool statistical = EvaluateList(list, evaluateAll, out, memory, finalResults);
    // A list is left out of the report when a full report wasn't asked for, no property keeps
    // statistics and the results equal the final ones. Its temporary results are then not written
    // to the file here.
    if (!full && !statistical && !ResultsDiffer(memory, finalResults)) return;
    state.replaceColumns = true;
    // Must come before the report calls below, which take the temporary file by its location.
    memory.WriteToFile();
    if (list.haveAnswerIDs) {
      report.AddQuestionResultsHeader(site, false);
    } else {
      report.AddActivatedAnalysisResultsHeader(site, list.analysisID);
    }
    if (full) {
      report.AddFile(temporary);
    } else {
      report.AddQuestionResultsDifferences(temporary, finalResults, &list);
    }
  };
  ForEachList(evaluate);
}

// Belongs after EvaluateProperties: it makes the temporary results final and stamps the evaluated
// properties with the time of the pass. The next comparison and the next copied answers then start
// from what was reported.
void PropertyManager::UpdateReported() {
  PropertyState& state = State();
  ForEachList([&](AnalysisPropertyList& list) {
    const FileLocation temporary = list.GetTemporaryResultsFileLocation();
    // The mark is shared by all lists, so the file's existence decides for each one whether there
    // is something to move.
    if (state.replaceColumns && ResultsFileExists(temporary)) {
      FileUtilities::ForceMoveFile(temporary, list.GetFinalResultsFileLocation());
    }
    for (AnalysisProperty& property : list.properties) {
      if (!property.evaluated) continue;
      property.CalculateAndSetlastReportTime(state.now, state.base);
      // Stamped once: a later report that evaluates nothing must not move it.
      property.evaluated = false;
    }
  });
  // Saved in a separate pass after all stamping; a list that can't be written doesn't keep the
  // others from being saved.
  ForEachList([](AnalysisPropertyList& list) {
    try {
      WriteSavedPropertyList(list);
    } catch (...) {
    }
  });
}
