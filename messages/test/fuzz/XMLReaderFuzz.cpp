// libFuzzer target for the XML reader.
//
// Any input may be refused only with XMLTooManyAttributes (and, by the tree,
// XMLNestingTooDeep); reading it in two pieces, cut at a place the input
// picks, must give the reports that reading it whole gives; the tree is no
// deeper than its limit and walks without trouble. The input is also written
// by the writer as text, CDATA and an attribute value, which the reader must
// give back. A broken rule throws std::logic_error, which the fuzzer reports
// as a crash.
#include "SimpleXMLParserPL.h"
#include "XMLTreeParserPL.h"
#include "XMLWriterPL.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#include "../XMLRoundTrip.h"

namespace xmlfuzz {

inline void Check(bool condition, const char* rule) {
  if (!condition) throw std::logic_error(rule);
}

// The reports as one text, consecutive character data merged.
class Recorder : public XMLHandler {
public:
  void StartElement(const StringPL& name, const XMLAttributePointers& attributes) override {
    Flush();
    m_events += "S" + Text(name);
    for (const Pair<StringPL, StringPL>* attribute : attributes) {
      m_events += "A" + Text(attribute->first) + "=" + Text(attribute->second);
    }
  }
  void EndElement(const StringPL& name) override {
    Flush();
    m_events += "E" + Text(name);
  }
  void Characters(const StringPL& text) override {
    Check(!text.IsEmpty(), "no empty piece of character data");
    Check(static_cast<std::size_t>(text.GetLength()) == std::char_traits<char>::length(text.AsChar()),
          "character data holds no NUL");
    m_pending += Text(text);
  }
  void ProcessingInstruction(const StringPL& name, const XMLAttributePointers& attributes) override {
    Flush();
    m_events += "P" + Text(name) + std::to_string(attributes.size());
  }
  std::string Events() {
    Flush();
    return m_events;
  }

private:
  static std::string Text(const StringPL& text) {
    return std::to_string(text.GetLength()) + ":" + std::string(text.AsChar(), text.GetLength());
  }
  void Flush() {
    if (!m_pending.empty()) m_events += "C" + m_pending;
    m_pending.clear();
  }

  std::string m_events;
  std::string m_pending;
};

// The reports, or "refused" when the parser threw its limit.
inline std::string Read(const char* first, std::size_t firstLength, const char* second, std::size_t secondLength) {
  Recorder recorder;
  SimpleXMLParserPL parser(recorder);
  try {
    parser.Parse(first, static_cast<unsigned>(firstLength));
    parser.Parse(second, static_cast<unsigned>(secondLength));
  } catch (const XMLTooManyAttributes&) {
    return "refused";
  }
  return recorder.Events();
}

inline std::size_t Walk(const XMLElementPL& element, std::uint32_t depth) {
  Check(depth <= XMLTreeParserPL::kMaxDepth, "the tree keeps to its depth");
  std::size_t count = 1;
  for (const XMLElementPL& child : element.GetElementList()) count += Walk(child, depth + 1);
  return count;
}

inline void RoundTrip(const std::string& text) {
  StringSink sink;
  XMLWriterPL writer(sink, XMLWriterPL::Indented);
  ListPL<Pair<StringPL, StringPL>> attributes;
  attributes.Append({"v", text.c_str()});
  writer.BeginDocument("r", attributes, NullOr<StringPL>());
  writer.BeginElement("t", XMLWriterPL::emptyAttributeList);
  writer.WriteString(text.c_str());
  writer.EndElement();
  writer.BeginElement("c", XMLWriterPL::emptyAttributeList);
  writer.WriteCDataString(text.c_str());
  writer.EndElement();
  writer.WriteComment(text.c_str());
  writer.EndDocument();

  XMLTreeParserPL parser;
  parser.Parse(sink.m_out.data(), static_cast<unsigned>(sink.m_out.size()));
  Check(parser.GetRoot() != nullptr && parser.GetOpenElements().empty(), "a written document is complete");
  const XMLElementPL& root = *parser.GetRoot();
  const std::string expected = ExpectedReadBack(text);
  Check(std::string(root.GetAttribute("v")) == expected, "an attribute value reads back");
  Check(root.GetElementList().size() == 2, "the written elements read back");
  Check(std::string(root.GetElementList().front().GetText()) == expected, "text reads back");
  Check(std::string(root.GetElementList().back().GetText()) == expected, "CDATA reads back");
}

inline void Run(const std::uint8_t* data, std::size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  const std::string whole = Read(bytes, size, bytes, 0);
  const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
  Check(Read(bytes, cut, bytes + cut, size - cut) == whole, "a document read in pieces reads as a whole");

  // Twice with one parser: the second document reuses the first one's
  // elements. A refused document ends the parser's use.
  XMLTreeParserPL tree;
  for (int pass = 0; pass < 2; ++pass) {
    try {
      tree.Reset();
      tree.Parse(bytes, static_cast<unsigned>(size));
    } catch (const XMLTooManyAttributes&) {
      // The second pass goes on from where the first one stopped, perhaps
      // inside a tag.
      Check(pass == 1 || whole == "refused", "the tree refuses what the parser refuses");
      break;
    } catch (const XMLNestingTooDeep&) {
      break;
    }
    if (tree.GetRoot()) Walk(*tree.GetRoot(), 1);
  }

  // Text ends at its first NUL, as a C text does.
  RoundTrip(std::string(bytes, size).c_str());
}

}  // namespace xmlfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  xmlfuzz::Run(data, size);
  return 0;
}
