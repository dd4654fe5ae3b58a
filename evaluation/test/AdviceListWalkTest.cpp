// The advice-list receiver's walk over a nested content file (indices and
// parents), and the engine's readers of content messages built on the
// walk's entries.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "AdviceList.h"
#include "AdviceListReceiver.h"
#include "AdvicePool.h"
#include "Ascii.h"
#include "InspectorContext.h"
#include "MessageFile.h"
#include "RemedonWords.h"
#include "Site.h"
#include "SiteDataFixture.h"

namespace {

using namespace messageflags;

// What the walk of a content file does: an entry per started message, ended
// with its range end; a message whose "x-mark" is "relevant" is relevant.
struct EntryMaker : AdviceListReceiver {
  using AdviceListReceiver::AdviceListReceiver;

  void Start(std::uint32_t position) override {
    AdviceListReceiver::Start(position);
    m_relevant = false;
  }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    if (Ascii::EqualIgnoringCase(name, "content-type")) return ContentTypeParser();
    if (Ascii::EqualIgnoringCase(name, "x-mark")) {
      m_mark.clear();
      return m_markReceiver;
    }
    return DataReceiver::ignore();
  }
  LineReceiver& StartBody(std::uint32_t position) override {
    m_relevant = m_mark == "relevant";
    LineReceiver& body = AdviceListReceiver::StartBody(position);
    const unsigned long id = AdviceListIndex();
    m_list->AdviceStart(*m_file, AdviceListIndex(), Range<unsigned long>{m_messageStart, m_messageStart},
                              ParentAdviceListIndex(), false, m_leaf, false, InspectionFingerprint(), false, id);
    walked.push_back({AdviceListIndex(), ParentAdviceListIndex()});
    m_relevantAt.push_back(m_relevant);
    return body;
  }
  void ReceiveEnd(std::uint32_t position) override {
    AdviceListReceiver::ReceiveEnd(position);
    const std::uint32_t index = AdviceListIndex();
    m_list->AdviceEnd(index, position,
                            (m_relevantAt[index - m_baseIndex] ? kRelevant : 0) | (m_leaf ? kLeaf : 0));
  }

  struct MarkReceiver : DataReceiver {
    explicit MarkReceiver(std::string& text) : m_text(text) {}
    void Receive(ConstData data) override { m_text.append(data.Chars(), data.Length()); }
    std::string& m_text;
  };

  std::vector<std::pair<std::uint32_t, std::uint32_t>> walked;  // index, parent
  std::vector<bool> m_relevantAt;
  std::string m_mark;
  MarkReceiver m_markReceiver{m_mark};
  bool m_relevant = false;
};

std::string Crlf(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

// Top digest (the leaves are text/plain; a part without a type would be an
// encapsulated message): A, the group G (G1 and the group G2 holding H1), an empty
// group E, and B.
const std::string cNested = Crlf(R"(Content-Type: multipart/digest; boundary="T"

--T
Content-Type: text/plain
Subject: A

a body
--T
Content-Type: multipart/digest; boundary="G"
Subject: G

--G
Content-Type: text/plain
Subject: G1

g1
--G
Content-Type: multipart/digest; boundary="H"
Subject: G2

--H
Content-Type: text/plain
Subject: H1

h1
--H--
--G--
--T
Content-Type: multipart/digest; boundary="E"
Subject: E

--E--
--T
Content-Type: text/plain
Subject: B
X-Mark: relevant

b
--T--
)");

class AdviceListWalkTest : public testing::Test {
protected:
  void TearDown() override {
    AdviceList::ReleaseAll();
    for (Site* s = Site::list; s;) {
      Site* next = s->GetNext();
      delete s;
      s = next;
    }
    SiteMapHolder::ReleaseAll();
  }

  // A site with one content file holding text, walked into the advice list.
  MessageFile& Walk(const char* name, const std::string& text, EntryMaker** made = nullptr) {
    Site* site = Site::CreateSite(SiteType(), URL(ConstData(std::string("http://r/") + name)), name, "");
    EXPECT_NE(site, nullptr);
    const std::string path = std::string(site->GetFolder().FullPathName()) + "/content";
    std::ofstream(path, std::ios::binary) << text;
    MessageFile* file = MessageFile::AddMessageFile(*site, FileLocation(path.c_str()));
    m_makers.push_back(std::make_unique<EntryMaker>(AdviceList::TheAdviceList()));
    EntryMaker& receiver = *m_makers.back();
    AdviceListMaker maker(receiver);
    maker.StartFile(*file);
    maker.Receive(ConstData(text));
    maker.End();
    if (made) *made = &receiver;
    return *file;
  }

  sitetest::Storage m_storage;
  std::vector<std::unique_ptr<EntryMaker>> m_makers;
};

TEST_F(AdviceListWalkTest, AWalkGivesEveryMessageItsIndexAndParent) {
  EntryMaker* receiver = nullptr;
  Walk("one", cNested, &receiver);
  // top, A, G, G1, G2, H1, E, B
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{0, 0}, {1, 0}, {2, 0}, {3, 2},
                                                                          {4, 2}, {5, 4}, {6, 0}, {7, 0}};
  EXPECT_EQ(receiver->walked, expected);
  const AdviceList& list = AdviceList::TheAdviceList();
  ASSERT_EQ(list.Count(), 8u);
  for (std::uint32_t i = 0; i < list.Count(); ++i) {
    EXPECT_TRUE(list[i].GetFlags() & kComplete) << i;
    EXPECT_EQ(list[i].GetParentOffset(), i - expected[i].second) << i;
  }
  const std::vector<std::uint32_t> leaves = {1, 3, 5, 7};
  for (std::uint32_t i = 0; i < list.Count(); ++i)
    EXPECT_EQ((list[i].GetFlags() & kLeaf) != 0, std::find(leaves.begin(), leaves.end(), i) != leaves.end()) << i;
  // Each range is the message's bytes: B's runs from its "Subject" to its
  // closing delimiter's line break.
  const Range<std::uint32_t> b = list[7].GetRange();
  const std::size_t bStart = cNested.rfind("Content-Type: text/plain");
  EXPECT_EQ(b.first, bStart);
  EXPECT_EQ(cNested.substr(b.first, b.last - b.first), Crlf("Content-Type: text/plain\nSubject: B\nX-Mark: relevant\n\nb"));
  // The receiver ends back at the top.
  EXPECT_EQ(receiver->AdviceListIndex(), 0u);
  EXPECT_EQ(receiver->ParentAdviceListIndex(), 0u);
  EXPECT_TRUE(receiver->Released());
}

// Message ranges are 32-bit: a content file of 4 GiB (sparse here) is a
// MessageFileError and puts nothing into the list.
TEST_F(AdviceListWalkTest, AContentFileOf4GiBIsAMessageFileError) {
  Site* site = Site::CreateSite(SiteType(), URL(ConstData(std::string("http://r/huge"))), "huge", "");
  ASSERT_NE(site, nullptr);
  const std::string path = std::string(site->GetFolder().FullPathName()) + "/content";
  std::ofstream(path, std::ios::binary) << cNested;
  ASSERT_EQ(::truncate(path.c_str(), 0x100000000LL), 0);
  MessageFile* file = MessageFile::AddMessageFile(*site, FileLocation(path.c_str()));
  AdviceList& list = AdviceList::TheAdviceList();
  EntryMaker receiver(list);
  receiver.StartFile(*file);
  EXPECT_THROW(list.ReadAdviceFile(receiver), MessageFileError);
  EXPECT_EQ(list.Count(), 0u);
}

TEST_F(AdviceListWalkTest, TheEngineFindsASitesMessagesAndReadsTheirHeaders) {
  Walk("other", cNested);
  Walk("one", cNested);
  const void* one = Site::FindSite(URL(ConstData("http://r/one")))->GetSiteMap();
  ASSERT_NE(one, nullptr);

  // Every leaf of "one" in list order (its run follows the other site's 8).
  std::vector<std::uint32_t> found;
  InspectorRemedonData data;
  while (FRGetRemedonProperties(one, &data, false)) {
    found.push_back(data.m_index);
    EXPECT_EQ(data.m_messageId, data.m_index);  // the walk gave each its index as id
    ++data.m_index;
  }
  EXPECT_EQ(found, (std::vector<std::uint32_t>{9, 11, 13, 15}));
  data = InspectorRemedonData();
  ASSERT_TRUE(FRGetRemedonProperties(one, &data, true));
  EXPECT_EQ(data.m_index, 15u);
  EXPECT_EQ(data.m_relevant, 1);

  ASSERT_TRUE(FRGetRemedonHeaderSize(&data));
  const std::string header = Crlf("Content-Type: text/plain\nSubject: B\nX-Mark: relevant\n\n");
  EXPECT_EQ(data.m_headerSize, header.size());
  std::string buffer(data.m_headerSize, '\0');
  data.m_headerBuffer = &buffer[0];
  ASSERT_TRUE(FRGetRemedonHeaderData(&data));
  EXPECT_EQ(buffer, header);

  // The refusals.
  EXPECT_FALSE(FRGetRemedonProperties(nullptr, &data, false));
  EXPECT_FALSE(FRGetRemedonProperties(one, nullptr, false));
  InspectorRemedonData past;
  past.m_index = 16;
  EXPECT_FALSE(FRGetRemedonProperties(one, &past, false));
  EXPECT_FALSE(FRGetRemedonHeaderSize(&past));
  past.m_headerBuffer = &buffer[0];
  past.m_headerSize = 4;
  EXPECT_FALSE(FRGetRemedonHeaderData(&past));
  InspectorRemedonData unavailable = data;
  unavailable.m_headerUnavailable = 1;
  EXPECT_FALSE(FRGetRemedonHeaderSize(&unavailable));
  EXPECT_FALSE(FRGetRemedonHeaderData(&unavailable));
  InspectorRemedonData noBuffer = data;
  noBuffer.m_headerBuffer = nullptr;
  EXPECT_FALSE(FRGetRemedonHeaderData(&noBuffer));
  EXPECT_FALSE(FRGetRemedonHeaderSize(nullptr));
  EXPECT_FALSE(FRGetRemedonHeaderData(nullptr));
}

}  // namespace
