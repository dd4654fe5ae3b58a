#include "LinuxQUERIO.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "FileErrors.h"
#include "FileLocation.h"
#include "Instant.h"
#include "ProcessTable.h"
#include "Questioner.h"
#include "ReadFile.h"
#include "SettingsStore.h"
#include "StoragePath.h"

namespace {

const char* ReadSetting(const char* section, const char* name) {
  char* value = nullptr;
  return GetRegString(0, section, name, &value) ? value : nullptr;
}

void LoadUsageStatistics() {
  ProcessTable::s_readSetting = ReadSetting;
  ProcessTable::TheProcessTable().RefreshConfigurationStatistics(
      FileLocation(StoragePath::GetGlobalLocation(), "UsageData"));
}

// One typed line with its line end; false at end of input with nothing read.
// A last line without a line end is still a line.
bool ReadTypedLine(std::string& line) {
  line.clear();
  char piece[1024];
  while (std::fgets(piece, sizeof piece, stdin)) {
    const std::size_t length = std::strlen(piece);
    line.append(piece, length);
    if (length > 0 && (piece[length - 1] == '\n' || piece[length - 1] == '\r')) return true;
  }
  return !line.empty();
}

}  // namespace

void LinuxQUERIO::Evaluate(EvalContext* context) {
  LoadUsageStatistics();
  CoutLineReceiver out;
  Questioner questioner(out, context, true, true, true);
  QuestionReceiver receiver(questioner);
  receiver.Start(0);
  std::string line;
  for (;;) {
    receiver.Receive("Q: ");
    // The prompt must reach a reader on a pipe before we wait for its answer.
    std::fflush(stdout);
    if (!ReadTypedLine(line)) {
      std::fputs("\n", stdout);
      std::fflush(stdout);
      return;
    }
    ProcessTable::TheProcessTable().BeginLoop(Instant::Now());
    questioner.RestartTiming();
    receiver.Receive(ConstData(line));
    receiver.ReceiveLineBreak(Range<std::uint32_t>{0, 0});
  }
}

int LinuxQUERIO::Evaluate(int argc, char** argv, EvalContext* context) {
  LoadUsageStatistics();
  ProcessTable::TheProcessTable().BeginLoop(Instant::Now());
  bool timing = false;
  int first = 1;
  if (argc > 1 && std::strncmp(argv[1], "-t", 2) == 0) {
    timing = true;
    first = 2;
    if (argc < 3) return 0;
  }
  CoutLineReceiver out;
  Questioner questioner(out, context, true, timing, true);
  QuestionReceiver receiver(questioner);
  int status = 0;
  for (int i = first; i < argc; ++i) {
    try {
      ReadFile(FileLocation(argv[i]), receiver, 0);
    } catch (const FileIOError&) {
      // The failing call's errno is still set: the system's text for it.
      const int code = errno;
      std::fflush(stdout);
      errno = code;
      std::perror(argv[i]);
      status = 1;
    }
  }
  std::fflush(stdout);
  return status;
}
