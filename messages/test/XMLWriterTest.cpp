// The XML writer: exact output for the layouts and escapes, name checks, the
// file sink, documents that python's ElementTree and minidom read back with
// the same names, attributes and texts, and xmllint's word that every kind
// of document the writer makes is well-formed.
#include "XMLWriterPL.h"
#include "XMLTreeParserPL.h"

#include "TestSupport.h"
#include "XMLRoundTrip.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using AttributeList = ListPL<Pair<StringPL, StringPL>>;

// The client API's shape: a root Answer with one child Value.
std::string AnswerDocument(XMLWriterPL::XMLFormatStyle style) {
  StringSink sink;
  XMLWriterPL writer(sink, style);
  // The empty NullOr leaves the encoding out of the declaration. BeginDocument also opens the root
  // element, so Value becomes its child and EndDocument is what closes Answer.
  writer.BeginDocument("Answer", XMLWriterPL::emptyAttributeList, NullOr<StringPL>());
  writer.BeginElement("Value", XMLWriterPL::emptyAttributeList);
  writer.WriteString("a<b");
  writer.EndElement();
  writer.EndDocument();
  return sink.m_out;
}

TEST(XMLWriter, Layouts) {
  // Indented puts one tab per level before a tag, LineBreaks only the line feed, and Compact
  // neither. An element that holds nothing but text keeps its end tag on the same line, because a
  // break there would become part of the text.
  EXPECT_EQ(AnswerDocument(XMLWriterPL::Indented), "<?xml version=\"1.0\"?>\n<Answer>\n\t<Value>a&lt;b</Value>\n</Answer>");
  EXPECT_EQ(AnswerDocument(XMLWriterPL::LineBreaks), "<?xml version=\"1.0\"?>\n<Answer>\n<Value>a&lt;b</Value>\n</Answer>");
  EXPECT_EQ(AnswerDocument(XMLWriterPL::Compact), "<?xml version=\"1.0\"?><Answer><Value>a&lt;b</Value></Answer>");
  // A style value outside the enumeration has to behave like Compact.
  EXPECT_EQ(AnswerDocument(static_cast<XMLWriterPL::XMLFormatStyle>(7)),
            AnswerDocument(XMLWriterPL::Compact));
}

TEST(XMLWriter, DeclarationNamesTheEncodingAndRootAttributes) {
  StringSink sink;
  XMLWriterPL writer(sink, XMLWriterPL::Indented);
  AttributeList attributes;
  attributes.Append({"Version", "1.0"});
  // The value is written between double quotes, so the double quote must become a reference while
  // the single quote can stay as it is.
  attributes.Append({"b", "x\"y&z'<>"});
  writer.BeginDocument("Root", attributes, NullOr<StringPL>(StringPL("ISO-8859-1")));
  writer.EndDocument();
  EXPECT_EQ(sink.m_out,
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<Root Version=\"1.0\" b=\"x&quot;y&amp;z'&lt;&gt;\">"
            "</Root>");
}

TEST(XMLWriter, TextAfterAnEndTagAndNestedEnds) {
  StringSink sink;
  XMLWriterPL writer(sink, XMLWriterPL::Indented);
  // Without BeginDocument there is no declaration, yet the first tag still begins with a line
  // feed, as the expected text shows.
  writer.BeginElement("a", XMLWriterPL::emptyAttributeList);
  writer.BeginElement("b", XMLWriterPL::emptyAttributeList);
  writer.WriteString("1");
  writer.EndElement();
  // Text that follows an end tag starts on a new line of its own, without tabs. The layout
  // therefore adds white space to mixed content when a style other than Compact is used.
  writer.WriteString("2");
  writer.BeginElement("c", XMLWriterPL::emptyAttributeList);
  writer.BeginElement("d", XMLWriterPL::emptyAttributeList);
  writer.BeginElement("e", XMLWriterPL::emptyAttributeList);
  // Ends e, d, c and a in that order. The end tag of e follows its start tag directly, while the
  // others close around children and get their own line and tabs. The EndElement after it finds
  // nothing open and writes nothing.
  writer.EndDocument();
  writer.EndElement();
  EXPECT_EQ(sink.m_out, "\n<a>\n\t<b>1</b>\n2\n\t<c>\n\t\t<d>\n\t\t\t<e></e>\n\t\t</d>\n\t</c>\n</a>");
}

TEST(XMLWriter, Escapes) {
  struct Row {
    const char* name;
    const char* text;
    const char* written;
  };
  // WriteString takes each byte above 127 as one character and writes it as a numeric reference,
  // so 0xE9 becomes &#xe9; whatever the document's encoding. Some literals are split because a hex
  // escape takes as many hex digits as follow: "\x01b" would be the single byte 0x1B.
  const Row strings[] = {
      {"markup", "a<b>c&d\"e'f", "a&lt;b&gt;c&amp;d\"e'f"},
      {"singleByte", "caf\xe9 \x80\xff", "caf&#xe9; &#x80;&#xff;"},
      {"tab and line feed stay", "a\tb\nc", "a\tb\nc"},
      {"carriage return as a reference", "a\rb", "a&#xd;b"},
      {"forbidden controls replaced", "a\x01" "b\x1f" "c\x0b" "d\x0c", "a&#xfffd;b&#xfffd;c&#xfffd;d&#xfffd;"},
      {"DEL is allowed", "a\x7f", "a\x7f"},
  };
  for (const Row& row : strings) {
    StringSink sink;
    XMLWriterPL writer(sink, XMLWriterPL::Compact);
    writer.WriteString(row.text);
    EXPECT_EQ(sink.m_out, row.written) << row.name;
  }

  StringSink sink;
  XMLWriterPL writer(sink, XMLWriterPL::Compact);
  // With true as the second argument, bytes above 127 pass through unchanged, so the two bytes of
  // an accented e in UTF-8 survive, while markup and forbidden controls are still replaced.
  EXPECT_EQ(std::string(writer.EscapeCharacterData("caf\xc3\xa9<\x01", true)), "caf\xc3\xa9&lt;&#xfffd;");
  // Tab, line feed and carriage return become references here, unlike the first two in text,
  // because an XML parser turns literal ones in an attribute value into spaces.
  EXPECT_EQ(std::string(writer.EscapeAttributeValue("x\"y&z'\xe9\t\n\r\x02")),
            "x&quot;y&amp;z'\xe9&#x9;&#xa;&#xd;&#xfffd;");
  StringPL withNuls("a", 3);
  EXPECT_EQ(std::string(writer.EscapeCharacterData(withNuls, false)), "a&#xfffd;&#xfffd;");
  writer.WriteUTF8String("caf\xc3\xa9");
  // Holds only the bytes of WriteUTF8String, which shows that the two Escape calls return their
  // result and write nothing to the sink.
  EXPECT_EQ(sink.m_out, "caf\xc3\xa9");
}

TEST(XMLWriter, CDataSections) {
  struct Row {
    const char* text;
    const char* written;
  };
  // A section cannot contain its own end marker, so the writer cuts between ]] and >: for a]]>b
  // the first section holds a]] and the second >b. References are not read inside CDATA either, so
  // for a control character the section is closed, the reference is written between, and a new
  // section opens.
  const Row rows[] = {
      {"x<&>y", "<![CDATA[x<&>y]]>"},
      {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
      {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
      {"a]]]>", "<![CDATA[a]]]]]><![CDATA[>]]>"},
      {"a]]", "<![CDATA[a]]]]>"},
      {"a\x01" "b\rc", "<![CDATA[a]]>&#xfffd;<![CDATA[b]]>&#xd;<![CDATA[c]]>"},
      {"", "<![CDATA[]]>"},
  };
  for (const Row& row : rows) {
    StringSink sink;
    XMLWriterPL writer(sink, XMLWriterPL::Compact);
    writer.WriteCDataString(row.text);
    EXPECT_EQ(sink.m_out, row.written) << row.text;
  }
}

TEST(XMLWriter, Comments) {
  struct Row {
    XMLWriterPL::XMLFormatStyle style;
    const char* comment;
    const char* written;
  };
  // A run of hyphens shrinks to one, because XML forbids two in a row inside a comment: a---b
  // becomes a-b. A control character turns into a question mark, as a reference would not be
  // resolved there. The x\ny row gets a line feed before and after its text, while the row that
  // begins with a line feed is written unchanged.
  const Row rows[] = {
      {XMLWriterPL::Compact, "a---b", "<!-- a-b -->"},
      {XMLWriterPL::Compact, "x\ny", "<!-- \nx\ny\n -->"},
      {XMLWriterPL::Compact, "\nx", "<!-- \nx -->"},
      {XMLWriterPL::Compact, "a\x01z", "<!-- a?z -->"},
      {XMLWriterPL::Indented, "c", "\n<!-- c -->"},
      {XMLWriterPL::LineBreaks, "--", "\n<!-- - -->"},
  };
  for (const Row& row : rows) {
    StringSink sink;
    XMLWriterPL writer(sink, row.style);
    writer.WriteComment(row.comment);
    EXPECT_EQ(sink.m_out, row.written) << row.comment;
  }
}

TEST(XMLWriter, Names) {
  // The byte 0xB7 is accepted inside a name but not as its first character, and so are digits,
  // hyphens and dots. 0xE9 is refused, so callers cannot use accented letters in names.
  const char* valid[] = {"_a", "a:b", "a-b.c", "a\xb7", "A1", ":"};
  const char* invalid[] = {"1abc", "a b", "", "a\xe9", "\xb7" "a", "-a", ".a", "a>"};
  for (const char* name : valid) EXPECT_TRUE(XMLWriterPL::IsValidName(name)) << name;
  for (const char* name : invalid) EXPECT_FALSE(XMLWriterPL::IsValidName(name)) << name;
  // The name is judged over its full length of three. A check that stopped at the NUL would see
  // only the valid name a.
  EXPECT_FALSE(XMLWriterPL::IsValidName(StringPL("a\0b", 3)));
}

TEST(XMLWriter, BadNamesAreRefusedBeforeWriting) {
  StringSink sink;
  XMLWriterPL writer(sink, XMLWriterPL::Indented);
  writer.BeginElement("ok", XMLWriterPL::emptyAttributeList);
  // The snapshot is compared after both refusals, to show that a refused element leaves not even
  // the beginning of a tag behind.
  const std::string before = sink.m_out;
  try {
    writer.BeginElement("1abc", XMLWriterPL::emptyAttributeList);
    FAIL();
  } catch (const InvalidXMLElementName& e) {
    EXPECT_STREQ(e.what(), "Unable to write XML element with invalid element name '1abc'");
  }
  AttributeList attributes;
  attributes.Append({"good", "1"});
  // The bad name stands behind a good one, so the test would notice a writer that checks each
  // attribute only when it is about to write it.
  attributes.Append({"a b", "2"});
  try {
    writer.BeginElement("elem", attributes);
    FAIL();
  } catch (const InvalidXMLAttributeName& e) {
    EXPECT_STREQ(e.what(), "Unable to write XML element 'elem' with invalid attribute name 'a b'");
  }
  EXPECT_EQ(sink.m_out, before);
  // Closes ok and nothing else, which shows that the two refused elements were never counted as
  // open.
  writer.EndDocument();
  EXPECT_EQ(sink.m_out, "\n<ok></ok>");
  writer.EndElement();
  EXPECT_EQ(sink.m_out, "\n<ok></ok>");
}

TEST(XMLWriter, AttributeListWalk) {
  AttributeList list;
  list.Append({"a", "1"});
  // Sets the list's built-in walk to its beginning. The position lives in the list itself, so one
  // list cannot serve two walks at the same time.
  list.ResetEnum();
  ASSERT_TRUE(list.IsNext());
  EXPECT_EQ(list.GetNext().second, "1");
  EXPECT_FALSE(list.IsNext());
  try {
    list.GetNext();
    FAIL();
  } catch (const NoMoreItemsException& e) {
    EXPECT_STREQ(e.what(), "A ListPL iterator walked off the end of the list.");
  }
}

TEST(FileCharacterReceiver, WritesTheSameBytesToAFile) {
  testsupport::TempDir dir;
  const std::string path = dir.File("answer.xml");
  {
    // The surrounding block ends the sink's life before the file is read, so the comparison does
    // not depend on what the sink may still hold in a buffer.
    FileCharacterReceiverPL sink(path.c_str());
    XMLWriterPL writer(sink, XMLWriterPL::Indented);
    writer.BeginDocument("Answer", XMLWriterPL::emptyAttributeList, NullOr<StringPL>());
    writer.BeginElement("Value", XMLWriterPL::emptyAttributeList);
    writer.WriteString("a<b");
    writer.EndElement();
    writer.EndDocument();
    sink.Write("xyz", 2);
    // The length is an upper limit and a NUL ends the text sooner, so only q is written here.
    // Together with the two characters of the call above, this gives the xyq expected at the end.
    // StringSink follows the same rule through strnlen.
    sink.Write("q\0r", 3);
  }
  EXPECT_EQ(testsupport::ReadFile(path), AnswerDocument(XMLWriterPL::Indented) + "xyq");

  // Created or truncated.
  { FileCharacterReceiverPL again(path.c_str()); }
  EXPECT_EQ(testsupport::ReadFile(path), "");
}

TEST(FileCharacterReceiver, OpenAndWriteFailures) {
  testsupport::TempDir dir;
  // The folder does not exist, so the constructor itself has to throw, and the message must name
  // the full path.
  const std::string path = dir.File("missing/answer.xml");
  try {
    FileCharacterReceiverPL sink(path.c_str());
    FAIL();
  } catch (const ExceptionPL& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to open file '" + path + "' for write.");
  }

  // Linux offers /dev/full as a device that opens normally and fails each write for lack of space.
  // Elsewhere the rest of the test is skipped, while the open failure above has already been
  // checked.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  FileCharacterReceiverPL full("/dev/full");
  try {
    // The error must come out of this very call: a sink that only buffered the byte would report
    // the loss too late or not at all.
    full.Write('x');
    FAIL();
  } catch (const FileCharacterReceiverPLWriteError& e) {
    EXPECT_STREQ(e.what(), "FileCharacterReceiverPL failed while writing to a file.");
  }
  // After one failure the sink must go on throwing for the other kinds of write too, and not fall
  // silent.
  EXPECT_THROW(full.Write("text"), FileCharacterReceiverPLWriteError);
  EXPECT_THROW(full.WriteNewLine(), FileCharacterReceiverPLWriteError);
}

// One element per case: the bytes go in through the named call, and python
// must read back the expected text (given in UTF-8).
enum class How { String, UTF8String, CData };

// The text and the attribute value are the bytes handed to the writer, and the two expected fields
// are what Python should read from them, in UTF-8. They differ where bytes are taken as single
// characters or where a control character is replaced.
struct RoundTrip {
  const char* element;
  How how;
  std::string text;
  std::string expected;
  std::string attributeValue;
  std::string expectedAttribute;
};

// U+FFFD in UTF-8, the character that the writer's reference &#xfffd; stands for.
const std::string kReplacement = "\xef\xbf\xbd";

// In the singleByte row WriteString gets 0xE9 and writes &#xe9;, which Python reads as one
// character, C3 A9 in UTF-8. The attribute of that row is given in UTF-8 from the start, because
// attribute values pass bytes above 127 through unchanged and the document declares no encoding.
// Element names must be unique enough to identify a row in a failure message.
std::vector<RoundTrip> RoundTrips() {
  return {
      {"plain", How::String, "hello", "hello", "v", "v"},
      {"markup", How::String, "a<b>&c\"d'e]]>", "a<b>&c\"d'e]]>", "a<b>&c\"d'e", "a<b>&c\"d'e"},
      {"controls", How::String, "t\tn\nr\rx\x01y\x1fz\x0b", "t\tn\nr\rx" + kReplacement + "y" + kReplacement + "z" +
                                                                 kReplacement,
       "t\tn\nr\rx\x02", "t\tn\nr\rx" + kReplacement},
      {"crlf", How::String, "a\r\nb", "a\r\nb", "a\r\nb", "a\r\nb"},
      {"singleByte", How::String, "caf\xe9 \xb7\xff", "caf\xc3\xa9 \xc2\xb7\xc3\xbf", "caf\xc3\xa9", "caf\xc3\xa9"},
      {"utf8", How::UTF8String, "caf\xc3\xa9 \xe2\x82\xac <&>", "caf\xc3\xa9 \xe2\x82\xac <&>", "\xe2\x82\xac",
       "\xe2\x82\xac"},
      {"utf8Controls", How::UTF8String, "a\rb\x02" "c", "a\rb" + kReplacement + "c", "", ""},
      {"cdata", How::CData, "x]]>y]]]>z<&>]]", "x]]>y]]]>z<&>]]", "", ""},
      {"cdataControls", How::CData, "a\rb\x01" "c\td\n", "a\rb" + kReplacement + "c\td\n", "", ""},
      {"cdataEnd", How::CData, "]]>", "]]>", "", ""},
      {"empty", How::String, "", "", "", ""},
  };
}

void WriteRoundTrips(XMLWriterPL& writer) {
  AttributeList rootAttributes;
  rootAttributes.Append({"Version", "1.0"});
  writer.BeginDocument("Cases", rootAttributes, NullOr<StringPL>());
  // Puts a double hyphen, a control character and a line feed into one comment, so that the
  // readers would reject the whole document if one of them got through in a forbidden form.
  writer.WriteComment("cases -- with \x01 dashes\nand lines");
  for (const RoundTrip& row : RoundTrips()) {
    AttributeList attributes;
    attributes.Append({"value", row.attributeValue.c_str()});
    attributes.Append({"second", "2"});
    writer.BeginElement(row.element, attributes);
    switch (row.how) {
      case How::String: writer.WriteString(row.text.c_str()); break;
      case How::UTF8String: writer.WriteUTF8String(row.text.c_str()); break;
      case How::CData: writer.WriteCDataString(row.text.c_str()); break;
    }
    writer.EndElement();
  }
  writer.BeginElement("outer", XMLWriterPL::emptyAttributeList);
  writer.BeginElement("inner", XMLWriterPL::emptyAttributeList);
  writer.WriteString("deep");
  // Both inner and outer are still open here, so this call also checks that EndDocument closes all
  // that remains, the root included.
  writer.EndDocument();
}

using testsupport::Hex;

// For each child of the root: name, then each attribute as name=hex, then
// the text as hex, or "nested" for an element with children; ElementTree and
// minidom must agree.
const char* kPythonWriterCheck = R"PY(
import sys, xml.etree.ElementTree as ET, xml.dom.minidom as MD

path = sys.stdin.read().strip()
root = ET.parse(path).getroot()
lines = []
for e in root:
    text = 'nested' if len(e) else (e.text or '').encode('utf-8').hex()
    attrs = ' '.join(n + '=' + v.encode('utf-8').hex() for n, v in e.attrib.items())
    lines.append(e.tag + ' ' + attrs + ' ' + text)

dom = MD.parse(path)
dlines = []
for e in dom.documentElement.childNodes:
    if e.nodeType != e.ELEMENT_NODE:
        continue
    text = ''.join(c.data for c in e.childNodes if c.nodeType in (c.TEXT_NODE, c.CDATA_SECTION_NODE))
    if any(c.nodeType == c.ELEMENT_NODE for c in e.childNodes):
        text = 'nested'
    else:
        text = text.encode('utf-8').hex()
    attrs = ' '.join(n + '=' + v.encode('utf-8').hex() for n, v in e.attributes.items())
    dlines.append(e.tagName + ' ' + attrs + ' ' + text)
if lines != dlines:
    print('minidom differs:', dlines)
print(root.tag, root.attrib['Version'])
print('\n'.join(lines))
)PY";

std::string ExpectedFromPython() {
  std::string out = "Cases 1.0\n";
  for (const RoundTrip& row : RoundTrips()) {
    // Has to match the script's line exactly. The empty row has no hex for its value or its text,
    // which leaves "empty value= second=32 " with a space at the end.
    out += std::string(row.element) + " value=" + Hex(row.expectedAttribute) + " second=" + Hex("2") + " " +
           Hex(row.expected) + "\n";
  }
  // Two spaces, because the script joins name, attributes and text with single spaces and outer
  // has no attributes.
  out += "outer  nested\n";
  return out;
}

TEST(XMLWriter, DocumentsReadBackInPythonAndOurReader) {
  testsupport::TempDir dir;
  const XMLWriterPL::XMLFormatStyle styles[] = {XMLWriterPL::Indented, XMLWriterPL::LineBreaks,
                                                XMLWriterPL::Compact};
  for (XMLWriterPL::XMLFormatStyle style : styles) {
    // The style's numeric value keeps the three files apart in one folder.
    const std::string path = dir.File("cases" + std::to_string(style) + ".xml");
    {
      FileCharacterReceiverPL sink(path.c_str());
      XMLWriterPL writer(sink, style);
      WriteRoundTrips(writer);
    }
    EXPECT_EQ(testsupport::RunPython(kPythonWriterCheck, path), ExpectedFromPython()) << "style " << style;

    // Standard error is folded into the output, so the second check also catches a warning that
    // leaves the exit status at zero.
    const testsupport::CommandResult lint = testsupport::RunCommand("xmllint --noout '" + path + "' 2>&1");
    EXPECT_EQ(lint.status, 0) << path;
    EXPECT_EQ(lint.out, "") << path;

    const std::string document = testsupport::ReadFile(path);
    XMLTreeParserPL parser;
    parser.Parse(document.data(), static_cast<unsigned>(document.size()));
    ASSERT_NE(parser.GetRoot(), nullptr);
    EXPECT_TRUE(parser.GetOpenElements().empty());
    const XMLElementPL::ElementList& children = parser.GetRoot()->GetElementList();
    // The children are walked in step with the rows. The check in the loop stops before the
    // iterator could be used past the end, and the element outer remains behind the last row.
    auto child = children.begin();
    for (const RoundTrip& row : RoundTrips()) {
      ASSERT_NE(child, children.end());
      EXPECT_EQ(std::string(child->GetName()), row.element);
      // Compared with the bytes given to the writer and not with Python's expected text: this
      // reader turns &#xe9; back into the single byte 0xE9, where Python gives the character that
      // is C3 A9 in UTF-8.
      EXPECT_EQ(std::string(child->GetText()), ExpectedReadBack(row.text)) << row.element;
      EXPECT_EQ(std::string(child->GetAttribute("value")), ExpectedReadBack(row.attributeValue)) << row.element;
      ++child;
    }
  }
}

// Random documents of every shape the calls allow: the three layouts, with
// and without a declared single-byte encoding, nested elements with
// attributes, text of any bytes through each call, CDATA and comments. The
// bytes that the writer passes unchanged are kept in the document's
// encoding (valid UTF-8 when none is declared), as its callers must keep
// them; names avoid ":", which xmllint reads as a namespace prefix. One
// xmllint run judges them all, with the documents of the exact-output tests.
class RandomDocument {
public:
  explicit RandomDocument(unsigned seed) : m_random(seed) {}

  void Write(XMLWriterPL& writer, bool latin1) {
    // Has to be set before any name or text is made, since both depend on the encoding.
    m_latin1 = latin1;
    AttributeList attributes;
    Attributes(attributes);
    writer.BeginDocument(Name().c_str(), attributes, latin1 ? NullOr<StringPL>(StringPL("ISO-8859-1")) : NullOr<StringPL>());
    Content(writer, 0);
    writer.EndDocument();
  }

private:
  // Gives a number from 0 to n - 1; n must not be zero, because it is the divisor.
  unsigned Pick(unsigned n) { return static_cast<unsigned>(m_random() % n); }

  std::string Name() {
    static const char first[] = "abcXYZ_";
    static const char rest[] = "abcXYZ019_.-";
    // The - 1 leaves out the literal's terminating NUL. Digits, dots and hyphens are only in the
    // second set, because a name cannot begin with them.
    std::string name(1, first[Pick(sizeof first - 1)]);
    const unsigned length = Pick(6);
    for (unsigned i = 0; i < length; ++i) name += rest[Pick(sizeof rest - 1)];
    // On its own this byte is a character in ISO-8859-1 but not valid UTF-8, and names are written
    // as they are, so it is used only when that encoding is declared.
    if (m_latin1 && Pick(5) == 0) name += '\xb7';
    return name;
  }

  // Any byte but NUL, as single-byte characters.
  std::string AnyBytes() {
    std::string text;
    const unsigned length = Pick(30);
    // Adding 1 to a number from 0 to 254 covers 1 to 255. A NUL would cut the text short, since it
    // is passed on as a C string.
    for (unsigned i = 0; i < length; ++i) text += static_cast<char>(1 + Pick(255));
    return text;
  }

  // Text in the document's encoding: markup characters, controls, "]]>",
  // dashes, and characters above 127.
  std::string EncodedText() {
    if (m_latin1) return AnyBytes();
    // Characters above 127 are kept as whole sequences, so however the pieces are joined, the
    // result stays valid UTF-8. Neighbouring pieces can also form new markers, such as "]"
    // followed by "]]>".
    static const char* const pieces[] = {"a", "Z", " ", "<", "&", ">", "\"", "'", "]]>", "]", "--", "-", "\t", "\n",
                                         "\r", "\x01", "\x1f", "\x7f", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80",
                                         "\xc2\x85", "&amp;"};
    std::string text;
    const unsigned count = Pick(12);
    for (unsigned i = 0; i < count; ++i) text += pieces[Pick(std::size(pieces))];
    return text;
  }

  void Attributes(AttributeList& attributes) {
    const unsigned count = Pick(4);
    for (unsigned i = 0; i < count; ++i) {
      // Distinct names: the writer leaves that to its callers.
      const std::string name = "at" + std::to_string(i) + Name();
      attributes.Append({name.c_str(), EncodedText().c_str()});
    }
  }

  void Content(XMLWriterPL& writer, int depth) {
    const unsigned items = Pick(6);
    for (unsigned i = 0; i < items; ++i) {
      // From depth 4 on only the first five cases can be drawn, which leaves out the one that
      // calls Content again, so elements with content cannot nest without end.
      switch (Pick(depth < 4 ? 6 : 5)) {
        // This call may take any bytes in both encodings because it writes those above 127 as
        // references. The other calls pass them through and so need text in the document's own
        // encoding.
        case 0: writer.WriteString(AnyBytes().c_str()); break;
        case 1: writer.WriteUTF8String(EncodedText().c_str()); break;
        case 2: writer.WriteCDataString(EncodedText().c_str()); break;
        case 3: writer.WriteComment(EncodedText().c_str()); break;
        case 4:
          writer.BeginElement(Name().c_str(), XMLWriterPL::emptyAttributeList);
          writer.EndElement();
          break;
        default: {
          AttributeList attributes;
          Attributes(attributes);
          writer.BeginElement(Name().c_str(), attributes);
          Content(writer, depth + 1);
          writer.EndElement();
          break;
        }
      }
    }
  }

  // The standard fixes the sequence of this generator for a given seed, so a document can be made
  // again from its seed alone.
  std::mt19937 m_random;
  bool m_latin1 = false;
};

TEST(XMLWriter, EveryWrittenDocumentIsWellFormedForXmllint) {
  testsupport::TempDir dir;
  std::string files;
  const XMLWriterPL::XMLFormatStyle styles[] = {XMLWriterPL::Indented, XMLWriterPL::LineBreaks, XMLWriterPL::Compact};
  for (unsigned i = 0; i < 300; ++i) {
    const std::string path = dir.File("random" + std::to_string(i) + ".xml");
    {
      FileCharacterReceiverPL sink(path.c_str());
      XMLWriterPL writer(sink, styles[i % 3]);
      // The seed is also the number in the file name, so a complaint about random17.xml leads
      // straight to seed 17. Every fourth document declares ISO-8859-1, and as 3 and 4 share no
      // factor, each layout occurs both with and without it within twelve documents.
      RandomDocument(i).Write(writer, i % 4 == 3);
    }
    files += " '" + path + "'";
  }
  for (XMLWriterPL::XMLFormatStyle style : styles) {
    const std::string path = dir.File("answer" + std::to_string(style) + ".xml");
    // These outputs are compared elsewhere only as strings, so here an independent parser confirms
    // that the expected text is itself well-formed.
    testsupport::WriteFile(path, AnswerDocument(style));
    files += " '" + path + "'";
  }
  {
    StringSink sink;
    XMLWriterPL writer(sink, XMLWriterPL::Indented);
    AttributeList attributes;
    attributes.Append({"b", "x\"y&z'<>\t\n\r\x02"});
    writer.BeginDocument("Root", attributes, NullOr<StringPL>(StringPL("ISO-8859-1")));
    // The byte 0xE9 goes through the comment, CDATA and UTF-8 calls unchanged. Alone it would not
    // be valid UTF-8, so this document is well-formed only because the declaration names
    // ISO-8859-1.
    writer.WriteComment("a\xe9---b\n\x01");
    writer.WriteCDataString("]]>\xe9\r\x03");
    writer.WriteString("caf\xe9\r\x04");
    writer.WriteUTF8String("caf\xe9");
    writer.EndDocument();
    testsupport::WriteFile(dir.File("declared.xml"), sink.m_out);
    files += " '" + dir.File("declared.xml") + "'";
  }
  // Judges all 304 documents, 300 random, three layouts and the declared one, in a single process,
  // which is much cheaper than starting one for each. The output must be empty as well, and when
  // it is not, xmllint's messages name the file.
  const testsupport::CommandResult lint = testsupport::RunCommand("xmllint --noout" + files + " 2>&1");
  EXPECT_EQ(lint.status, 0);
  EXPECT_EQ(lint.out, "");
}

}  // namespace
