// Action scripts: counting the lines of a 1 MB script beside wc -l on the
// same bytes, and 100,000 comment lines carried out by the executor (the
// active action's way: the script held once and read through a view from the
// front) beside the parse of the same lines alone. The two should stay close:
// a loop that copied the rest of the script at every line would be
// quadratic, BM_ExecuteCommentsCopying shows it on a tenth of the lines.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ActionParameterTable.h"
#include "ActionShellCommand.h"
#include "BenchSupport.h"
#include "DownloadConfiguration.h"
#include "DownloadList.h"

namespace {

std::string MegabyteScript() {
  const char* lines[] = {"// a comment line\r\n", "copy \"a b\" c\n", "if {exists file \"x\"}\n", "run /bin/true\n",
                         "endif\n", "createfile until END\nbody line\nEND\n", "\n"};
  std::string script;
  for (unsigned i = 0; script.size() < (1u << 20); ++i) script += lines[i % 7];
  return script;
}

std::string Comments(int count = 100000) {
  std::string script;
  for (int i = 0; i < count; ++i) script += "//\n";
  return script;
}

void BM_GetNumberOfActionLines(benchmark::State& state) {
  Stringy script(MegabyteScript().c_str());
  for (auto _ : state) benchmark::DoNotOptimize(ActionShellParser::GetNumberOfActionLines(script));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * script.GetLength());
}

void BM_WcLines(benchmark::State& state) {
  bench::ScratchFolder folder;
  std::string path = folder.Path() + "/script";
  std::string script = MegabyteScript();
  std::ofstream(path, std::ios::binary) << script;
  std::string command = "wc -l < '" + path + "' > /dev/null";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("wc failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(script.size()));
}

// Carries out every line of the comments, the script held as Text: a view
// read from the front, or a string that each line replaces by its rest.
template <typename Text>
void ExecuteAll(const std::string& comments) {
  DownloadConfiguration configuration;
  ActionParameterTable parameters;
  DownloadList downloads;
  ActionShellCommand command(1, 0, nullptr, 0, configuration, parameters, downloads);
  Stringy script(comments.c_str());
  Text text(script.Text(), script.GetLength());
  PortableThread* thread = nullptr;
  bool pending = false;
  bool delay = false;
  unsigned long seconds = 0;
  while (command.GetCommand(text)) {
    unsigned short lines = 0;
    bool download = false;
    if (!command.ProcessBlockControl(text, lines, download))
      benchmark::DoNotOptimize(command.Execute(thread, pending, seconds, delay, text, lines));
  }
}

void BM_ExecuteComments(benchmark::State& state) {
  std::string comments = Comments();
  for (auto _ : state) ExecuteAll<ConstData>(comments);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}

// The former loop: the rest of the script copied into a new string at every
// line (10,000 lines here: it grows with the square of the count).
void BM_ExecuteCommentsCopying(benchmark::State& state) {
  std::string comments = Comments(10000);
  for (auto _ : state) ExecuteAll<Stringy>(comments);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 10000);
}

void BM_ParseComments(benchmark::State& state) {
  std::string comments = Comments();
  for (auto _ : state) {
    ActionShellParser parser;
    ConstData text(comments.data(), comments.size());
    while (parser.GetCommand(text)) {
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * 100000);
}

BENCHMARK(BM_GetNumberOfActionLines)->UseRealTime();
BENCHMARK(BM_WcLines)->UseRealTime();
BENCHMARK(BM_ExecuteComments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExecuteCommentsCopying)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseComments)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return bench::RunAndCompare(argc, argv, bench::Figure::RealTime,
                              {{"BM_GetNumberOfActionLines/real_time", "BM_WcLines/real_time"},
                               {"BM_ExecuteComments", "BM_ParseComments"}});
}
