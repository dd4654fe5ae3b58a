// The whole reading chain (LineMaker, MessageMaker, HeaderMaker,
// MessagePartMaker, the multipart splitters) against event logs kept as
// golden files: every call a part receiver, a value receiver and a body
// receiver sees, with its positions, names, types and bytes. Consecutive
// text pieces are joined, since receivers take data in any pieces; every
// other event must match exactly, whether the input comes whole, a byte at
// a time, cut in two at every place, or read from a file.
//
// The inputs are the message fuzz seeds and the python-built messages in
// data/mime/chain. KLD_WRITE_GOLDEN=1 in the environment writes the logs
// from the code as it stands instead of comparing with them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Data.h"
#include "FileLocation.h"
#include "MimeTestSupport.h"
#include "ReadFile.h"

namespace {

using mimetest::Quoted;

std::string TypeName(MIMEType type) {
  const char* name = type.Name().m_text;
  return name ? std::string(name) : "code " + std::to_string(static_cast<int>(type.m_type));
}

// Records every call of the chain; descends into multipart bodies with a
// boundary and into message/rfc822 bodies, as the content readers do.
class ChainLog : public MessagePartReceiver {
public:
  ChainLog() : m_value(m_trace), m_body(m_trace, "bodystart", "bodyend") {
    m_fieldMaker(m_contentType);
  }

  std::vector<std::string> Events() { return m_trace.Events(); }
  MessagePartMaker& Maker() { return m_maker; }
  void Note(const std::string& event) { m_trace.Event(event); }

  void Start(std::uint32_t p) override {
    m_trace.Event("start " + std::to_string(p));
    m_contentType.Reset(MIMEType::cTextPlain);
  }
  DataReceiver& StartField(std::uint32_t p, ConstData name) override {
    m_trace.Event("field " + std::to_string(p) + " " + Quoted(name));
    if (name == ConstData("content-type")) {
      m_tee.SetOutputs(m_fieldMaker, m_value);
      return m_tee;
    }
    return m_value;
  }
  void EndField(std::uint32_t p) override { m_trace.Event("endfield " + std::to_string(p)); }
  bool RecurseStartBody(std::uint32_t p, MIMEType& type) override {
    const bool multipart = type.Major() == MIMEMajorType::cMultipart && !m_contentType.m_boundary.Written().Empty();
    const bool descend = multipart || type == MIMEType::cMessageRfc822;
    m_trace.Event("recurse " + std::to_string(p) + " " + TypeName(type) + (descend ? " descend" : " leaf"));
    return descend;
  }
  MessageSplitterFactory& SplitterFactory(MIMEType& type) override {
    m_trace.Event("factory " + TypeName(type));
    if (type.Major() == MIMEMajorType::cMultipart) return m_multiparts;
    return m_messages;
  }
  MIMEType DefaultPartType(MIMEType enclosing) override {
    const MIMEType type = MessagePartReceiver::DefaultPartType(enclosing);
    m_trace.Event("default " + TypeName(enclosing) + " " + TypeName(type));
    return type;
  }
  LineReceiver& StartBody(std::uint32_t p) override {
    m_trace.Event("body " + std::to_string(p));
    return m_body;
  }
  void ReceiveEnd(std::uint32_t p) override { m_trace.Event("end " + std::to_string(p)); }
  void RecurseEnd(std::uint32_t p, MIMEType& type) override {
    m_trace.Event("recurseend " + std::to_string(p) + " " + TypeName(type));
  }

private:
  class Value : public DataReceiver {
  public:
    explicit Value(mimetest::Trace& trace) : m_trace(trace) {}
    void Start() override {
      m_trace.Event("value");
      m_text.clear();
    }
    // Logged whole at the end: where a refusal cuts a value short, how much
    // of it arrived depends on the pieces.
    void Receive(ConstData bytes) override { m_text.append(bytes.Chars(), bytes.Length()); }
    void ReceiveEnd() override { m_trace.Event("valueend " + Quoted(ConstData(m_text))); }

  private:
    mimetest::Trace& m_trace;
    std::string m_text;
  };

  // An encapsulated message's body is one message.
  class MessageFactory : public MessageSplitterFactory {
  public:
    LineReceiver& CreateSplitter(MessageReceiver& parts, ContentTypeReceiver&) override {
      return *m_makers.Allocate(parts);
    }
    void Release(LineReceiver&) override { m_makers.Release(1); }

  private:
    ExtensibleArray<MessageMaker, 6> m_makers;
  };

  mimetest::Trace m_trace;
  Value m_value;
  mimetest::LineTrace m_body;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  DataTee2 m_tee;
  DigestSplitterFactory m_multiparts;
  MessageFactory m_messages;
  MessagePartMaker m_maker{*this};
};

// Runs one reading and ends the log with how it ended.
template <typename Read>
std::string Logged(Read read) {
  ChainLog log;
  try {
    read(log);
    log.Note("done");
  } catch (const MessageNestingTooDeep&) {
    log.Note("refused nesting");
  } catch (const DataOverflow&) {
    log.Note("refused overflow");
  }
  std::string text;
  for (const std::string& event : log.Events()) text += event + "\n";
  return text;
}

std::string LogOfPieces(const std::vector<std::string>& pieces) {
  return Logged([&](ChainLog& log) {
    MessageMaker message(log.Maker());
    LineMaker lines(message);
    mimetest::Feed(lines, pieces);
  });
}

std::string LogOfFile(const std::string& path) {
  return Logged([&](ChainLog& log) { ReadFile(MakeFileLocation(path.c_str()), log.Maker(), 0); });
}

struct Input {
  std::string name;  // also names the golden file
  std::string path;
};

std::vector<Input> Inputs() {
  std::vector<Input> inputs;
  const std::string data = KLD_TEST_DATA_DIR;
  for (const std::string& path : mimetest::FilesIn(data + "/fuzz/MessageFuzz", "")) {
    inputs.push_back({"seed-" + path.substr(path.find_last_of('/') + 1), path});
  }
  for (const char* suffix : {"-lf", "-crlf"}) {
    for (const std::string& path : mimetest::FilesIn(data + "/mime/chain", suffix)) {
      inputs.push_back({"built-" + path.substr(path.find_last_of('/') + 1), path});
    }
  }
  return inputs;
}

TEST(MessageChain, EveryEventMatchesTheGoldenLogHoweverTheInputIsCut) {
  const std::vector<Input> inputs = Inputs();
  ASSERT_GE(inputs.size(), 15u) << "the corpus is missing";
  const std::string goldens = std::string(KLD_TEST_DATA_DIR) + "/mime/chain/golden/";
  const bool writing = std::getenv("KLD_WRITE_GOLDEN") != nullptr;

  for (const Input& input : inputs) {
    SCOPED_TRACE(input.name);
    const std::string bytes = testsupport::ReadFile(input.path);
    const std::string whole = LogOfPieces({bytes});
    if (writing) {
      testsupport::WriteFile(goldens + input.name + ".log", whole);
      continue;
    }
    const std::string golden = testsupport::ReadFile(goldens + input.name + ".log");
    ASSERT_FALSE(golden.empty()) << "no golden log: a new input needs one, written by KLD_WRITE_GOLDEN=1";
    ASSERT_EQ(whole, golden) << "read whole";
    EXPECT_EQ(LogOfFile(input.path), golden) << "read from the file";

    std::vector<std::string> single;
    for (char c : bytes) single.emplace_back(1, c);
    EXPECT_EQ(LogOfPieces(single), golden) << "a byte at a time";

    for (std::size_t cut = 1; cut < bytes.size(); ++cut) {
      const std::string log = LogOfPieces({bytes.substr(0, cut), bytes.substr(cut)});
      if (log != golden) {
        ADD_FAILURE() << "cut at " << cut;
        break;
      }
    }
  }
}

}  // namespace
