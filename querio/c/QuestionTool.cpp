/*
 * Brings up what the question programs need before anything can be evaluated. StartQuestionTool
 * sets the storage, library and executable locations, then loads the engine and after it the
 * inspector libraries, with messages going to MsgFunc. BuildEvalContext fills the words through
 * which the engine reaches the program's own functions. An engine that is missing or unfit stops
 * the start, while a library that is refused is reported and passed over.
 */
#include "QuestionTool.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileLoop.h"
#include "FileType.h"
#include "FileErrors.h"
#include "InspectorStoragePath.h"
#include "PlatformQueries.h"
#include "ProcessTable.h"
#include "QUERIOOptionsManager.h"
#include "RawInspectorEvaluator.h"
#include "SiteMap.h"
#include "StoragePath.h"
#include "VerRange.h"

namespace {

constexpr const char* kRequiredEvaluatorRange = "10-10";
constexpr const char* kContextRange = "24-24";
constexpr const char* kReinstall = "\n\nPlease verify correct installation of Klonda.";

// A null sink drops the message, so callers need not test for one.
void Say(void (*sink)(const char*), const std::string& text) {
  if (sink) sink(text.c_str());
}

// Both ends belong to a range: 10-10 overlaps 8-10, since neither 10 < 8 nor 10 > 10 holds, but
// not 11-12, since 10 < 11.
bool Overlap(const VerRange& a, const VerRange& b) { return !(a.m_high < b.m_low || a.m_low > b.m_high); }

// The library's language range must meet the engine's and its context range must meet 24-24. Both
// are tested before dlopen, which already runs the library's initialisers. A refusal only ends
// this call, and the caller goes on to the next file.
void LoadInspectorLibrary(void (*sink)(const char*), const char* path, const VerRange& engineLanguage) {
  VerRange context;
  VerRange language;
  Stringy moduleName;
  if (!VerRange::GetVersionRanges(path, "ContextRange", context, "LanguageRegistrationRange", language, moduleName)) {
    Say(sink, std::string("'") + path + "'\nis not a valid Inspector Library.");
    return;
  }
  if (!Overlap(language, engineLanguage)) {
    Say(sink, std::string("'") + path + "'\nis not compatible with this version of engine.dll.");
    return;
  }
  VerRange wanted;
  VerRange::TextToVerRange(kContextRange, wanted);
  if (!Overlap(context, wanted)) {
    Say(sink, std::string("The Inspector Library\n'") + path + "'\nis not compatible with this application.");
    return;
  }
  InspectorLibraryList& list = InspectorLibraryList::The();
  // A module name already in the list is passed over without a message, so of two files with the
  // same name the first one found stays.
  if (FindInspectorLibraryByName(list, moduleName.Text(), moduleName.GetLength())) return;
  // dlopen reports through dlerror and need not set errno; clearing it keeps a stale code from an
  // earlier call out of the message.
  errno = 0;
  // RTLD_NOW makes an unresolved symbol fail here and not in the middle of a question; RTLD_GLOBAL
  // offers the library's symbols to those loaded later.
  void* handle = ::dlopen(path, RTLD_NOW | RTLD_GLOBAL);
  if (!handle) {
    // Saved first, because the calls that build the message may change errno.
    const int error = errno;
    const char* why = ::dlerror();
    Say(sink, std::string("Failed to load inspector library '") + path + "' (" + std::to_string(error) + "-" +
                  (why && *why ? why : "no dlerror info") + ")\n");
    return;
  }
  list.Append(handle, moduleName, FileLocation(path));
}

// The executable location as started: absolute, or joined to the current
// folder, then resolved when possible.
FileLocation ExecutableLocation(const char* argument) {
  std::string path;
  if (argument[0] == '/') {
    path = argument;
  } else {
    char folder[1024];
    // Started as "bin/querio" in /home, this gives "/home/bin/querio". getcwd fails when the
    // folder does not fit the buffer, and the argument is then used as it stands.
    path = ::getcwd(folder, sizeof folder) ? std::string(folder) + "/" + argument : std::string(argument);
  }
  char resolved[PATH_MAX];
  // The buffer is used only on success, as realpath leaves its content undefined on failure.
  if (::realpath(path.c_str(), resolved)) path = resolved;
  return FileLocation(path.c_str());
}

}  // namespace

// The engine reads 26 words in a fixed order after the virtual table.
static_assert(sizeof(InspectorStorageWords) == 9 * sizeof(void*), "9 storage words");
// Each block is checked by itself so that the build names the one that changed: 9 + 5 + 7 + 2 + 2
// + 1 makes the 26 words.
static_assert(sizeof(InspectorSiteWords) == 5 * sizeof(void*), "5 site words");
static_assert(sizeof(InspectorProcessWords) == 7 * sizeof(void*), "7 process words");
static_assert(sizeof(InspectorLibraryWords) == 2 * sizeof(void*), "2 library words");
static_assert(sizeof(InspectorSettingWords) == 2 * sizeof(void*), "2 setting words");
static_assert(sizeof(InspectorHostWords) == 1 * sizeof(void*), "1 host word");
// Catches padding or an added member that the block checks would miss: 27 pointers, or 216 bytes
// where a pointer takes 8.
static_assert(sizeof(EvalContext) == 27 * sizeof(void*), "the virtual table and 26 words, nothing else");

// Writing to stderr keeps these messages out of answers printed on stdout.
void MsgFunc(const char* text) {
  if (text) std::fprintf(stderr, "%s\n", text);
}

const InspectorLibraryEntry* FindInspectorLibraryByName(const InspectorLibraryList& list, const char* name,
                                                        std::uint32_t length) {
  return list.Find(name, length);
}

// The engine comes first because its language range decides which libraries fit. Only a failure of
// the engine gives false; with no usable library at all the result is still true.
bool LoadEngineAndLibraries(void (*sink)(const char*)) {
  const FileLocation& engine = StoragePath::GetEngineLocation();
  struct stat status;
  if (::stat(engine.FullPathName(), &status) != 0) {
    Say(sink, std::string("Cannot locate 'libEngine'.") + kReinstall);
    return false;
  }
  VerRange evaluator;
  VerRange engineLanguage;
  Stringy moduleName;
  if (!VerRange::GetVersionRanges(engine.FullPathName(), "EvaluatorRange", evaluator, "LanguageRegistrationRange",
                                  engineLanguage, moduleName)) {
    Say(sink, std::string("Invalid 'Engine shared library'.") + kReinstall);
    return false;
  }
  VerRange required;
  // The range is tested before LoadEngine, so an engine outside 10-10 is turned away without being
  // loaded.
  if (!VerRange::TextToVerRange(kRequiredEvaluatorRange, required) || !Overlap(required, evaluator)) {
    Say(sink, std::string("Invalid 'Engine shared library'.") + kReinstall);
    return false;
  }
  if (!RawInspectorEvaluator::LoadEngine(engine, moduleName)) {
    Say(sink, std::string("Corrupt or incompatible 'libEngine'") + kReinstall);
    return false;
  }
  try {
    for (TypedFileLoop loop(StoragePath::GetInspectLocation(), AdviceFileTypes::Inspector()); loop.Unfinished();) {
      const std::string path = loop.Location().FullPathName();
      struct stat item;
      // stat follows symbolic links, so a link to a regular file is loaded too, while folders and
      // other entries are skipped.
      if (::stat(path.c_str(), &item) == 0 && S_ISREG(item.st_mode))
        LoadInspectorLibrary(sink, path.c_str(), engineLanguage);
      try {
        ++loop;
      } catch (const FileItemError&) {
        // An entry that vanished or dangles: the loop has moved past it.
        ++loop;
      }
    }
  } catch (const FileItemError&) {
    // The first entry could not be read; the engine loads without libraries.
  }
  return true;
}

void BuildEvalContext(EvalContext& context, SettingGetter getter, NextSettingGetter nextGetter) {
  SiteMapHolder::FindAll(false, nullptr, nullptr);
  FillStorageWords(context);
  FillSiteWords(context);
  FillProcessWords(context);
  FillLibraryWords(context);
  // The context converts to each of its word blocks, so the reference picks out the block whose
  // words are set here.
  InspectorSettingWords& settings = context;
  settings.GetSettingData = getter;
  settings.GetNextSettingData = nextGetter;
  InspectorHostWords& host = context;
  host.GetDnsDomainName = GetDnsDomainName;
}

bool StartQuestionTool(int argc, char** argv) {
  ::umask(002);
  QUERIOOptionsManager& options = QUERIOOptionsManager::The();
  const FileLocation& storage = options.StoragePath();
  if (!*storage.FullPathName()) {
    std::fputs("Error: Can't find data location.\n", stderr);
    return false;
  }
  // The locations must be in place before LoadEngineAndLibraries, which asks StoragePath for the
  // engine and the inspector folder.
  StoragePath::SetStorageLocation(storage);
  const FileLocation& library = options.LibPath();
  if (!*library.FullPathName()) {
    std::fputs("Error: Can't find library location.\n", stderr);
    return false;
  }
  StoragePath::SetLibLocation(library);
  // argv[0] may be missing, and the empty string then leads to the current folder.
  StoragePath::SetExecutableLocation(ExecutableLocation(argc > 0 && argv[0] ? argv[0] : ""));
  AddApplicationToModuleList();
  return LoadEngineAndLibraries(MsgFunc);
}
