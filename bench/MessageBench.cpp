// Reading speed of the message chain on a content file: a multipart/digest of
// 500 content messages (folded relevance fields, a few hundred bytes of body
// each, about 1 MB in all) streamed through LineMaker, MessageMaker and a
// content type reader into a MultipartSplitter and a MessageMaker per part.
// Beside it, the floor any line-based reader stands on: the same bytes split
// into lines with memchr and nothing else. Each row shows MB/s and messages
// per second; the last line gives ours / floor.

#include "ContentTypeReceiver.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "MultipartSplitter.h"
#include "StructuredFieldMaker.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int kMessages = 500;

const std::string& ContentFile() {
  static const std::string file = [] {
    std::string out = "Content-Type: multipart/digest; boundary=\"=_digest.boundary\"\r\nMIME-Version: 1.0\r\n\r\n";
    for (int i = 0; i < kMessages; ++i) {
      out += "--=_digest.boundary\r\n";
      out += "Subject: Security update " + std::to_string(i) + " for the thing that needs it\r\n";
      out += "X-Remedon-Category: Security\r\nX-Remedon-Source-Severity: Important\r\n";
      out += "X-Remedon-Relevant-1: exists file \"/etc/release\" and (version of file \"/etc/release\"\r\n";
      out += "\t< \"5.8." + std::to_string(i) + "\")\r\n";
      out += "X-Remedon-Relevant-2: name of operating system = \"SunOS 5.8\"\r\n";
      out += "Content-Type: text/plain; charset=us-ascii\r\n\r\n";
      for (int line = 0; line < 6; ++line) out += "The description of the update, a line of ordinary text.\r\n";
      out += "\r\n";
    }
    out += "--=_digest.boundary--\r\n";
    return out;
  }();
  return file;
}

// Counts the parts and touches their fields and body lines the way a content
// reader does: the content type is read, other values and the body pass by.
class PartCounter : public MessageReceiver {
public:
  PartCounter() : m_body(*this) { m_fieldMaker(m_contentType); }

  void Start(std::uint32_t) override {
    ++m_messages;
    m_contentType.Reset(MIMEType::cTextPlain);
  }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    return name == ConstData("content-type") ? static_cast<DataReceiver&>(m_fieldMaker) : DataReceiver::ignore();
  }
  LineReceiver& StartBody(std::uint32_t) override { return m_body; }

  std::uint64_t m_messages = 0;
  std::uint64_t m_bodyBytes = 0;

private:
  class Body : public LineReceiver {
  public:
    explicit Body(PartCounter& counter) : m_counter(counter) {}
    void Receive(ConstData text) override { m_counter.m_bodyBytes += text.Length(); }

  private:
    PartCounter& m_counter;
  };

  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  Body m_body;
};

// The file's top level: its content type gives the boundary, its body goes
// to the splitter.
class DigestReader : public MessageReceiver {
public:
  DigestReader() : m_partMaker(m_parts) { m_fieldMaker(m_contentType); }

  void Start(std::uint32_t) override { m_contentType.Reset(MIMEType::cTextPlain); }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    return name == ConstData("content-type") ? static_cast<DataReceiver&>(m_fieldMaker) : DataReceiver::ignore();
  }
  LineReceiver& StartBody(std::uint32_t) override { return m_splitter(m_partMaker, m_contentType.m_boundary.Written()); }

  PartCounter m_parts;

private:
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  MessageMaker m_partMaker;
  MultipartSplitter m_splitter;
};

void Count(benchmark::State& state, std::uint64_t messagesPerRun) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(ContentFile().size()));
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messagesPerRun));
}

void MessageChain(benchmark::State& state) {
  const std::string& file = ContentFile();
  DigestReader reader;
  MessageMaker maker(reader);
  LineMaker lines(maker);
  for (auto _ : state) {
    reader.m_parts.m_messages = 0;
    lines.Start();
    // In the 2048-byte chunks a file is read in.
    for (std::size_t at = 0; at < file.size(); at += 2048) {
      lines.Receive(ConstData(file.data() + at, std::min<std::size_t>(2048, file.size() - at)));
    }
    lines.ReceiveEnd();
    benchmark::DoNotOptimize(reader.m_parts.m_bodyBytes);
  }
  if (reader.m_parts.m_messages != kMessages) state.SkipWithError("wrong number of messages");
  Count(state, kMessages);
}

void MemchrLines(benchmark::State& state) {
  const std::string& file = ContentFile();
  for (auto _ : state) {
    std::uint64_t lines = 0;
    const char* at = file.data();
    const char* end = at + file.size();
    while (const void* found = std::memchr(at, '\n', static_cast<std::size_t>(end - at))) {
      ++lines;
      at = static_cast<const char*>(found) + 1;
    }
    benchmark::DoNotOptimize(lines);
  }
  Count(state, kMessages);
}

BENCHMARK(MemchrLines)->Name("Lines/memchr");
BENCHMARK(MessageChain)->Name("Messages/MessageMaker+MultipartSplitter");

// The usual console rows, then ours / floor in MB/s.
class RatioReporter : public benchmark::ConsoleReporter {
public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      auto rate = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && rate != run.counters.end())
        m_rates[run.run_name.function_name] = rate->second.value;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const double floor = m_rates["Lines/memchr"];
    const double ours = m_rates["Messages/MessageMaker+MultipartSplitter"];
    if (floor > 0 && ours > 0) {
      std::printf("ours / memchr line split: %.2f (%.0f MB/s beside %.0f MB/s, %.0f messages/s)\n", ours / floor, ours / 1e6,
                  floor / 1e6, ours / static_cast<double>(ContentFile().size()) * kMessages);
    }
  }

private:
  std::map<std::string, double> m_rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
