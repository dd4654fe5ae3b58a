// The XML reader: its reports against python's xml.sax and ElementTree on the
// fixtures in data/xml/same, its own rules on the fixtures in data/xml/named
// (NAME.xml with the exact reports in NAME.events), the tree and its reuse,
// and hostile input.
#include "SimpleXMLParserPL.h"
#include "XMLTreeParserPL.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

const std::string kData = std::string(KLD_TEST_DATA_DIR) + "/xml";

// Gives the matching paths in sorted order, or an empty list when the folder cannot be opened, so
// callers that need fixtures have to check the count themselves.
std::vector<std::string> FilesEndingWith(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> files;
  DIR* directory = opendir(folder.c_str());
  if (!directory) return files;
  while (dirent* entry = readdir(directory)) {
    std::string name = entry->d_name;
    // The size test comes first because the subtraction after it would wrap around for a name
    // shorter than the suffix. Being strict, it also skips a file whose whole name is the suffix.
    if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
      files.push_back(folder + "/" + name);
    }
  }
  closedir(directory);
  std::sort(files.begin(), files.end());
  return files;
}

// Bytes below 0x20, from 0x7F and the backslash as \xHH; the python side
// escapes its UTF-8 the same way.
std::string Escape(const char* bytes, std::size_t length) {
  std::string out;
  for (std::size_t i = 0; i < length; ++i) {
    // Where char is signed, a byte such as 0xE9 is negative and would reach the format as ffffffe9
    // instead of e9.
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x20 || c >= 0x7F || c == '\\') {
      // Room for the backslash, the x, two hex digits and the terminating NUL: a line feed becomes
      // the four characters \x0a.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string Escape(const StringPL& text) { return Escape(text.AsChar(), static_cast<std::size_t>(text.GetLength())); }

// Records the reports as lines, consecutive character data merged. In python
// form it leaves out what xml.sax does not report: character data outside
// every element, the XML declaration, and the attributes that this reader
// finds in a processing instruction's data.
class EventRecorder : public XMLHandler {
public:
  explicit EventRecorder(bool pythonForm = false) : m_pythonForm(pythonForm) {}

  void StartElement(const StringPL& name, const XMLAttributePointers& attributes) override {
    // Text gathered so far belongs before this tag, so it has to go out before the start line is
    // added.
    Flush();
    m_events += "start " + Escape(name) + "\n";
    Attributes(attributes);
    ++m_depth;
  }
  void EndElement(const StringPL& name) override {
    Flush();
    m_events += "end " + Escape(name) + "\n";
    // An end report without an open element leaves the depth at zero. A negative depth would
    // defeat the test for zero in Characters, and text outside the elements would then be recorded
    // in Python form.
    if (m_depth > 0) --m_depth;
  }
  void Characters(const StringPL& text) override {
    // The raw pieces are kept before the Python form filters anything, one entry for each report,
    // so Pieces shows the boundaries that the merged text lines hide.
    m_pieces += "C:" + Escape(text) + "|";
    if (m_pythonForm && m_depth == 0) return;
    m_pending += Escape(text);
  }
  void ProcessingInstruction(const StringPL& name, const XMLAttributePointers& attributes) override {
    Flush();
    // The name arrives with its leading question mark, which is why the Python script writes "pi
    // ?" before its target. The flush above has already happened, so leaving out the declaration
    // does not change where text lines break.
    if (m_pythonForm && name == "?xml") return;
    m_events += "pi " + Escape(name) + "\n";
    if (!m_pythonForm) Attributes(attributes);
  }

  // Flushes first so that text after the last tag is not lost. A second call returns the same
  // lines, since Flush empties the pending text.
  std::string Events() {
    Flush();
    return m_events;
  }
  const std::string& Pieces() const { return m_pieces; }

private:
  void Attributes(const XMLAttributePointers& attributes) {
    for (const Pair<StringPL, StringPL>* attribute : attributes) {
      m_events += "attr " + Escape(attribute->first) + "=" + Escape(attribute->second) + "\n";
    }
  }
  void Flush() {
    // Nothing is written for empty text, so two adjacent tags give no text line between them.
    if (!m_pending.empty()) m_events += "text " + m_pending + "\n";
    m_pending.clear();
  }

  bool m_pythonForm;
  // Counts the open elements; its only use is to recognise text outside every element.
  int m_depth = 0;
  std::string m_events;
  std::string m_pending;
  std::string m_pieces;
};

// The document fed in pieces cut at the given offsets.
std::string EventsOf(const std::string& document, bool pythonForm, std::vector<std::size_t> cuts = {}) {
  // The cuts must ascend and stay within the document, because each length is the unsigned
  // difference of two neighbouring offsets. For ten bytes and the cut 4, the end is appended as a
  // last cut and the parser gets bytes 0 to 3, then 4 to 9. A cut at 0 or at the end gives one
  // call with length zero.
  EventRecorder recorder(pythonForm);
  SimpleXMLParserPL parser(recorder);
  std::size_t from = 0;
  cuts.push_back(document.size());
  for (std::size_t cut : cuts) {
    parser.Parse(document.data() + from, static_cast<unsigned>(cut - from));
    from = cut;
  }
  return recorder.Events();
}

// An element's text is one joined string, so it is printed before the children even where it stood
// between them: <a>1<b>in</b>2</a> gives element a, text 12, element b, text in, close, close. The
// close lines keep the nesting unambiguous without indentation.
void RenderTree(const XMLElementPL& element, std::string& out) {
  out += "element " + Escape(element.GetName()) + "\n";
  for (const Pair<StringPL, StringPL>& attribute : element.GetAttributes()) {
    out += "attr " + Escape(attribute.first) + "=" + Escape(attribute.second) + "\n";
  }
  if (!element.GetText().IsEmpty()) out += "text " + Escape(element.GetText()) + "\n";
  for (const XMLElementPL& child : element.GetElementList()) RenderTree(child, out);
  out += "close\n";
}

std::string TreeOf(const std::string& document) {
  XMLTreeParserPL parser;
  parser.Parse(document.data(), static_cast<unsigned>(document.size()));
  std::string out;
  // A document without any element has no root and gives an empty string.
  if (parser.GetRoot()) RenderTree(*parser.GetRoot(), out);
  return out;
}

// The python side of RenderTree, for the scripts below: esc() writes a text
// as Escape does, tree() an ElementTree element in RenderTree's form (an
// element's text is its text and its children's tails).
const char* kPythonTreeForm = R"PY(
def esc(s):
    return ''.join('\\x%02x' % b if b < 0x20 or b >= 0x7f or b == 0x5c else chr(b) for b in s.encode('utf-8'))

def tree(e, out):
    out.append('element ' + esc(e.tag))
    for n, v in e.attrib.items():
        out.append('attr ' + esc(n) + '=' + esc(v))
    text = (e.text or '') + ''.join(c.tail or '' for c in e)
    if text:
        out.append('text ' + esc(text))
    for c in e:
        tree(c, out)
    out.append('close')
)PY";

// For each file named on standard input: "== path", the xml.sax reports in
// the recorder's python form, "-- tree" and the ElementTree in the form of
// RenderTree.
const std::string kPythonReader = std::string(R"PY(
import sys, xml.sax, xml.etree.ElementTree as ET
)PY") + kPythonTreeForm + R"PY(
class Recorder(xml.sax.ContentHandler):
    def __init__(self):
        self.out, self.pending, self.depth = [], '', 0
    def flush(self):
        if self.pending:
            self.out.append('text ' + esc(self.pending))
        self.pending = ''
    def startElement(self, name, attrs):
        self.flush()
        self.out.append('start ' + esc(name))
        for n in attrs.getNames():
            self.out.append('attr ' + esc(n) + '=' + esc(attrs.getValue(n)))
        self.depth += 1
    def endElement(self, name):
        self.flush()
        self.out.append('end ' + esc(name))
        self.depth -= 1
    def characters(self, text):
        if self.depth > 0:
            self.pending += text
    def processingInstruction(self, target, data):
        self.flush()
        self.out.append('pi ?' + esc(target))

for path in sys.stdin.read().split('\n'):
    if not path:
        continue
    r = Recorder()
    xml.sax.parse(path, r)
    r.flush()
    t = []
    tree(ET.parse(path).getroot(), t)
    print('== ' + path)
    print('\n'.join(r.out))
    print('-- tree')
    print('\n'.join(t))
)PY";

TEST(XMLReader, ReportsAndTreeMatchPythonOnFixtures) {
  std::vector<std::string> files = FilesEndingWith(kData + "/same", ".xml");
  // Without a minimum count, a missing or emptied folder would compare two nearly empty strings
  // and pass.
  ASSERT_GE(files.size(), 10u);
  std::string list;
  std::string expected;
  for (const std::string& file : files) {
    // The list and the expected text grow in the same order, so one Python process can serve all
    // the fixtures and its whole output is compared at once. The "== path" lines show which file a
    // difference belongs to.
    list += file + "\n";
    const std::string document = testsupport::ReadFile(file);
    expected += "== " + file + "\n" + EventsOf(document, true) + "-- tree\n" + TreeOf(document);
  }
  EXPECT_EQ(testsupport::RunPython(kPythonReader, list), expected);
}

// Documents that python's ElementTree writes (names of letters and digits,
// ASCII text and attribute values full of markup characters, no short empty
// elements), with and without a declaration, at random shapes: ElementTree's
// own tree of each, in RenderTree's form, must be what this reader builds,
// whole and in two pieces.
const std::string kPythonElementTreeWriter = std::string(R"PY(
import random, sys, xml.etree.ElementTree as ET
)PY") + kPythonTreeForm + R"PY(
r = random.Random(3220)
LETTERS = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ'
PIECES = ['a', 'Z', '9', ' ', '  ', '<', '>', '&', '"', "'", ';', '#', ']]>', '&amp;', '=', '/', '?', '!', '-', '--']

def name():
    return r.choice(LETTERS) + ''.join(r.choice(LETTERS + '0123456789') for _ in range(r.randrange(8)))

def text(extra):
    return ''.join(r.choice(PIECES + extra) for _ in range(r.randrange(10)))

def fill(e, depth):
    if r.randrange(3):
        e.text = text(['\n', '\t', '\n  '])
    for _ in range(r.randrange(4) if depth < 4 else 0):
        c = ET.SubElement(e, name(), {name(): text([]) for _ in range(r.randrange(4))})
        fill(c, depth + 1)
        if r.randrange(2):
            c.tail = text(['\n', '\t'])

folder = sys.stdin.read().strip()
out = []
for i in range(200):
    root = ET.Element(name(), {name(): text([]) for _ in range(r.randrange(3))})
    fill(root, 0)
    path = '%s/et%d.xml' % (folder, i)
    if i % 2:
        ET.ElementTree(root).write(path, encoding='us-ascii', xml_declaration=True, short_empty_elements=False)
    else:
        open(path, 'w', encoding='ascii').write(ET.tostring(root, encoding='unicode', short_empty_elements=False))
    t = []
    tree(ET.parse(path).getroot(), t)
    out.append('== ' + path)
    out.extend(t)
print('\n'.join(out))
)PY";

TEST(XMLReader, DocumentsThatElementTreeWritesReadBackTheSame) {
  testsupport::TempDir dir;
  // The script both writes the documents into the folder and prints its own tree of each, so it
  // has to run before the loop reads them. Its generator has a fixed seed.
  const std::string python = testsupport::RunPython(kPythonElementTreeWriter, dir.Path());
  std::string ours;
  for (int i = 0; i < 200; ++i) {
    const std::string path = dir.File("et" + std::to_string(i) + ".xml");
    const std::string document = testsupport::ReadFile(path);
    const std::string tree = TreeOf(document);
    ours += "== " + path + "\n" + tree;

    XMLTreeParserPL parser;
    // Moves the cut through the document in sevenths: for i = 10 and 700 bytes, 10 % 7 is 3 and
    // the cut falls at 300. When i is a multiple of 7 the first piece is empty.
    const std::size_t cut = document.size() * static_cast<std::size_t>(i % 7) / 7;
    parser.Parse(document.data(), static_cast<unsigned>(cut));
    parser.Parse(document.data() + cut, static_cast<unsigned>(document.size() - cut));
    ASSERT_NE(parser.GetRoot(), nullptr) << path;
    // An empty stack means that each start tag met its end tag, also when the cut fell inside one
    // of them.
    EXPECT_TRUE(parser.GetOpenElements().empty()) << path;
    std::string pieces;
    RenderTree(*parser.GetRoot(), pieces);
    EXPECT_EQ(pieces, tree) << path;
  }
  EXPECT_EQ(ours, python);
}

TEST(XMLReader, NamedCasesGiveTheirReports) {
  std::vector<std::string> files = FilesEndingWith(kData + "/named", ".xml");
  ASSERT_GE(files.size(), 15u);
  for (const std::string& file : files) {
    const std::string document = testsupport::ReadFile(file);
    // Dropping four characters takes off ".xml", so a.xml is compared with a.events.
    const std::string expected = testsupport::ReadFile(file.substr(0, file.size() - 4) + ".events");
    EXPECT_EQ(EventsOf(document, false), expected) << file;
  }
}

TEST(XMLReader, AnyCutGivesTheSameReports) {
  std::vector<std::string> files = FilesEndingWith(kData + "/same", ".xml");
  std::vector<std::string> named = FilesEndingWith(kData + "/named", ".xml");
  files.insert(files.end(), named.begin(), named.end());
  for (const std::string& file : files) {
    const std::string document = testsupport::ReadFile(file);
    const std::string whole = EventsOf(document, false);
    // The upper bound is included, so the runs cover an empty first piece, each split inside the
    // document and an empty last piece. This checks that the parser carries its state over from
    // one Parse call to the next, even in the middle of a name, a reference or an end marker.
    for (std::size_t cut = 0; cut <= document.size(); ++cut) {
      ASSERT_EQ(EventsOf(document, false, {cut}), whole) << file << " cut at " << cut;
    }
    // Cuts at 1, 2 and so on up to size - 1 hand over a single byte per call, so a construct
    // longer than one byte has to be put together across many calls.
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < document.size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(EventsOf(document, false, everyByte), whole) << file;
  }
}

// The pieces in which character data is reported.
TEST(XMLReader, CharacterDataPieces) {
  struct Row {
    const char* name;
    const char* document;
    const char* pieces;
  };
  // A piece ends where markup or an ampersand follows. In the last row nothing follows "tail", so
  // it is still waiting when the input stops and no report is made.
  const Row rows[] = {
      {"each reference is a piece", "<a>a&lt;b&#x41;c</a>", "C:a|C:<|C:b|C:A|C:c|"},
      {"CDATA is a piece", "<a>x<![CDATA[y<z]]>w</a>", "C:x|C:y<z|C:w|"},
      {"unknown reference is a piece as written", "<a>x&apos;y</a>", "C:x|C:&apos;|C:y|"},
      {"a bare & joins the text after it", "<a>x & y</a>", "C:x |C:& y|"},
      {"text outside elements is reported", "x<a/>y<b/>", "C:x|C:y|"},
      {"text after the last tag is not", "<a/>tail", ""},
  };
  for (const Row& row : rows) {
    EventRecorder recorder;
    SimpleXMLParserPL parser(recorder);
    parser.Parse(row.document, static_cast<unsigned>(std::string(row.document).size()));
    // Compares Pieces and not Events, because Events merges neighbouring reports and would give
    // the same text for several different splits.
    EXPECT_EQ(recorder.Pieces(), row.pieces) << row.name;
  }
}

TEST(XMLReader, ParsesAStringPLWhole) {
  EventRecorder recorder;
  SimpleXMLParserPL parser(recorder);
  parser.Parse(StringPL("<a x='1'>t</a>"));
  // An empty call with a null pointer after a complete document must add no report.
  parser.Parse(nullptr, 0);
  EXPECT_EQ(recorder.Events(), "start a\nattr x=1\ntext t\nend a\n");
}

TEST(XMLTree, ElementTextJoinsAllItsPieces) {
  XMLTreeParserPL parser;
  // The x and z lie outside the root and are dropped. Of the rest, 1, 2, 3 and the resolved &amp;
  // belong directly to a and join to "123&", while "in" goes to b alone.
  parser.Parse(StringPL("x<a v='1'>1<b>in</b>2<c/>3&amp;</a>z"));
  ASSERT_NE(parser.GetRoot(), nullptr);
  const XMLElementPL& root = *parser.GetRoot();
  EXPECT_EQ(root.GetName(), "a");
  EXPECT_EQ(root.GetText(), "123&");
  ASSERT_EQ(root.GetElementList().size(), 2u);
  EXPECT_EQ(root.GetElementList().front().GetText(), "in");
  EXPECT_EQ(root.GetElementList().back().GetName(), "c");
  EXPECT_TRUE(parser.GetOpenElements().empty());
}

TEST(XMLTree, UnbalancedTagsAndSecondTopLevelElement) {
  XMLTreeParserPL parser;
  // The first end tag has nothing to close and the second </r> comes after r is already closed;
  // both are passed over. The top-level element s then takes the place of r as the root.
  parser.Parse(StringPL("</q><r>t</r></r><s>u</s>"));
  ASSERT_NE(parser.GetRoot(), nullptr);
  EXPECT_EQ(parser.GetRoot()->GetName(), "s");
  EXPECT_EQ(parser.GetRoot()->GetText(), "u");
  EXPECT_TRUE(parser.GetOpenElements().empty());

  XMLTreeParserPL none;
  none.Parse(StringPL("just text"));
  EXPECT_EQ(none.GetRoot(), nullptr);
}

TEST(XMLTree, OpenElementsShowAnIncompleteDocument) {
  XMLTreeParserPL parser;
  parser.Parse(StringPL("<r><a>text"));
  // The open elements run from the outermost to the innermost, so the back of the list is the
  // element that was being filled when the input stopped.
  ASSERT_EQ(parser.GetOpenElements().size(), 2u);
  EXPECT_EQ(parser.GetOpenElements().back()->GetName(), "a");
  // Reset empties the stack of open elements but leaves the root readable, so callers should not
  // take an existing root as proof that a document is being parsed.
  parser.Reset();
  EXPECT_TRUE(parser.GetOpenElements().empty());
  EXPECT_EQ(parser.GetRoot()->GetName(), "r");
}

TEST(XMLTree, SecondDocumentReusesTheElements) {
  XMLTreeParserPL parser;
  parser.Parse(StringPL("<r a='1'><x>1<deep/></x><y>2</y><z>3</z></r>"));
  // These pointers are held across the next Parse on purpose: the test compares addresses to show
  // that the same objects are filled again.
  const XMLElementPL* root = parser.GetRoot();
  const XMLElementPL* firstChild = &root->GetElementList().front();

  parser.Parse(StringPL("<s B='2'><w>9</w></s>"));
  ASSERT_EQ(parser.GetRoot(), root);
  EXPECT_EQ(root->GetName(), "s");
  ASSERT_EQ(root->GetAttributes().size(), 1u);
  // The attribute was written as B, so this lookup shows that case is ignored, while the stored
  // name keeps its case, as the rendering at the end shows.
  EXPECT_EQ(root->GetAttribute("b"), "2");
  EXPECT_TRUE(root->HasAttribute("B"));
  EXPECT_FALSE(root->HasAttribute("a"));
  // A missing attribute reads as an empty string, so only HasAttribute can tell it from one that
  // is present but empty.
  EXPECT_EQ(root->GetAttribute("a"), "");
  EXPECT_EQ(root->GetText(), "");
  ASSERT_EQ(root->GetElementList().size(), 1u);
  const XMLElementPL& child = root->GetElementList().front();
  EXPECT_EQ(&child, firstChild);
  EXPECT_EQ(child.GetName(), "w");
  EXPECT_EQ(child.GetText(), "9");
  // The reused child was x and held the element deep. That old grandchild must not show through,
  // nor may the old siblings y and z.
  EXPECT_TRUE(child.GetElementList().empty());

  std::string rendered;
  RenderTree(*root, rendered);
  EXPECT_EQ(rendered, "element s\nattr B=2\nelement w\ntext 9\nclose\nclose\n");
}

TEST(XMLElement, CopiesAreDeepAndKeepTheReuseState) {
  Pair<StringPL, StringPL> attribute{"k", "v"};
  XMLAttributePointers attributes{&attribute};
  XMLElementPL original("root", attributes);
  // AddChildElement returns the new child, so the chained call places a1 under a, while b below is
  // added to the root again.
  original.AddChildElement("a", {}).AddChildElement("a1", {});
  original.AddChildElement("b", {});

  XMLElementPL copy(original);
  // Changing the original after the copy shows that the two share no children: the copy must still
  // render a, a1 and b.
  original.Reset("root2", {});
  original.AddChildElement("c", {});
  EXPECT_EQ(original.GetElementList().size(), 1u);

  std::string rendered;
  RenderTree(copy, rendered);
  EXPECT_EQ(rendered, "element root\nattr k=v\nelement a\nelement a1\nclose\nclose\nelement b\nclose\nclose\n");

  // A copy taken while old children wait for reuse drops the same ones.
  copy.Reset("again", {});
  copy.AddChildElement("first", {});
  XMLElementPL copyOfCopy = copy;
  ASSERT_EQ(copyOfCopy.GetElementList().size(), 1u);
  EXPECT_EQ(copyOfCopy.GetElementList().front().GetName(), "first");
  // The element "first" was added where a had stood with its child a1. A count of zero shows that
  // a1 came back neither by the reuse nor by the copy.
  EXPECT_EQ(copyOfCopy.GetElementList().front().GetElementList().size(), 0u);

  // Assignment over an element that already has a child must replace the content and not add to
  // it.
  copyOfCopy = original;
  EXPECT_EQ(copyOfCopy.GetName(), "root2");
  EXPECT_EQ(copyOfCopy.GetElementList().size(), 1u);
}

TEST(XMLElement, ChildAddedByCopyDuringReuseIsKept) {
  XMLElementPL element("r", XMLAttributePointers{});
  element.AddChildElement("old1", {});
  element.AddChildElement("old2", {});
  element.Reset("r", {});
  // After Reset the two old children wait to be reused and new1 takes the first place. The copied
  // child then has to go directly behind new1; placed after old2 it would be out of order or be
  // dropped with the leftovers.
  element.AddChildElement("new1", {});
  element.AddChildElement(XMLElementPL("copied", XMLAttributePointers{}));
  std::vector<std::string> names;
  for (const XMLElementPL& child : element.GetElementList()) names.push_back(child.GetName().AsChar());
  EXPECT_EQ(names, (std::vector<std::string>{"new1", "copied"}));
}

TEST(XMLReaderHostile, DeepNestingIsRefusedByTheTree) {
  std::string nested;
  // Exactly kMaxDepth open elements still fit, which fixes the limit as inclusive. The 100000
  // levels further down must lie above it for the exception to come.
  for (std::uint32_t i = 0; i < XMLTreeParserPL::kMaxDepth; ++i) nested += "<a>";
  XMLTreeParserPL fits;
  fits.Parse(nested.data(), static_cast<unsigned>(nested.size()));
  EXPECT_EQ(fits.GetOpenElements().size(), XMLTreeParserPL::kMaxDepth);

  std::string deeper;
  for (int i = 0; i < 100000; ++i) deeper += "<a>";
  XMLTreeParserPL tooDeep;
  EXPECT_THROW(tooDeep.Parse(deeper.data(), static_cast<unsigned>(deeper.size())), XMLNestingTooDeep);

  // The plain parser keeps no stack: any depth is only a stream of reports.
  EventRecorder recorder;
  SimpleXMLParserPL plain(recorder);
  plain.Parse(deeper.data(), static_cast<unsigned>(deeper.size()));
  // The second call continues inside the first one's elements and makes 200000 unclosed levels. An
  // exception from either call would fail the test.
  plain.Parse(deeper.data(), static_cast<unsigned>(deeper.size()));
}

TEST(XMLReaderHostile, TooManyAttributesAreRefused) {
  std::string fits = "<a";
  // The attributes all have the same name and are still counted one by one, so duplicates are kept
  // and not merged. Exactly kMaxAttributes of them are accepted.
  for (std::uint32_t i = 0; i < SimpleXMLParserPL::kMaxAttributes; ++i) fits += " x=''";
  fits += "/>";
  XMLTreeParserPL parser;
  parser.Parse(fits.data(), static_cast<unsigned>(fits.size()));
  EXPECT_EQ(parser.GetRoot()->GetAttributes().size(), SimpleXMLParserPL::kMaxAttributes);

  std::string many = "<a ";
  // The attributes follow each other without a space, and the reader still counts them separately
  // until the limit is passed.
  for (int i = 0; i < 200000; ++i) many += "x=''";
  XMLTreeParserPL refuses;
  EXPECT_THROW(refuses.Parse(many.data(), static_cast<unsigned>(many.size())), XMLTooManyAttributes);
}

TEST(XMLReaderHostile, UnterminatedConstructsReportNothingFurther) {
  // 1 << 20 is 1048576 bytes, enough to make the reader hold or skip a long stretch while it looks
  // for an end that never comes.
  const std::string filler(1 << 20, 'x');
  const std::string rows[] = {
      "<r><a v='" + filler, "<r><!--" + filler, "<r><![CDATA[" + filler, "<r><" + filler,
      "<r></" + filler,     "<r><a " + filler,  "<r><a v=" + filler,     "<r><?" + filler,
  };
  for (const std::string& document : rows) {
    XMLTreeParserPL parser;
    parser.Parse(document.data(), static_cast<unsigned>(document.size()));
    ASSERT_NE(parser.GetRoot(), nullptr);
    // Only r may be open: the unfinished construct behind it must be reported neither as an
    // element nor as a child of r. The message shows just the first twelve bytes, since the full
    // row is over a megabyte long.
    EXPECT_EQ(parser.GetOpenElements().size(), 1u) << document.substr(0, 12);
    EXPECT_TRUE(parser.GetRoot()->GetElementList().empty()) << document.substr(0, 12);
  }
}

TEST(XMLReaderHostile, AnAmpersandDoesNotSwallowTheDocument) {
  // Neither the ampersand nor the &# is ever closed by a semicolon. The reader has to give up on
  // each as a reference, keep the bytes as text and still see <b/> and </r>; the two runs then
  // join around b into one text.
  const std::string document = "<r>&" + std::string(1 << 20, 'x') + "<b/>&#" + std::string(100, '1') + "</r>";
  XMLTreeParserPL parser;
  parser.Parse(document.data(), static_cast<unsigned>(document.size()));
  ASSERT_NE(parser.GetRoot(), nullptr);
  EXPECT_TRUE(parser.GetOpenElements().empty());
  ASSERT_EQ(parser.GetRoot()->GetElementList().size(), 1u);
  EXPECT_EQ(std::string(parser.GetRoot()->GetText()), "&" + std::string(1 << 20, 'x') + "&#" + std::string(100, '1'));
}

TEST(XMLReaderHostile, EveryTruncationLeavesTheDocumentOpen) {
  std::vector<std::string> files = FilesEndingWith(kData + "/same", ".xml");
  for (const std::string& file : files) {
    const std::string document = testsupport::ReadFile(file);
    // This relies on the last > of the fixture being that of the root's end tag. For <a>x</a> it
    // stands at offset 7, so lengths 0 to 6 are tried, and in each prefix the root is either not
    // there yet or still open.
    const std::size_t rootEnd = document.rfind('>');
    for (std::size_t length = 0; length < rootEnd; ++length) {
      XMLTreeParserPL parser;
      parser.Parse(document.data(), static_cast<unsigned>(length));
      EXPECT_TRUE(parser.GetRoot() == nullptr || !parser.GetOpenElements().empty()) << file << " at " << length;
    }
  }
}

}  // namespace
