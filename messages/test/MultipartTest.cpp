#include "MultipartSplitter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "LineMaker.h"
#include "MimeTestSupport.h"
#include "TestSupport.h"

namespace {

std::string Joined(const std::vector<std::string>& events) {
  std::string out;
  for (const std::string& event : events) out += event + "\n";
  return out;
}

std::vector<std::string> SplitTrace(const std::string& boundary, const std::vector<std::string>& pieces) {
  mimetest::Trace trace;
  mimetest::LineTrace parts(trace, "part", "partend");
  MultipartSplitter splitter(parts, ConstData(boundary));
  LineMaker lines(splitter);
  mimetest::Feed(lines, pieces);
  return trace.Events();
}

// Each case file holds a boundary, a body and the exact calls the parts
// receiver must see; each is fed whole, byte by byte and cut at every place.
TEST(MultipartSplitter, CaseFiles) {
  const std::string folder = std::string(KLD_TEST_DATA_DIR) + "/mime/multipart";
  const std::vector<std::string> files = mimetest::FilesIn(folder, ".case");
  ASSERT_GE(files.size(), 10u);
  for (const std::string& path : files) {
    const mimetest::CaseFile file = mimetest::ReadCaseFile(path, testsupport::ReadFile(path));
    const std::string expected = Joined(file.expected);
    for (const std::vector<std::string>& pieces : mimetest::Cuttings(file.Key("input"))) {
      ASSERT_EQ(Joined(SplitTrace(file.Key("boundary"), pieces)), expected)
          << file.name << " fed in " << pieces.size() << " pieces, the first of " << pieces[0].size() << " bytes";
    }
  }
}

// Boundaries up to the longest one a content type can carry are matched
// whole, close delimiter included; one byte short of the boundary is text.
TEST(MultipartSplitter, LongBoundariesAreMatchedWhole) {
  for (std::size_t length : {1u, 70u, 76u, 77u, 79u, 80u}) {
    const std::string boundary(length, 'q');
    const std::string n = std::to_string(length);
    const std::uint32_t firstPart = static_cast<std::uint32_t>(length + 3);
    const std::uint32_t secondPart = static_cast<std::uint32_t>(2 * length + 8);
    const std::string body = "--" + boundary + "\nA\n--" + boundary + "\nB\n--" + boundary + "--\n--" + boundary + "\nC\n";
    EXPECT_EQ(Joined(SplitTrace(boundary, {body})),
              "part " + std::to_string(firstPart) + "\ntext \"A\"\npartend " + std::to_string(firstPart + 1) + "\npart " +
                  std::to_string(secondPart) + "\ntext \"B\"\npartend " + std::to_string(secondPart + 1) + "\n")
        << n;
    const std::string shorter = "--" + boundary.substr(1);
    EXPECT_EQ(Joined(SplitTrace(boundary, {"--" + boundary + "\n" + shorter + "\n--" + boundary + "--"})),
              "part " + std::to_string(firstPart) + "\ntext \"" + shorter + "\"\npartend " +
                  std::to_string(firstPart + shorter.size()) + "\n")
        << n;
  }
}

TEST(SignatureRemover, PassesTheFirstPartOnly) {
  mimetest::Trace trace;
  mimetest::LineTrace first(trace, "part", "partend");
  SignatureRemover remover(first);
  MultipartSplitter splitter(remover, ConstData("s"));
  LineMaker lines(splitter);
  mimetest::Feed(lines, {"--s\nsigned\ncontent\n--s\nsignature\n--s--\n"});
  EXPECT_EQ(Joined(trace.Events()), "part 4\ntext \"signed\"\nbreak 10 11\ntext \"content\"\npartend 18\n");
  EXPECT_EQ(remover.m_first, 4u);
  EXPECT_EQ(remover.m_last, 18u);

  remover.Reset();
  mimetest::Feed(lines, {"--s\nnext\n--s\ndropped\n--s--\n"});
  EXPECT_EQ(Joined(trace.Events()),
            "part 4\ntext \"signed\"\nbreak 10 11\ntext \"content\"\npartend 18\npart 4\ntext \"next\"\npartend 8\n");
  EXPECT_EQ(remover.m_first, 4u);
  EXPECT_EQ(remover.m_last, 8u);
}

// ---------------------------------------------------------------- nesting

// A message of depth nested multiparts, each with a leaf part at the bottom.
// (No boundary is the start of another: "--b1" would begin a line "--b10".)
std::string Nested(int depth) {
  std::string message;
  for (int i = 0; i < depth; ++i) {
    const std::string boundary = "b" + std::to_string(i) + "x";
    message += "Content-Type: multipart/mixed; boundary=" + boundary + "\n\n--" + boundary + "\n";
  }
  message += "\nleaf";
  for (int i = depth - 1; i >= 0; --i) message += "\n--b" + std::to_string(i) + "x--";
  return message;
}

TEST(MessageNesting, SixtyFourLevelsAreRead) {
  const std::vector<mimetest::Part> parts = mimetest::Walker(Nested(64)).Read();
  ASSERT_EQ(parts.size(), 65u);
  EXPECT_EQ(parts.back().depth, 64);
  EXPECT_EQ(parts.back().body, "leaf");
}

TEST(MessageNesting, DeeperNestingIsRefusedWithAClearError) {
  try {
    mimetest::Walker(Nested(65)).Read();
    FAIL() << "65 levels were read";
  } catch (const MessageNestingTooDeep& error) {
    EXPECT_STREQ(error.what(), "message containers nested more than 64 levels deep");
  }
  // A hostile file of far more levels ends with the same error long before
  // the stack or memory could run out.
  EXPECT_THROW(mimetest::Walker(Nested(100000)).Read(), MessageNestingTooDeep);
  // The count is back at zero: the next message reads in full.
  EXPECT_EQ(MessageNestingLevel::Depth(), 0u);
  EXPECT_EQ(mimetest::Walker(Nested(64)).Read().size(), 65u);
}

// ---------------------------------------------------------------- against python

// Builds real-shaped messages: folded and odd headers, leaves, multipart
// mixed and alternative bodies with preambles and epilogues, digests whose
// parts default to message/rfc822, encapsulated messages, nesting, and CRLF,
// LF and CR line ends (and CRLF headers over an LF body).
class CorpusMaker {
public:
  explicit CorpusMaker(unsigned seed) : m_random(seed) {}

  std::string Message() {
    const int mode = Pick(4);
    m_headerEnd = mode == 0 ? "\r\n" : mode == 1 ? "\n" : mode == 2 ? "\r" : "\r\n";
    m_bodyEnd = mode == 3 ? "\n" : m_headerEnd;
    m_boundaries.clear();
    return Entity(0, false);
  }

private:
  int Pick(int n) { return static_cast<int>(m_random() % static_cast<unsigned>(n)); }

  std::string Header(const std::string& name, const std::string& value) { return name + ": " + value + m_headerEnd; }

  std::string OtherHeaders() {
    static const char* const names[] = {"Subject", "X-Relevant", "from", "X-Remedon-Category", "Date", "X-a1-b2"};
    static const char* const values[] = {"plain words", "exists file \"/etc/passwd\"", "a: b; c=\"d\"", "", "caf\xe9 \xff",
                                         "trailing  ", "Mon, 1 Jan 2024 00:00:00 +0000"};
    std::string out;
    const int count = Pick(4);
    for (int i = 0; i < count; ++i) {
      std::string value = values[Pick(7)];
      if (Pick(3) == 0) {
        // Folded over one to three continuation lines; now and then a line
        // of white space only.
        const int folds = 1 + Pick(3);
        for (int f = 0; f < folds; ++f) value += m_headerEnd + (Pick(2) ? "\t" : "   ") + (Pick(5) ? "more" + std::to_string(f) : "");
      }
      out += Header(names[Pick(6)], value);
    }
    return out;
  }

  std::string BodyLines(bool trailingBreak) {
    static const char* const lines[] = {"Some text.", "", "-- ", "--", "---", "- not a delimiter", "action: run \"x\"",
                                        "\xe9\xe8\x80", "  indented", "line with trailing blanks  ", "=3D quoted?"};
    std::string out;
    const int count = Pick(5);
    for (int i = 0; i < count; ++i) {
      out += lines[Pick(11)];
      if (i + 1 < count || trailingBreak) out += m_bodyEnd;
    }
    return out;
  }

  std::string Boundary() {
    static const char* const shapes[] = {"b", "=_Part_", "----=_NextPart_", "outer", "x"};
    std::string boundary = shapes[Pick(5)] + std::to_string(m_boundaries.size()) + "_" + std::to_string(Pick(1000));
    m_boundaries.push_back(boundary);
    return boundary;
  }

  // An entity (a message or a part): headers, an empty line, a body. Inside
  // a digest the entity may leave out its content type.
  std::string Entity(int depth, bool inDigest) {
    const int kind = depth >= 3 ? 0 : Pick(inDigest ? 5 : 4);
    std::string headers = OtherHeaders();
    if (kind == 0) {
      // A leaf, with or without its type; sometimes no body at all.
      if (Pick(2)) headers += Header(Pick(2) ? "Content-Type" : "content-TYPE", Pick(2) ? "text/plain; charset=us-ascii" : "TEXT/html");
      if (inDigest && headers.find("ontent-") == std::string::npos) headers += Header("Content-Type", "text/plain");
      if (Pick(6) == 0) return headers;  // the header alone, no empty line
      return headers + m_headerEnd + BodyLines(Pick(2) == 0);
    }
    if (kind == 1 || kind == 2) {
      const bool digest = kind == 2;
      const std::string boundary = Boundary();
      // An unquoted value ends at a special character: only boundaries
      // without one go unquoted.
      const bool quoted = boundary.find_first_of("=.:/") != std::string::npos || Pick(2);
      headers += Header("Content-Type", std::string(digest ? "multipart/digest" : (Pick(2) ? "multipart/mixed" : "Multipart/Alternative")) +
                                            ";" + (Pick(2) ? " " : m_headerEnd + "\t") + (Pick(2) ? "boundary=" : "Boundary=") +
                                            (quoted ? "\"" + boundary + "\"" : boundary));
      std::string body = headers + m_headerEnd;
      if (Pick(2)) body += "This is a preamble." + m_bodyEnd + m_bodyEnd;
      const int parts = 1 + Pick(3);
      for (int i = 0; i < parts; ++i) {
        body += "--" + boundary + (Pick(4) == 0 ? "  " : "") + m_bodyEnd;
        body += digest && Pick(2) ? DigestEntry(depth + 1) : Entity(depth + 1, digest);
        body += m_bodyEnd;
      }
      body += "--" + boundary + "--";
      if (Pick(2)) body += m_bodyEnd + "epilogue" + m_bodyEnd;
      m_boundaries.pop_back();
      return body;
    }
    if (kind == 3) {
      headers += Header("Content-Type", "message/rfc822");
      return headers + m_headerEnd + Entity(depth + 1, false);
    }
    // In a digest: a part with other headers and no content type is
    // message/rfc822 by default; its body is the message.
    return headers + m_headerEnd + Entity(depth + 1, false);
  }

  // A digest part without a header: the empty line, then the message.
  std::string DigestEntry(int depth) { return m_bodyEnd + Entity(depth, false); }

  std::mt19937 m_random;
  std::string m_headerEnd;
  std::string m_bodyEnd;
  std::vector<std::string> m_boundaries;
};

std::vector<std::string> Corpus() {
  std::vector<std::string> messages = {
      "Subject: one\r\n\t two\r\n\r\nbody\r\n",
      "Content-Type: multipart/mixed; boundary=xyz\n\npreamble\n--xyz\n\nA\n--xyz\nContent-Type: text/plain\n\nB\n--xyz--\nepilogue\n",
      "Content-Type: multipart/digest; boundary=d\n\n--d\n\nFrom: a\nSubject: x\n\nhello\n--d\nContent-Type: text/plain\n\nplain\n--d--\n",
      "Content-Type: multipart/mixed (comment); boundary=\"=_Part.0:1\"\n\n--=_Part.0:1\n\nA\n--=_Part.0:1--",
      "Content-Type: multipart/digest; boundary=d\n\n--d\nContent-Type:\n\nempty type is text/plain\n--d--\n",
      "No-Body: here",
      "",
      "\n\njust a body\n",
      "Content-Type: multipart/mixed\n\n--x\n\nno boundary: a leaf\n--x--\n",
      "Content-Type: multipart/mixed; boundary=o\r\n\r\n--o\r\nContent-Type: message/rfc822\r\n\r\n"
      "Content-Type: multipart/alternative; boundary=i\r\n\r\n--i\r\n\r\nA\r\n--i\r\n\r\nB\r\n--i--\r\n--o--\r\n",
      "Content-Type: multipart/digest; boundary=d\r\rpreamble\r--d\r\rContent-Type: multipart/mixed; boundary=m\r\r"
      "--m\r\rin\r--m--\r--d--\repilogue\r",
  };
  CorpusMaker maker(20240601);
  for (int i = 0; i < 400; ++i) messages.push_back(maker.Message());
  return messages;
}

// Cut points a message is also fed at, drawn from its own length.
std::vector<std::string> Cut(const std::string& message, unsigned seed) {
  std::mt19937 random(seed);
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (start < message.size()) {
    const std::size_t length = 1 + random() % 23;
    pieces.push_back(message.substr(start, length));
    start += length;
  }
  return pieces;
}

// The whole corpus in one python run: for every message, every part has the
// same header names, values and body bytes as python's email package reads,
// also when the message is fed in small pieces, and also when it is read
// through MessagePartMaker.
TEST(MultipartAgainstPython, CorpusReadsAsPythonReadsIt) {
  const std::vector<std::string> messages = Corpus();
  const std::vector<std::string> python = mimetest::PythonDescriptions(messages);
  ASSERT_EQ(python.size(), messages.size());
  std::size_t containers = 0;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    mimetest::Walker walker(messages[i]);
    const std::vector<mimetest::Part> parts = walker.Read();
    for (const mimetest::Part& part : parts) containers += part.container;
    const std::string ours = mimetest::Describe(parts);
    ASSERT_EQ(mimetest::Readable(ours), mimetest::Readable(python[i]))
        << "message " << i << ": " << mimetest::Escape(messages[i]);
    ASSERT_EQ(mimetest::Describe(walker.Read(Cut(messages[i], static_cast<unsigned>(i)))), ours) << "message " << i;
    // MessagePartMaker, with its default part types, reads the same tree.
    ASSERT_EQ(mimetest::Describe(mimetest::PartWalker(messages[i]).Read(Cut(messages[i], static_cast<unsigned>(i) + 1))), ours)
        << "message " << i;
  }
  // The corpus does exercise containers.
  EXPECT_GT(containers, 200u);
}

// Where the splitter deliberately reads a body differently from python's
// email package (compat32), each place on its own.

TEST(MultipartAgainstPython, DelimiterLineWithMoreOnItIsStillADelimiter) {
  const std::string message =
      "Content-Type: multipart/mixed; boundary=xyz\n\n--xyz\n\nA\n--xyzzy\n\nB\n--xyz--junk\n\nC\n--xyz--\n";
  EXPECT_EQ(mimetest::PythonReading(message),
            "P0 | content-type=multipart/mixed; boundary=xyz | C1 | P1 | B=A\\n--xyzzy\\n\\nB\\n--xyz--junk\\n\\nC");
  EXPECT_EQ(mimetest::OurReading(message), "P0 | content-type=multipart/mixed; boundary=xyz | C2 | P1 | B=A | P1 | B=B");
}

TEST(MultipartAgainstPython, LastPartWithoutCloseDelimiterKeepsItsFinalLineBreak) {
  const std::string message = "Content-Type: multipart/mixed; boundary=xyz\n\n--xyz\n\nA\n--xyz\n\nB\n";
  EXPECT_EQ(mimetest::PythonReading(message),
            "P0 | content-type=multipart/mixed; boundary=xyz | C2 | P1 | B=A | P1 | B=B");
  EXPECT_EQ(mimetest::OurReading(message),
            "P0 | content-type=multipart/mixed; boundary=xyz | C2 | P1 | B=A | P1 | B=B\\n");
}

TEST(MultipartAgainstPython, PreambleAndEpilogueAreDropped) {
  const std::string message = "Content-Type: multipart/mixed; boundary=xyz\n\npreamble\n--xyz\n\nA\n--xyz--\nepilogue\n";
  const std::string python = testsupport::RunPython(
      "import email, email.policy, sys\n"
      "m = email.message_from_bytes(sys.stdin.buffer.read(), policy=email.policy.compat32)\n"
      "sys.stdout.write(repr((m.preamble, m.epilogue)))\n",
      message);
  EXPECT_EQ(python, "('preamble', 'epilogue\\n')");

  mimetest::Trace trace;
  mimetest::LineTrace parts(trace, "part", "partend");
  MultipartSplitter splitter(parts, ConstData("xyz"));
  LineMaker lines(splitter);
  mimetest::Feed(lines, {"preamble\n--xyz\n\nA\n--xyz--\nepilogue\n"});
  EXPECT_EQ(Joined(trace.Events()), "part 15\nbreak 15 16\ntext \"A\"\npartend 17\n");
}

}  // namespace
