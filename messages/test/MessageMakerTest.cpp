#include "MessageMaker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "FileErrors.h"
#include "FileLocation.h"
#include "LineMaker.h"
#include "MimeTestSupport.h"
#include "TestSupport.h"

namespace {

using mimetest::MessageTrace;

std::vector<std::string> TraceOf(const std::vector<std::string>& pieces) {
  MessageTrace trace;
  MessageMaker maker(trace);
  LineMaker lines(maker);
  mimetest::Feed(lines, pieces);
  return trace.Events();
}

std::string Joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& event : events) out += event + "\n";
  return out;
}

// Every case file holds an input and the exact calls a receiver must see;
// each is fed whole, byte by byte and cut in two at every place.
TEST(MessageMaker, CaseFiles) {
  const std::string folder = std::string(KLD_TEST_DATA_DIR) + "/mime/message";
  const std::vector<std::string> files = mimetest::FilesIn(folder, ".case");
  ASSERT_GE(files.size(), 15u);
  for (const std::string& path : files) {
    const mimetest::CaseFile file = mimetest::ReadCaseFile(path, testsupport::ReadFile(path));
    const std::string input = file.Key("input");
    const std::string expected = Joined(file.expected);
    for (const std::vector<std::string>& pieces : mimetest::Cuttings(input)) {
      ASSERT_EQ(Joined(TraceOf(pieces)), expected)
          << file.name << " fed in " << pieces.size() << " pieces, the first of " << pieces[0].size() << " bytes";
    }
  }
}

// A reused maker starts clean, also after a receiver's exception left it
// in the middle of a field.
TEST(MessageMaker, RestartsCleanAfterAnException) {
  struct Thrower : MessageTrace {
    DataReceiver& StartField(std::uint32_t p, ConstData name) override {
      if (name == ConstData("boom")) throw std::runtime_error("receiver failed");
      return MessageTrace::StartField(p, name);
    }
  } receiver;
  MessageMaker maker(receiver);
  LineMaker lines(maker);
  lines.Start();
  EXPECT_THROW(lines.Receive(ConstData("A: x\n\tmore\nBoom: y\n")), std::runtime_error);

  MessageTrace clean;
  maker(clean);
  mimetest::Feed(lines, {"B: z\n\nbody"});
  EXPECT_EQ(Joined(clean.Events()),
            "start 0\nfield 0 \"b\"\nvalue \"z\"\nendfield 4\nbody 6\nbodystart 6\ntext \"body\"\nbodyend 10\nend 10\n");
}

// Values stream through as they arrive and a name is cut at its buffer, so
// a hostile header costs no memory: 16 MiB of one value reach the receiver
// in the pieces they came in, and 16 MiB of a line without a colon give no
// field at all.
TEST(MessageMaker, HostileHeaderStreamsInConstantMemory) {
  struct Counter : MessageReceiver, DataReceiver {
    DataReceiver& StartField(std::uint32_t, ConstData name) override {
      ++fields;
      lastName = MakeString(name);
      return *this;
    }
    void Receive(ConstData value) override {
      ++pieces;
      bytes += value.Length();
    }
    int fields = 0;
    std::size_t pieces = 0;
    std::size_t bytes = 0;
    std::string lastName;
  } counter;
  MessageMaker maker(counter);
  LineMaker lines(maker);
  const std::string chunk(4096, 'v');

  lines.Start();
  lines.Receive(ConstData("Big: "));
  for (int i = 0; i < 4096; ++i) lines.Receive(ConstData(chunk));
  lines.ReceiveEnd();
  EXPECT_EQ(counter.fields, 1);
  EXPECT_EQ(counter.pieces, 4096u);
  EXPECT_EQ(counter.bytes, 4096u * 4096u);

  Counter none;
  maker(none);
  lines.Start();
  for (int i = 0; i < 4096; ++i) lines.Receive(ConstData(chunk));
  lines.Receive(ConstData("\n\n"));
  lines.ReceiveEnd();
  EXPECT_EQ(none.fields, 0);

  // The same name followed by a colon: 48 bytes or more, so skipped.
  Counter skipped;
  maker(skipped);
  lines.Start();
  for (int i = 0; i < 4096; ++i) lines.Receive(ConstData(chunk));
  lines.Receive(ConstData(": value\nShort: x\n\n"));
  lines.ReceiveEnd();
  EXPECT_EQ(skipped.fields, 1);
  EXPECT_EQ(skipped.lastName, "short");
}

TEST(MessageMaker, IgnoreReceiverDropsEverything) {
  MessageMaker maker(MessageReceiver::ignore());
  LineMaker lines(maker);
  EXPECT_NO_THROW(mimetest::Feed(lines, {"A: x\n\nbody\n"}));
  EXPECT_EQ(&MessageReceiver::ignore().StartField(0, ConstData("a")), &DataReceiver::ignore());
  EXPECT_EQ(&MessageReceiver::ignore().StartBody(0), &LineReceiver::ignore());
}

TEST(MessageMaker, ReadFileFromAnOffsetOrARange) {
  testsupport::TempDir dir;
  const std::string path = dir.File("message");
  std::string big(5000, 'x');
  testsupport::WriteFile(path, "junk\nSubject: hi\n\n" + big);

  MessageTrace whole;
  ReadFile(MakeFileLocation(path.c_str()), whole, 5);
  EXPECT_EQ(Joined(whole.Events()), "start 0\nfield 0 \"subject\"\nvalue \"hi\"\nendfield 11\nbody 13\nbodystart 13\ntext \"" +
                                        big + "\"\nbodyend 5013\nend 5013\n");

  MessageTrace range;
  ReadFile(MakeFileLocation(path.c_str()), range, 5, 20);
  EXPECT_EQ(Joined(range.Events()), "start 0\nfield 0 \"subject\"\nvalue \"hi\"\nendfield 11\nbody 13\nbodystart 13\ntext \"xx\"\nbodyend 15\nend 15\n");

  MessageTrace missing;
  EXPECT_THROW(ReadFile(MakeFileLocation(dir.File("absent").c_str()), missing, 0), FileNotFoundError);
}

// Where the reader deliberately reads a header differently from python's
// email package (compat32), each place on its own: python's reading, then
// ours, of the same bytes.

// The oracle lower-cases python's names to compare them; here python's own.
TEST(MessageMakerAgainstPython, NamesAreLowerCased) {
  const std::string names = testsupport::RunPython(
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)\n"
      "sys.stdout.write(repr(m.keys()))\n",
      "SuBjEcT: Hi\n\nbody");
  EXPECT_EQ(names, "['SuBjEcT']");
  EXPECT_EQ(mimetest::OurReading("SuBjEcT: Hi\n\nbody"), "P0 | subject=Hi | B=body");
}

TEST(MessageMakerAgainstPython, FoldedValuesAreUnfolded) {
  // python keeps the folding in the raw value; the oracle unfolds it the way
  // the reader does, so compare the raw value here.
  const std::string raw = testsupport::RunPython(
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)\n"
      "sys.stdout.write(repr(m.get('subject')))\n",
      "Subject: one\r\n\t two\r\n   three \r\n\r\n");
  EXPECT_EQ(raw, "'one\\r\\n\\t two\\r\\n   three '");
  EXPECT_EQ(mimetest::OurReading("Subject: one\r\n\t two\r\n   three \r\n\r\n"), "P0 | subject=one two three  | B=");
}

TEST(MessageMakerAgainstPython, LineWithoutColonStaysInTheHeader) {
  const std::string message = "A: x\ngarbage\nB: y\n\nbody";
  EXPECT_EQ(mimetest::PythonReading(message), "P0 | a=x | B=garbage\\nB: y\\n\\nbody");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | a=x | b=y | B=body");
}

TEST(MessageMakerAgainstPython, BlankBeforeColonStaysInTheName) {
  const std::string message = "A: x\nSubject : y\n\nbody";
  EXPECT_EQ(mimetest::PythonReading(message), "P0 | a=x | B=Subject : y\\n\\nbody");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | a=x | subject =y | B=body");
}

TEST(MessageMakerAgainstPython, LineStartingWithColonIsAFieldWithTheEmptyName) {
  const std::string message = "A: x\n: y\nB: z\n\nbody";
  EXPECT_EQ(mimetest::PythonReading(message), "P0 | a=x | b=z | B=body");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | a=x | =y | b=z | B=body");
}

TEST(MessageMakerAgainstPython, NamesOf48BytesOrMoreAreSkipped) {
  const std::string name(48, 'n');
  const std::string message = name + ": long\nB: z\n\nbody";
  EXPECT_EQ(mimetest::PythonReading(message), "P0 | " + name + "=long | b=z | B=body");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | b=z | B=body");
}

TEST(MessageMakerAgainstPython, LfCrIsOneLineBreak) {
  const std::string message = "A: x\n\rbody";
  EXPECT_EQ(mimetest::PythonReading(message), "P0 | a=x | B=body");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | a=x | B=");
}

TEST(MessageMakerAgainstPython, EnvelopeFromLineIsAHeaderLine) {
  const std::string message = "From sender@example.org Mon Jan  1 00:00:00 2024\nSubject: s\n\nbody";
  EXPECT_EQ(mimetest::PythonReading(message), "P0 | subject=s | B=body");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | from sender@example.org mon jan  1 00=00:00 2024 | subject=s | B=body");
}

}  // namespace
