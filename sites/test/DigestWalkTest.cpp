#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ContentFileFixture.h"
#include "DigestReceiver.h"
#include "FileUtilities.h"
#include "IntegerMaker.h"
#include "MessageNestingTooDeep.h"
#include "NotationFile.h"
#include "TestSupport.h"

namespace {

// Records every message the walk starts: its start, body and end offsets,
// its parent (the innermost message whose body was descended into) and its
// "x-remedon-id". multipart/mixed bodies are read through StartLeafBody, as
// the analysis readers do.
class RecordingReceiver : public DigestReceiver {
public:
  struct Message {
    std::uint32_t start = 0, body = 0, end = 0;
    int parent = -1;
    std::uint32_t id = 0;
  };

  void Reset() override {
    DigestReceiver::Reset();
    m_open.clear();
    m_viaLeaf.clear();
  }
  void Start(std::uint32_t position) override {
    DigestReceiver::Start(position);
    Message m;
    m.start = position;
    m.parent = m_containers.empty() ? -1 : m_containers.back();
    m_messages.push_back(m);
    m_open.push_back(static_cast<int>(m_messages.size()) - 1);
  }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    std::string n(reinterpret_cast<const char*>(name.m_start), name.Length());
    if (n == "content-type") return ContentTypeParser();
    if (n == "x-remedon-id") return m_id(m_messages[m_open.back()].id);
    return DataReceiver::ignore();
  }
  LineReceiver& StartBody(std::uint32_t position) override {
    m_messages[m_open.back()].body = position;
    bool viaLeaf = m_contentType.m_type == MIMEType::cMultipartMixed;
    m_viaLeaf.push_back(viaLeaf);
    LineReceiver& body = viaLeaf ? StartLeafBody(position) : DigestReceiver::StartBody(position);
    m_containers.push_back(m_leaf ? -2 : m_open.back());
    return body;
  }
  void ReceiveEnd(std::uint32_t position) override {
    bool viaLeaf = m_viaLeaf.back();
    m_viaLeaf.pop_back();
    if (viaLeaf) {
      ReceiveLeafEnd(position);
    } else {
      DigestReceiver::ReceiveEnd(position);
    }
    m_messages[m_open.back()].end = position;
    m_open.pop_back();
    m_containers.pop_back();
  }

  std::vector<Message> m_messages;
  std::vector<int> m_open;
  std::vector<int> m_containers;
  std::vector<bool> m_viaLeaf;
  IntegerMaker m_id;
};

// The content file: a multipart/signed wrapper around a digest with a group
// (a nested digest), parts without Content-Type in the digest and in a mixed
// part, an unknown leaf type and an empty part.
const char cContentFile[] =
    "Content-Type: multipart/signed; boundary=\"S\"; protocol=\"application/pkcs7-signature\"\r\n"
    "\r\n"
    "--S\r\n"
    "Content-Type: multipart/digest; boundary=\"D\"\r\n"
    "\r\n"
    "--D\r\n"
    "\r\n"
    "X-Remedon-Id: 1\r\n"
    "Subject: plain\r\n"
    "\r\n"
    "body one\r\n"
    "--D\r\n"
    "Content-Type: message/rfc822\r\n"
    "\r\n"
    "X-Remedon-Id: 2\r\n"
    "Content-Type: multipart/digest; boundary=\"G\"\r\n"
    "\r\n"
    "--G\r\n"
    "\r\n"
    "X-Remedon-Id: 3\r\n"
    "\r\n"
    "member\r\n"
    "--G\r\n"
    "\r\n"
    "X-Remedon-Id: 4\r\n"
    "Content-Type: application/x-unknown\r\n"
    "\r\n"
    "not read\r\n"
    "--G--\r\n"
    "--D\r\n"
    "\r\n"
    "X-Remedon-Id: 5\r\n"
    "Content-Type: multipart/mixed; boundary=\"M\"\r\n"
    "\r\n"
    "--M\r\n"
    "\r\n"
    "mixed text\r\n"
    "--M\r\n"
    "Content-Type: text/html\r\n"
    "\r\n"
    "<p>x</p>\r\n"
    "--M--\r\n"
    "--D\r\n"
    "\r\n"
    "--D--\r\n"
    "\r\n"
    "--S\r\n"
    "Content-Type: application/pkcs7-signature\r\n"
    "\r\n"
    "AAAA\r\n"
    "--S--\r\n";

// python's email walk over the same nesting: signed gives its first part,
// digest its parts, message/rfc822 its message, mixed its parts; anything
// else is a leaf. Then each of our ranges is parsed on its own and must
// give that message.
const char cOracle[] = R"(
import email, sys, json
from email import policy
data = bytes.fromhex(sys.stdin.readline().strip())
ours = json.loads(sys.stdin.readline())
walked = []
def visit(m, parent):
    i = len(walked)
    walked.append((m, parent))
    t = m.get_content_type()
    p = m.get_payload()
    if t == 'multipart/signed': visit(p[0], i)
    elif t in ('multipart/digest', 'multipart/mixed'):
        for part in p: visit(part, i)
    elif t == 'message/rfc822': visit(p[0], i)
visit(email.message_from_bytes(data, policy=policy.compat32), -1)
assert len(walked) == len(ours), (len(walked), len(ours))
for (m, parent), (start, body, end, ourparent, ident) in zip(walked, ours):
    assert parent == ourparent, (parent, ourparent)
    assert int(m.get('x-remedon-id', '0')) == ident, ident
    alone = email.message_from_bytes(data[start:end], policy=policy.compat32)
    assert alone.items() == m.items(), (alone.items(), m.items())
    if not m.is_multipart():
        assert data[body:end] == m.get_payload(decode=False).encode(), (data[body:end], m.get_payload())
print('ok')
)";

TEST(DigestWalkTest, MessagesNestingRangesAndIdsMatchPythonsWalk) {
  testsupport::TempDir dir;
  std::string path = dir.File("content");
  testsupport::WriteFile(path, cContentFile);
  RecordingReceiver receiver;
  WalkContentFile(FileLocation(path.c_str()), receiver);

  std::string json = "[";
  for (const auto& m : receiver.m_messages) {
    if (json.size() > 1) json += ",";
    json += "[" + std::to_string(m.start) + "," + std::to_string(m.body) + "," + std::to_string(m.end) + "," +
            std::to_string(m.parent) + "," + std::to_string(m.id) + "]";
  }
  json += "]";
  EXPECT_EQ(testsupport::RunPython(cOracle, testsupport::Hex(cContentFile) + "\n" + json + "\n"), "ok\n");
  EXPECT_EQ(receiver.m_messages.size(), 16u);  // every digest part encapsulates its message
  // The walk left nothing open.
  EXPECT_EQ(receiver.m_depth, 0u);
  EXPECT_EQ(receiver.m_makers.Length(), 0u);
  EXPECT_EQ(receiver.m_splitters.Length(), 0u);
}

// A notation per walked message, written at its index in the content
// file's notation file: each reads back whole (an empty message's cannot
// be unpacked), and python3's struct sees the walk's id, range and parent
// offset in every record.
TEST(DigestWalkTest, EveryNotationWrittenForTheWalkReadsBack) {
  sitestest::TestSite site;
  sitestest::TestContentFile content(site.Get(), {"placeholder"});
  testsupport::WriteFile(content.Path(), cContentFile);
  RecordingReceiver receiver;
  WalkContentFile(FileLocation(content.Path().c_str()), receiver);
  const std::vector<RecordingReceiver::Message>& walked = receiver.m_messages;
  ASSERT_FALSE(walked.empty());

  NotationFile& notations = content.File().GetNotationFile();
  std::string expected;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    PersistentMessageLocationData data;
    bool parentOfAnother = false;
    for (const auto& other : walked) parentOfAnother = parentOfAnother || other.parent == static_cast<int>(i);
    data.flags = messageflags::kComplete | (parentOfAnother ? 0 : messageflags::kLeaf);
    data.rangeStart = walked[i].start;
    data.rangeEnd = walked[i].end;
    data.parentOffset = walked[i].parent < 0 ? 0 : static_cast<std::uint32_t>(i - walked[i].parent);
    Notation notation(walked[i].id, data);
    notation.SetDateTrue(Instant(std::int64_t{1700000000 + static_cast<std::int64_t>(i)} * 1000000));
    notation.StateBlock()[0] = static_cast<std::uint8_t>(i);
    notations.Write(notation, i);
    expected += std::to_string(data.flags) + " " + std::to_string(data.rangeStart) + " " +
                std::to_string(data.rangeEnd) + " " + std::to_string(data.parentOffset) + " " +
                std::to_string(walked[i].id) + " " + std::to_string(1700000000 + i) + " " + std::to_string(i) + "\n";
  }
  std::size_t empty = 0;
  for (std::size_t i = 0; i < walked.size(); ++i) {
    SCOPED_TRACE(i);
    Notation back;
    if (walked[i].start == walked[i].end) {
      // An empty message: its record is kept, but an empty range is no
      // message to unpack.
      EXPECT_THROW(notations.Read(back, i), InvalidNotation);
      ++empty;
      continue;
    }
    notations.Read(back, i);
    EXPECT_EQ(back.MessageId(), walked[i].id);
    EXPECT_EQ(back.LocationData().rangeStart, walked[i].start);
    EXPECT_EQ(back.LocationData().rangeEnd, walked[i].end);
    EXPECT_EQ(back.DateTrue().Microseconds(), (std::int64_t{1700000000} + static_cast<std::int64_t>(i)) * 1000000);
    EXPECT_EQ(back.StateBlock()[0], static_cast<std::uint8_t>(i));
  }
  EXPECT_EQ(empty, 2u);  // the empty part and the message it encapsulates
  EXPECT_EQ(notations.RecordCount(), walked.size());
  const std::string records = testsupport::RunPython(
      "import struct\n"
      "data = open('" + site.Folder().Path() + "/__Local/Tmp/content.dat', 'rb').read()\n"
      "assert len(data) % 80 == 0\n"
      "for at in range(0, len(data), 80):\n"
      "    f = struct.unpack_from('>6I', data, at)\n"
      "    print(f[0], f[1], f[2], f[3], f[4], f[5], data[at + 40])\n");
  EXPECT_EQ(records, expected);
}

TEST(DigestWalkTest, AChainOfEncapsulatedMessagesIsRefusedAtTheBound) {
  testsupport::TempDir dir;
  std::string path = dir.File("deep");
  std::string chain;
  for (int i = 0; i < 10000; ++i) chain += "Content-Type: message/rfc822\r\n\r\n";
  chain += "\r\nend\r\n";
  testsupport::WriteFile(path, chain);
  RecordingReceiver receiver;
  EXPECT_THROW(WalkContentFile(FileLocation(path.c_str()), receiver), MessageNestingTooDeep);
  // Within the bound the same chain is walked.
  std::string shallow;
  for (std::uint32_t i = 0; i < cMaximumMessageNesting; ++i) shallow += "Content-Type: message/rfc822\r\n\r\n";
  testsupport::WriteFile(path, shallow + "\r\nend\r\n");
  RecordingReceiver fine;
  WalkContentFile(FileLocation(path.c_str()), fine);
  EXPECT_EQ(fine.m_messages.size(), cMaximumMessageNesting + 1);
}

// Ranges are 32-bit: a file of 4 GiB (sparse here) is refused unread.
TEST(DigestWalkTest, AFileOf4GiBIsRefusedBeforeItIsRead) {
  testsupport::TempDir dir;
  const std::string path = dir.File("huge");
  testsupport::WriteFile(path, cContentFile);
  ASSERT_EQ(::truncate(path.c_str(), 0x100000000LL), 0);
  RecordingReceiver receiver;
  EXPECT_THROW(WalkContentFile(FileLocation(path.c_str()), receiver), FileSizeOverflow);
  EXPECT_TRUE(receiver.m_messages.empty());
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(sizeof cContentFile - 1)), 0);
  EXPECT_NO_THROW(CheckContentFileSize(FileLocation(path.c_str())));
}

TEST(DigestWalkTest, ActionExistsFindsOnlyALeafWithTheId) {
  testsupport::TempDir dir;
  std::string path = dir.File("content");
  testsupport::WriteFile(path, cContentFile);
  struct Case {
    unsigned long id;
    bool found;
  } cases[] = {{1, true}, {3, true}, {4, true}, {2, false} /* a group, not a leaf */, {9, false}};
  for (const Case& c : cases) {
    ActionExistsReceiver receiver(c.id);
    WalkContentFile(FileLocation(path.c_str()), receiver);
    EXPECT_EQ(receiver.m_found, c.found) << c.id;
  }
}

// python's HeaderParser gives the fields the engine enumerates.
TEST(RemedonHeaderTest, EnumeratesEveryFieldTheLastIncluded) {
  const std::string header =
      "Subject: one\r\nX-Remedon-Id: 17\r\nX-Folded: first\r\n  second\r\nEmpty:\r\nLast: final\r\n\r\nbody: no\r\n";
  std::string expected = testsupport::RunPython(R"(
import sys
from email.parser import HeaderParser
from email import policy
m = HeaderParser(policy=policy.compat32).parsestr(sys.stdin.read())
for k, v in m.items(): print(k + '=' + v.replace('\r\n', '|'))
)", header);
  std::string got;
  ConstData next(header.data(), header.size());
  for (int guard = 0; guard < 20; ++guard) {
    ConstData name, value, rest;
    ConstData text = next;
    if (!FRGetRemedonHeader(text, name, value, rest)) break;
    std::string v(reinterpret_cast<const char*>(value.m_start), value.Length());
    for (std::size_t p; (p = v.find("\r\n")) != std::string::npos;) v.replace(p, 2, "|");
    got += std::string(reinterpret_cast<const char*>(name.m_start), name.Length()) + "=" + v + "\n";
    next = rest;
  }
  EXPECT_EQ(got, expected);
  EXPECT_NE(expected.find("Last=final"), std::string::npos);

  // A named search ignores case and gives the rest after the field.
  ConstData text(header.data(), header.size()), name("x-remedon-id"), value, rest;
  ASSERT_TRUE(FRGetRemedonHeader(text, name, value, rest));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(value.m_start), value.Length()), "17");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest.m_start), 8), "X-Folded");
  ConstData missing("nothere");
  EXPECT_FALSE(FRGetRemedonHeader(text, missing, value, rest));
}

}  // namespace
