// Reading speed of the message chain on a 200 MB content file, beside GMime
// 3 parsing the same file into its parts, in the same run; python's email
// package and coreutils "wc -l" on the same file give a floor and a ceiling.
//
// The file is a multipart/digest of content messages (folded relevance
// fields, a content type, a few hundred bytes of body each), written once
// into the program's scratch folder and removed when the program ends. Ours
// reads it the way the content readers do: ReadFile in 2048-byte reads
// through LineMaker and MessageMaker into a MessagePartMaker, whose receiver
// descends into every multipart body (split by a DigestSplitterFactory) and
// drops every field value and body line. GMime builds the message with
// g_mime_parser_construct_message over a file stream and then walks every
// part, into each encapsulated message. python (compat32 policy, the
// reading a user might script) and "wc -l" run through popen, so their
// figures include starting the process. All are timed on the wall clock
// with the file in the page cache and check the number of messages or
// lines they found. MB/s is 10^6 bytes per second; the last lines give
// ours / each peer.

#include "DigestSplitterFactory.h"
#include "FileLocation.h"
#include "MIMEType.h"
#include "MessageMaker.h"
#include "MessagePartMaker.h"

#include "BenchSupport.h"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gmime/gmime.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr std::uint64_t kFileBytes = 200 * 1000 * 1000;

struct ContentFile {
  std::string path;
  std::uint64_t bytes = 0;
  std::uint64_t messages = 0;
  std::uint64_t lines = 0;
};

ContentFile& File() {
  static ContentFile file;
  return file;
}

std::uint64_t CountLines(const std::string& text) {
  std::uint64_t lines = 0;
  for (char c : text) lines += c == '\n';
  return lines;
}

// Writes the digest; false when the file cannot be written.
bool MakeContentFile(const std::string& path) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (!out) return false;
  ContentFile& file = File();
  file.path = path;
  auto put = [&](const std::string& text) {
    file.bytes += text.size();
    file.lines += CountLines(text);
    return std::fwrite(text.data(), 1, text.size(), out) == text.size();
  };
  bool ok = put("Content-Type: multipart/digest; boundary=\"=_digest.boundary\"\r\nMIME-Version: 1.0\r\n\r\n");
  std::string message;
  while (ok && file.bytes < kFileBytes) {
    const std::string n = std::to_string(file.messages);
    message = "--=_digest.boundary\r\n";
    message += "Subject: Security update " + n + " for the thing that needs it\r\n";
    message += "X-Remedon-Category: Security\r\nX-Remedon-Source-Severity: Important\r\n";
    message += "X-Remedon-Relevant-1: exists file \"/etc/release\" and (version of file \"/etc/release\"\r\n";
    message += "\t< \"5.8." + n + "\")\r\n";
    message += "X-Remedon-Relevant-2: name of operating system = \"SunOS 5.8\"\r\n";
    message += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
    for (int line = 0; line < 6; ++line) message += "The description of the update, a line of ordinary text.\r\n";
    message += "\r\n";
    ok = put(message);
    ++file.messages;
  }
  ok = ok && put("--=_digest.boundary--\r\n");
  return std::fclose(out) == 0 && ok;
}

// Descends into every multipart body and drops everything else; counts the
// leaves.
class DroppingReceiver : public MessagePartReceiver {
public:
  bool RecurseStartBody(std::uint32_t, MIMEType& type) override {
    return type.Major() == MIMEMajorType::cMultipart;
  }
  MessageSplitterFactory& SplitterFactory(MIMEType&) override { return m_factory; }
  void ReceiveEnd(std::uint32_t) override { ++m_leaves; }

  std::uint64_t m_leaves = 0;

private:
  DigestSplitterFactory m_factory;
};

void CountBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(File().bytes));
}

void MessageChain(benchmark::State& state) {
  const FileLocation location = MakeFileLocation(File().path.c_str());
  for (auto _ : state) {
    DroppingReceiver receiver;
    MessagePartMaker maker(receiver);
    ReadFile(location, maker, 0);
    if (receiver.m_leaves != File().messages) {
      state.SkipWithError("wrong number of messages");
      return;
    }
  }
  CountBytes(state);
  state.counters["messages_per_second"] =
      benchmark::Counter(static_cast<double>(File().messages) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate);
}

// Counts the leaves below a GMime object, descending into multiparts and
// into the message of every message part.
std::uint64_t GMimeLeaves(GMimeObject* object) {
  if (object == nullptr) return 0;
  if (GMIME_IS_MULTIPART(object)) {
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    std::uint64_t leaves = 0;
    const int count = g_mime_multipart_get_count(multipart);
    for (int i = 0; i < count; ++i) leaves += GMimeLeaves(g_mime_multipart_get_part(multipart, i));
    return leaves;
  }
  if (GMIME_IS_MESSAGE_PART(object)) {
    GMimeMessage* message = g_mime_message_part_get_message(GMIME_MESSAGE_PART(object));
    return message ? GMimeLeaves(g_mime_message_get_mime_part(message)) : 0;
  }
  return 1;
}

void GMimeParse(benchmark::State& state) {
  for (auto _ : state) {
    GError* error = nullptr;
    GMimeStream* stream = g_mime_stream_fs_open(File().path.c_str(), O_RDONLY, 0, &error);
    if (!stream) {
      if (error) g_error_free(error);
      state.SkipWithError("GMime could not open the file");
      return;
    }
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    const std::uint64_t leaves = message ? GMimeLeaves(g_mime_message_get_mime_part(message)) : 0;
    if (message) g_object_unref(message);
    g_object_unref(parser);
    g_object_unref(stream);
    if (leaves != File().messages) {
      state.SkipWithError("GMime found the wrong number of messages");
      return;
    }
  }
  CountBytes(state);
}

// Runs a command that prints one count, on every iteration; the count must
// be the expected one.
void RunCounting(benchmark::State& state, const std::string& command, std::uint64_t expected, const char* failure) {
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
      state.SkipWithError("popen failed");
      return;
    }
    unsigned long long count = 0;
    const bool read = std::fscanf(pipe, "%llu", &count) == 1;
    if (::pclose(pipe) != 0 || !read || count != expected) {
      state.SkipWithError(failure);
      return;
    }
  }
  CountBytes(state);
}

void PythonEmail(benchmark::State& state) {
  const std::string command =
      "/usr/bin/python3 -c '"
      "import email, email.policy, sys\n"
      "with open(sys.argv[1], \"rb\") as f:\n"
      "    m = email.message_from_binary_file(f, policy=email.policy.compat32)\n"
      "n = 0\n"
      "for part in m.walk():\n"
      "    n += not part.is_multipart()\n"
      "print(n)\n"
      "' '" + File().path + "'";
  RunCounting(state, command, File().messages, "python failed");
}

void WcLines(benchmark::State& state) {
  const std::string command = "wc -l < '" + File().path + "'";
  RunCounting(state, command, File().lines, "wc -l failed");
}

BENCHMARK(GMimeParse)->Name("Messages/GMime")->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(PythonEmail)->Name("Messages/python_email")->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(WcLines)->Name("Lines/wc_-l")->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(MessageChain)
    ->Name("Messages/ReadFile+MessagePartMaker")
    ->Iterations(3)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  bench::ScratchFolder scratch;
  if (!scratch.Made() || !MakeContentFile(scratch.Path() + "/digest.txt")) {
    std::fprintf(stderr, "could not write the content file\n");
    return 1;
  }
  std::printf("content file: %llu bytes, %llu messages, %llu lines\n",
              static_cast<unsigned long long>(File().bytes), static_cast<unsigned long long>(File().messages),
              static_cast<unsigned long long>(File().lines));
  g_mime_init();
  const std::string ours = "Messages/ReadFile+MessagePartMaker/iterations:3/real_time";
  const int result = bench::RunAndCompare(argc, argv, bench::Figure::BytesPerSecond,
                                          {{ours, "Messages/GMime/iterations:3/real_time"},
                                           {ours, "Messages/python_email/iterations:1/real_time"},
                                           {ours, "Lines/wc_-l/iterations:5/real_time"}});
  g_mime_shutdown();
  return result;
}
