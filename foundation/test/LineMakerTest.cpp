/*
 * Pushes byte streams through a LineMaker and compares the calls its receiver gets, written down
 * as one string of words, with an expected string. The table of streams is fed whole, byte by byte
 * and cut in two at every point, so the log must come out the same wherever the pieces end. Two
 * further tests cover a restart while a break is pending and a maker that has no receiver.
 */
#include "DataReceiver.h"
#include "LineMaker.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Writes the calls it gets as words: "S<p>", "T<text>" (consecutive pieces of
// one line joined), "B<first>-<last>", "E<p>". It also flags any piece that is
// empty or holds a break byte, which a line maker must never pass on.
class LineRecorder : public LineReceiver {
public:
  void Start(std::uint32_t position) override { Word("S" + std::to_string(position)); }
  void Receive(ConstData text) override {
    if (text.Empty()) m_badPieces++;
    for (std::size_t i = 0; i < text.Length(); ++i)
      if (text[i] == '\r' || text[i] == '\n') m_badPieces++;
    // Joining makes the log independent of the cuts: "abc" fed byte by byte still reads Tabc, not
    // Ta Tb Tc.
    if (m_inText) {
      m_log.append(text.Chars(), text.Length());
    } else {
      Word("T" + MakeString(text));
      // Must follow Word, which clears the flag so that the next text after any other call opens a
      // new T word.
      m_inText = true;
    }
  }
  void ReceiveLineBreak(Range<std::uint32_t> r) override {
    Word("B" + std::to_string(r.first) + "-" + std::to_string(r.last));
  }
  void ReceiveEnd(std::uint32_t position) override { Word("E" + std::to_string(position)); }

  std::string m_log;
  int m_badPieces = 0;

private:
  void Word(const std::string& word) {
    if (!m_log.empty()) m_log += ' ';
    m_log += word;
    m_inText = false;
  }
  bool m_inText = false;
};

struct Stream {
  std::string bytes;
  std::uint32_t start;
  const char* expected;
};

// Positions are the start plus the byte offset, and a break's range excludes its last number: in
// "a\r\nb" bytes 1 and 2 give B1-3. CR and LF next to each other make one break in either order,
// paired from the left, while two equal bytes make two. The last stream runs close to the top of
// 32 bits without wrapping.
const Stream kStreams[] = {
    {"a\r\nb", 0, "S0 Ta B1-3 Tb E4"},
    {"a\n\rb", 0, "S0 Ta B1-3 Tb E4"},
    {"a\n\nb", 0, "S0 Ta B1-2 B2-3 Tb E4"},
    {"a\r\rb", 0, "S0 Ta B1-2 B2-3 Tb E4"},
    {"a\r\r", 0, "S0 Ta B1-2 B2-3 E3"},
    {"\n", 0, "S0 B0-1 E1"},
    {"\r", 0, "S0 B0-1 E1"},
    {"\r\n", 0, "S0 B0-2 E2"},
    {"", 0, "S0 E0"},
    {"abc", 0, "S0 Tabc E3"},
    {"ab\rcd", 0, "S0 Tab B2-3 Tcd E5"},
    {"\r\n\r\n", 0, "S0 B0-2 B2-4 E4"},
    {"\r\r\n", 0, "S0 B0-1 B1-3 E3"},
    {"\n\r\n", 0, "S0 B0-2 B2-3 E3"},
    {"\n\r\r\n", 0, "S0 B0-2 B2-4 E4"},
    {"\r\n\n\r", 0, "S0 B0-2 B2-4 E4"},
    {"\n\n\n", 0, "S0 B0-1 B1-2 B2-3 E3"},
    {"one\r\ntwo\n\nthree", 0, "S0 Tone B3-5 Ttwo B8-9 B9-10 Tthree E15"},
    {"x\n", 100, "S100 Tx B101-102 E102"},
    {"\r\nz\r", 4294967290u, "S4294967290 B4294967290-4294967292 Tz B4294967293-4294967294 E4294967294"},
};

// Feeds the stream in the given pieces (byte counts; the rest goes last).
std::string Feed(const Stream& s, const std::vector<std::size_t>& cuts, int* badPieces = nullptr) {
  LineRecorder recorder;
  LineMaker maker(recorder);
  if (s.start == 0) {
    maker.Start();
  } else {
    maker.Start(s.start);
  }
  std::size_t at = 0;
  // Cuts are offsets from the start of the stream and must ascend, or cut - at would wrap. Cuts 1
  // and 3 in five bytes give pieces of 1, 2 and 2.
  for (std::size_t cut : cuts) {
    maker.Receive(ConstData(s.bytes.data() + at, cut - at));
    at = cut;
  }
  maker.Receive(ConstData(s.bytes.data() + at, s.bytes.size() - at));
  maker.ReceiveEnd();
  if (badPieces) *badPieces = recorder.m_badPieces;
  return recorder.m_log;
}

std::string Printable(const std::string& bytes) {
  std::string out;
  for (char c : bytes) out += c == '\r' ? std::string("<CR>") : c == '\n' ? std::string("<LF>") : std::string(1, c);
  return out;
}

TEST(LineMaker, StreamFedWhole) {
  for (const Stream& s : kStreams) {
    int bad = 0;
    EXPECT_EQ(Feed(s, {}, &bad), s.expected) << Printable(s.bytes);
    EXPECT_EQ(bad, 0) << Printable(s.bytes);
  }
}

TEST(LineMaker, StreamFedOneByteAtATime) {
  for (const Stream& s : kStreams) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < s.bytes.size(); ++i) cuts.push_back(i);
    int bad = 0;
    EXPECT_EQ(Feed(s, cuts, &bad), s.expected) << Printable(s.bytes);
    EXPECT_EQ(bad, 0) << Printable(s.bytes);
  }
}

TEST(LineMaker, StreamSplitAtEveryPoint) {
  for (const Stream& s : kStreams) {
    // Split point 0 and the end give an empty piece, which must change nothing.
    for (std::size_t cut = 0; cut <= s.bytes.size(); ++cut) {
      int bad = 0;
      EXPECT_EQ(Feed(s, {cut}, &bad), s.expected) << Printable(s.bytes) << " cut at " << cut;
      EXPECT_EQ(bad, 0) << Printable(s.bytes) << " cut at " << cut;
    }
  }
}

TEST(LineMaker, StartForgetsPendingBreakOfPreviousStream) {
  LineRecorder recorder;
  LineMaker maker(recorder);
  maker.Start();
  // The log shows no break for this CR, because an LF could still join it. After the restart the
  // LF counts as a break of its own, B0-1.
  maker.Receive(ConstData("a\r"));
  maker.Start();
  maker.Receive(ConstData("\nb"));
  maker.ReceiveEnd();
  EXPECT_EQ(recorder.m_log, "S0 Ta S0 B0-1 Tb E2");
}

TEST(LineMaker, UnboundMakerDiscards) {
  LineMaker maker;
  maker.Start();
  maker.Receive(ConstData("a\r\nb\r"));
  maker.ReceiveEnd();
  // All five bytes are counted although nobody receives them.
  EXPECT_EQ(maker.m_position, 5u);
}

}  // namespace
