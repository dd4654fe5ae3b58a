/*
 * Feeds literal mail messages to a MessagePartMaker and compares what its receiver is told with an
 * expected text. TreeLog turns the callbacks into one string, so a single comparison checks a
 * whole tree of parts. One table of messages and trees serves three tests, which read it whole, in
 * random pieces, and with one maker for message after message. The other tests cover the limit of
 * 64 nested containers, the default types, and the levels and splitters that an exception leaves
 * open. A TreeLog is declared before the maker bound to it, because the maker's destructor still
 * releases splitters of the log's factory.
 */
#include "MessagePartMaker.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "DigestSplitterFactory.h"
#include "FeedLines.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "MessageNestingTooDeep.h"
#include "MimeWalk.h"

namespace {

// Gives the bare hexadecimal number that the expected trees use: text/plain becomes 0 and
// multipart/digest becomes 5002. The buffer holds seven digits and the terminator; snprintf would
// cut a longer number instead of overrunning it.
std::string TypeText(MIMEType type) {
  char text[8];
  std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(type.m_type));
  return text;
}

// Logs every level: "(" at Start, then for a leaf its type and "[body]" and
// ")" at ReceiveEnd; for a container its type, "{", the parts, "}" and the
// type again at RecurseEnd. The value of a content-type field is logged as
// ct=value, which shows that the receiver gets it too.
class TreeLog : public MessagePartReceiver {
public:
  void Start(std::uint32_t) override { log += "("; }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    if (name == ConstData("content-type")) {
      log += "ct=";
      return m_value;
    }
    // Other fields leave no trace in the log, so the Subject and X fields of the messages do not
    // show in the trees.
    return DataReceiver::ignore();
  }
  bool RecurseStartBody(std::uint32_t, MIMEType& type) override {
    // The type is a reference, and the maker goes on with the changed value: in the table a
    // multipart/mixed message then logs 5002 at both ends, and its untyped part becomes 6000
    // instead of 0.
    if (mixedAsDigest && type == MIMEType::cMultipartMixed) type = MIMEType::cMultipartDigest;
    log += TypeText(type);
    // False makes the level a leaf, so StartBody follows. A message/rfc822 part is therefore
    // logged as (6000[...]) with its text unparsed.
    if (type.Major() != MIMEMajorType::cMultipart) return false;
    log += "{";
    return true;
  }
  MessageSplitterFactory& SplitterFactory(MIMEType&) override { return factory; }
  LineReceiver& StartBody(std::uint32_t) override {
    log += "[";
    return m_body;
  }
  void ReceiveEnd(std::uint32_t) override { log += "])"; }
  // The type is logged a second time to show that the maker restored the outer type after the
  // inner containers had theirs.
  void RecurseEnd(std::uint32_t, MIMEType& type) override { log += "}" + TypeText(type) + ")"; }

  class Value : public DataReceiver {
  public:
    explicit Value(std::string& log) : m_log(log) {}
    void Receive(ConstData d) override { m_log += MakeString(d); }
    // The space parts the value from the type that follows; an empty field gives "ct= 0".
    void ReceiveEnd() override { m_log += " "; }
    std::string& m_log;
  };
  class Body : public LineReceiver {
  public:
    explicit Body(TreeLog& owner) : m_owner(owner) {}
    void Receive(ConstData d) override {
      // The word must arrive in one piece to match, so the tests that use it feed their message
      // without cuts. It throws before anything is logged.
      if (d == ConstData("boom")) throw std::runtime_error("boom");
      m_owner.log += MakeString(d);
    }
    // The line break before a delimiter belongs to the delimiter and is not reported: "one"
    // followed by --b gives [one], while a part that simply ends with the body gives [x|].
    void ReceiveLineBreak(Range<std::uint32_t>) override { m_owner.log += "|"; }
    TreeLog& m_owner;
  };

  std::string log;
  bool mixedAsDigest = false;
  DigestSplitterFactory factory;

private:
  // Both helpers hold references into this object, so a copied TreeLog would go on writing to the
  // log of the original.
  Value m_value{log};
  Body m_body{*this};
};

// Reads one message. The MessageMaker lasts only for this call, but the maker belongs to the
// caller, who can still ask for its Depth after an exception has left here. The cuts are offsets
// into the text at which the input is divided.
void Feed(MessagePartMaker& maker, const std::string& text, const std::vector<std::size_t>& cuts = {}) {
  MessageMaker message(maker);
  FeedLines(message, text, cuts);
}

struct Case {
  const char* name;
  std::string message;
  std::string tree;
  bool mixedAsDigest;
};

// A digest holds a signed container, which holds a related one. The second part of the digest has
// no type of its own, so it comes out as 6000 only if the digest is the current container again
// once the two inner ones are closed.
const std::string kThreeLevels =
    "Content-Type: multipart/digest; boundary=d\r\n"
    "\r\n"
    "--d\r\n"
    "Content-Type: multipart/signed; boundary=s\r\n"
    "\r\n"
    "--s\r\n"
    "Content-Type: multipart/related; boundary=r\r\n"
    "\r\n"
    "--r\r\n"
    "\r\n"
    "inner\r\n"
    "--r--\r\n"
    "--s\r\n"
    "Content-Type: application/x-pkcs7-signature\r\n"
    "\r\n"
    "sig\r\n"
    "--s--\r\n"
    "--d\r\n"
    "\r\n"
    "after\r\n"
    "--d--\r\n";

// The order matters: NestingIsBoundedAt64Containers takes the three-level tree by its index, 7.
// Text before the first delimiter and after the last one appears in no tree, as the mixed case
// with preamble and epilogue shows.
std::vector<Case> Cases() {
  return {
      {"a leaf without content-type is text/plain", "Subject: x\r\n\r\nbody\r\nmore", "(0[body|more])", false},
      {"a message without any header", "\r\nonly body", "(0[only body])", false},
      {"an empty content-type field gives text/plain", "Content-Type:\r\n\r\nb", "(ct= 0[b])", false},
      {"a digest part without content-type is message/rfc822",
       "Content-Type: multipart/digest; boundary=b\r\n\r\n--b\r\nX: 1\r\n\r\none\r\n--b\r\n"
       "Content-Type: text/html\r\n\r\ntwo\r\n--b--\r\n",
       "(ct=multipart/digest; boundary=b 5002{(6000[one])(ct=text/html 3[two])}5002)", false},
      {"a mixed part without content-type is text/plain",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\npreamble\r\n--b\r\n\r\none\r\n--b--\r\nepilogue",
       "(ct=multipart/mixed; boundary=b 5000{(0[one])}5000)", false},
      {"an empty content-type inside a digest is text/plain",
       "Content-Type: multipart/digest; boundary=b\r\n\r\n--b\r\nContent-Type:\r\n\r\nx\r\n--b--",
       "(ct=multipart/digest; boundary=b 5002{(ct= 0[x])}5002)", false},
      {"a multipart body with no delimiter has no parts",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\nno delimiter here\r\n",
       "(ct=multipart/mixed; boundary=b 5000{}5000)", false},
      {"three levels restore the outer types", kThreeLevels,
       "(ct=multipart/digest; boundary=d 5002{"
       "(ct=multipart/signed; boundary=s 500b{"
       "(ct=multipart/related; boundary=r 5009{(0[inner])}5009)"
       "(ct=application/x-pkcs7-signature 4018[sig])"
       "}500b)"
       "(6000[after])"
       "}5002)",
       false},
      {"a receiver may change the type of its level",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--",
       "(ct=multipart/mixed; boundary=b 5002{(6000[one])}5002)", true},
      {"a part that ends with the body keeps its last line break",
       "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nx\r\n",
       "(ct=multipart/mixed; boundary=b 5000{(0[x|])}5000)", false},
  };
}

TEST(NestedParts, TreeTable) {
  for (const Case& c : Cases()) {
    TreeLog log;
    log.mixedAsDigest = c.mixedAsDigest;
    MessagePartMaker maker(log);
    Feed(maker, c.message);
    EXPECT_EQ(log.log, c.tree) << c.name;
    // The end of a message must close its levels and splitters by itself, even where the closing
    // delimiter is absent; no Reset is called here.
    EXPECT_EQ(maker.Depth(), 0u) << c.name;
    EXPECT_EQ(log.factory.Open(), 0u) << c.name;
  }
}

TEST(NestedParts, PiecesDoNotMatter) {
  // The fixed seed gives the same cuts in every run, so a failure can be repeated.
  std::mt19937 random(99);
  for (const Case& c : Cases()) {
    for (int round = 0; round < 20; ++round) {
      std::vector<std::size_t> cuts;
      // The pieces are 1 to 7 bytes long, so cuts can fall inside a field name, a boundary or a CR
      // LF pair. No cut lies at 0 or at the end of the message.
      for (std::size_t at = 1 + random() % 7; at < c.message.size(); at += 1 + random() % 7) cuts.push_back(at);
      TreeLog log;
      log.mixedAsDigest = c.mixedAsDigest;
      MessagePartMaker maker(log);
      Feed(maker, c.message, cuts);
      EXPECT_EQ(log.log, c.tree) << c.name;
    }
  }
}

TEST(NestedParts, OneMakerReadsMessageAfterMessage) {
  TreeLog log;
  MessagePartMaker maker(log);
  for (const Case& c : Cases()) {
    // This log keeps mixedAsDigest false for all its messages, so the case that needs it is left
    // out.
    if (c.mixedAsDigest) continue;
    log.log.clear();
    Feed(maker, c.message);
    EXPECT_EQ(log.log, c.tree) << c.name;
  }
}

// A body of nested multipart containers of one subtype, each holding the
// next.
std::string Nested(int levels, const std::string& subtype = "mixed") {
  std::string head;
  std::string tail;
  for (int i = 0; i < levels; ++i) {
    const std::string boundary = "q" + std::to_string(i) + "q";  // no boundary a prefix of another
    head += "Content-Type: multipart/" + subtype + "; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n";
    // Closing delimiters go in front of the earlier ones, so that the innermost container closes
    // first: two levels end with --q1q-- and then --q0q--.
    tail = "\r\n--" + boundary + "--" + tail;
  }
  // The line break before the leaf is the empty header of the innermost part, which therefore gets
  // the default type of its container.
  return head + "\r\nleaf" + tail;
}

TEST(NestedParts, NestingIsBoundedAt64Containers) {
  {
    TreeLog log;
    MessagePartMaker maker(log);
    Feed(maker, Nested(64));
    std::size_t opened = 0;
    std::size_t closed = 0;
    // Counts openings by the type and brace together, as the type alone is also logged at the end
    // of each container.
    for (std::size_t at = log.log.find("5000{"); at != std::string::npos; at = log.log.find("5000{", at + 1)) ++opened;
    for (std::size_t at = log.log.find("}5000)"); at != std::string::npos; at = log.log.find("}5000)", at + 1)) ++closed;
    EXPECT_EQ(opened, 64u);
    EXPECT_EQ(closed, 64u);
    EXPECT_NE(log.log.find("(0[leaf])"), std::string::npos);
    EXPECT_EQ(maker.Depth(), 0u);
  }
  TreeLog log;
  MessagePartMaker maker(log);
  try {
    Feed(maker, Nested(65));
    ADD_FAILURE() << "65 levels were read";
  } catch (const MessageNestingTooDeep& e) {
    EXPECT_STREQ(e.what(), "message containers nested more than 64 levels deep");
  }
  // The 65th container is refused before it is counted, so the 64 outer ones are still open, and
  // the leaf inside it was never reached.
  EXPECT_EQ(maker.Depth(), 64u);
  EXPECT_EQ(log.log.find("leaf"), std::string::npos);

  // Reset releases every splitter, and the next message reads cleanly.
  maker.Reset();
  EXPECT_EQ(maker.Depth(), 0u);
  EXPECT_EQ(log.factory.Open(), 0u);
  log.log.clear();
  Feed(maker, kThreeLevels);
  // Index 7 is the case built from kThreeLevels; a case inserted before it would shift the index.
  EXPECT_EQ(log.log, Cases()[7].tree);
}

// Digests count like any container: explicitly typed digests, and digests
// whose parts are messages by default (each such message a container of its
// own when the receiver descends into it).
TEST(NestedParts, NestedDigestsAreBoundedTheSameWay) {
  {
    TreeLog log;
    MessagePartMaker maker(log);
    Feed(maker, Nested(64, "digest"));
    // The innermost part has no type: a message, by default in a digest.
    EXPECT_NE(log.log.find("(6000[leaf])"), std::string::npos);
    TreeLog deeper;
    MessagePartMaker refusing(deeper);
    EXPECT_THROW(Feed(refusing, Nested(65, "digest")), MessageNestingTooDeep);
    EXPECT_EQ(deeper.log.find("leaf"), std::string::npos);
  }

  // A digest holding a message (by default) that is again a digest: two
  // containers a level.
  auto digests = [](int levels) {
    std::string head;
    std::string tail;
    for (int i = 0; i < levels; ++i) {
      const std::string boundary = "d" + std::to_string(i) + "d";
      // The second empty line ends the header of the digest's part, which has no type and so is a
      // message; the next round's header, or the leaf's, then starts that message.
      head += "Content-Type: multipart/digest; boundary=" + boundary + "\r\n\r\n--" + boundary + "\r\n\r\n";
      tail = "\r\n--" + boundary + "--" + tail;
    }
    return head + "Subject: leaf\r\n\r\nleaf" + tail;
  };
  const std::string fits = digests(32);
  const std::vector<mimetest::Part> parts = mimetest::PartWalker(fits).Read();
  // 32 digests and 32 messages make 64 containers, and the leaf is part 65. Depth starts at 0 for
  // the outermost, so the leaf has depth 64: only containers count towards the limit.
  ASSERT_EQ(parts.size(), 65u);
  EXPECT_EQ(parts.back().depth, 64);
  EXPECT_EQ(parts.back().body, "leaf");
  // Two different walkers read the same text and must describe the same parts.
  EXPECT_EQ(mimetest::Describe(parts), mimetest::Describe(mimetest::Walker(fits).Read()));

  // 33 levels would need 66 containers; the 65th, the innermost digest, is refused.
  const std::string tooDeep = digests(33);
  mimetest::PartWalker walker(tooDeep);
  try {
    walker.Read();
    ADD_FAILURE() << "65 containers were read";
  } catch (const MessageNestingTooDeep& e) {
    EXPECT_STREQ(e.what(), "message containers nested more than 64 levels deep");
  }
  walker.Reset();
  EXPECT_EQ(walker.OpenSplitters(), 0u);
  EXPECT_THROW(mimetest::Walker(tooDeep).Read(), MessageNestingTooDeep);
}

TEST(NestedParts, ResetAfterAnExceptionInsideAPart) {
  const std::string message =
      "Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n"
      "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n\r\nboom\r\n--m--\r\n--d--\r\n";
  TreeLog log;
  MessagePartMaker maker(log);
  EXPECT_THROW(Feed(maker, message), std::runtime_error);
  // The digest and the mixed container are open when the leaf throws; the leaf itself adds neither
  // depth nor a splitter.
  EXPECT_EQ(maker.Depth(), 2u);
  EXPECT_EQ(log.factory.Open(), 2u);
  maker.Reset();
  EXPECT_EQ(log.factory.Open(), 0u);

  log.log.clear();
  Feed(maker, "Subject: next\r\n\r\nfine");
  // The whole log is compared, so a level left over from the failed message would show, as would a
  // default type taken from its digest.
  EXPECT_EQ(log.log, "(0[fine])");
}

TEST(NestedParts, TheDestructorReleasesOpenSplitters) {
  TreeLog log;
  {
    MessagePartMaker maker(log);
    EXPECT_THROW(Feed(maker, "Content-Type: multipart/mixed; boundary=m\r\n\r\n--m\r\n\r\nboom"), std::runtime_error);
    EXPECT_EQ(log.factory.Open(), 1u);
  }
  // The log outlives the maker, so its factory can still be asked once the maker is gone.
  EXPECT_EQ(log.factory.Open(), 0u);
}

TEST(NestedParts, DefaultPartTypes) {
  TreeLog log;
  // TreeLog does not override DefaultPartType, so these are the defaults that the trees above rely
  // on.
  EXPECT_EQ(log.DefaultPartType(MIMEType::cMultipartDigest), MIMEType::cMessageRfc822);
  EXPECT_EQ(log.DefaultPartType(MIMEType::cMultipartMixed), MIMEType::cTextPlain);
  EXPECT_EQ(log.DefaultPartType(MIMEType::cMessageRfc822), MIMEType::cTextPlain);

  // Unbound, a maker reads and drops everything.
  MessagePartMaker unbound;
  EXPECT_NO_THROW(Feed(unbound, kThreeLevels));
  EXPECT_EQ(unbound.Depth(), 0u);
}

}  // namespace
