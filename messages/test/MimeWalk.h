// Readers of whole message trees for the tests and the fuzz target: trace
// recorders for the receiver interfaces, feeding a stream in pieces, and a
// walker that reads a message tree (multipart bodies and encapsulated
// messages) the way python's email package presents it, so that the two can
// be compared part by part; and the same walker built on MessagePartMaker,
// which must read every tree exactly as the first one does. No test
// framework is needed here.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ContentTypeReceiver.h"
#include "DataTee2.h"
#include "DigestSplitterFactory.h"
#include "ExtensibleArray.h"
#include "LineMaker.h"
#include "MessageMaker.h"
#include "MessageNestingTooDeep.h"
#include "MessagePartMaker.h"
#include "MultipartSplitter.h"
#include "StringReceiver.h"
#include "StructuredFieldMaker.h"

namespace mimetest {

// ---------------------------------------------------------------- escapes

// The C-like escapes of case files: \r \n \t \\ \" \xHH.
inline std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    char c = text[++i];
    switch (c) {
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'x': {
        if (i + 2 >= text.size()) throw std::runtime_error("bad \\x escape");
        out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
        i += 2;
        break;
      }
      default: out += c; break;
    }
  }
  return out;
}

inline std::string Escape(const std::string& bytes) {
  static const char* const hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c >= 127) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

inline std::string Quoted(ConstData bytes) { return "\"" + Escape(MakeString(bytes)) + "\""; }

// ---------------------------------------------------------------- recorders

// Lines of a trace; consecutive text pieces of one line are joined, so the
// trace does not depend on where the stream was cut.
class Trace {
public:
  void Event(const std::string& event) {
    Flush();
    m_events.push_back(event);
  }
  void Text(ConstData text) {
    m_text.append(text.Chars(), text.Length());
    m_inText = true;
  }
  void Flush() {
    if (m_inText) m_events.push_back("text " + Quoted(ConstData(m_text)));
    m_text.clear();
    m_inText = false;
  }
  const std::vector<std::string>& Events() {
    Flush();
    return m_events;
  }

private:
  std::vector<std::string> m_events;
  std::string m_text;
  bool m_inText = false;
};

// Records a line stream as "<prefix>start p", text, "break f l",
// "<prefix>end p"; it also reports pieces that are empty or hold break bytes.
class LineTrace : public LineReceiver {
public:
  LineTrace(Trace& trace, std::string startWord, std::string endWord)
      : m_trace(trace), m_startWord(std::move(startWord)), m_endWord(std::move(endWord)) {}

  void Start(std::uint32_t p) override { m_trace.Event(m_startWord + " " + std::to_string(p)); }
  void Receive(ConstData text) override {
    if (text.Empty()) m_trace.Event("error empty piece");
    for (std::size_t i = 0; i < text.Length(); ++i) {
      if (text[i] == '\r' || text[i] == '\n') m_trace.Event("error break byte in text");
    }
    m_trace.Text(text);
  }
  void ReceiveLineBreak(Range<std::uint32_t> r) override {
    m_trace.Event("break " + std::to_string(r.first) + " " + std::to_string(r.last));
  }
  void ReceiveEnd(std::uint32_t p) override { m_trace.Event(m_endWord + " " + std::to_string(p)); }

private:
  Trace& m_trace;
  std::string m_startWord;
  std::string m_endWord;
};

// Records a message: "start p", "field p name", "value text", "endfield p",
// "body p", then the body as "bodystart p" ... "bodyend p", then "end p".
// A value receiver used out of order leaves an "error" line.
class MessageTrace : public MessageReceiver {
public:
  MessageTrace() : m_value(*this), m_body(m_trace, "bodystart", "bodyend") {}

  void Start(std::uint32_t p) override { m_trace.Event("start " + std::to_string(p)); }
  DataReceiver& StartField(std::uint32_t p, ConstData name) override {
    if (m_valueState != 0 && m_valueState != 3) m_trace.Event("error field started while a value is open");
    m_trace.Event("field " + std::to_string(p) + " " + Quoted(name));
    m_valueState = 1;
    return m_value;
  }
  void EndField(std::uint32_t p) override {
    if (m_valueState != 3) m_trace.Event("error field ended before its value");
    m_valueState = 0;
    m_trace.Event("endfield " + std::to_string(p));
  }
  LineReceiver& StartBody(std::uint32_t p) override {
    m_trace.Event("body " + std::to_string(p));
    return m_body;
  }
  void ReceiveEnd(std::uint32_t p) override { m_trace.Event("end " + std::to_string(p)); }

  const std::vector<std::string>& Events() { return m_trace.Events(); }

private:
  class Value : public DataReceiver {
  public:
    explicit Value(MessageTrace& owner) : m_owner(owner) {}
    void Start() override {
      if (m_owner.m_valueState != 1) m_owner.m_trace.Event("error value started twice");
      m_owner.m_valueState = 2;
      m_text.clear();
    }
    void Receive(ConstData bytes) override {
      if (m_owner.m_valueState != 2) m_owner.m_trace.Event("error value text outside a value");
      m_text.append(bytes.Chars(), bytes.Length());
    }
    void ReceiveEnd() override {
      if (m_owner.m_valueState != 2) m_owner.m_trace.Event("error value ended twice");
      m_owner.m_valueState = 3;
      m_owner.m_trace.Event("value " + Quoted(ConstData(m_text)));
    }

  private:
    MessageTrace& m_owner;
    std::string m_text;
  };

  Trace m_trace;
  Value m_value;
  LineTrace m_body;
  int m_valueState = 0;  // 0 none, 1 field started, 2 value open, 3 value ended
};

// ---------------------------------------------------------------- feeding

// The ways a stream is fed: whole, one byte at a time, and cut in two at
// every place (only for streams short enough to make that cheap).
inline std::vector<std::vector<std::string>> Cuttings(const std::string& bytes) {
  std::vector<std::vector<std::string>> cuttings;
  cuttings.push_back({bytes});
  std::vector<std::string> single;
  for (char c : bytes) single.emplace_back(1, c);
  cuttings.push_back(single);
  if (bytes.size() <= 400) {
    for (std::size_t cut = 1; cut < bytes.size(); ++cut) cuttings.push_back({bytes.substr(0, cut), bytes.substr(cut)});
  }
  return cuttings;
}

inline void Feed(DataReceiver& receiver, const std::vector<std::string>& pieces) {
  receiver.Start();
  for (const std::string& piece : pieces) receiver.Receive(ConstData(piece));
  receiver.ReceiveEnd();
}

// ---------------------------------------------------------------- the walker

// One part of a message tree in python's walk order: its depth, header
// fields (lower-case names, unfolded values), and either the number of its
// children (a container) or its body bytes (a leaf).
struct Part {
  int depth = 0;
  std::vector<std::pair<std::string, std::string>> fields;
  bool container = false;
  int children = 0;
  std::string body;
};

inline std::string Hex(const std::string& bytes) {
  static const char* const digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The comparison form, one line per item: "P depth", "H name value" (hex),
// "C children" or "B body" (hex).
inline std::string Describe(const std::vector<Part>& parts) {
  std::string out;
  for (const Part& part : parts) {
    out += "P " + std::to_string(part.depth) + "\n";
    for (const auto& field : part.fields) out += "H " + Hex(field.first) + " " + Hex(field.second) + "\n";
    out += part.container ? "C " + std::to_string(part.children) + "\n" : "B " + Hex(part.body) + "\n";
  }
  return out;
}

// Reads a whole message tree from bytes held in memory: a multipart body
// with a boundary is split into parts, a message/rfc822 body is read as a
// message; parts of multipart/digest default to message/rfc822, all others
// to text/plain.
class Walker {
public:
  explicit Walker(const std::string& input) : m_input(input) {}

  std::vector<Part> Read(const std::vector<std::string>& pieces) {
    m_parts.clear();
    Level& top = LevelAt(0);
    top.m_default = MIMEType::cTextPlain;
    top.m_parent = -1;
    MessageMaker maker(top);
    LineMaker lines(maker);
    Feed(lines, pieces);
    return m_parts;
  }
  std::vector<Part> Read() { return Read({m_input}); }

private:
  class Level;

  // The body of a leaf, kept as its bytes.
  class Body : public LineReceiver {
  public:
    explicit Body(Level& level) : m_level(level) {}
    void Receive(ConstData text) override { m_level.Part().body.append(text.Chars(), text.Length()); }
    void ReceiveLineBreak(Range<std::uint32_t> r) override {
      m_level.Part().body.append(m_level.m_walker.m_input, r.first, r.last - r.first);
    }

  private:
    Level& m_level;
  };

  class Level : public MessageReceiver {
  public:
    Level(Walker& walker, int depth) : m_walker(walker), m_depth(depth), m_body(*this) {
      m_fieldMaker(m_contentType);
      m_valueReceiver.m_target = &m_value;
    }

    void Start(std::uint32_t) override {
      m_index = static_cast<int>(m_walker.m_parts.size());
      m_walker.m_parts.push_back(mimetest::Part());
      m_walker.m_parts.back().depth = m_depth;
      if (m_parent >= 0) m_walker.m_parts[m_parent].children++;
      m_contentType.Reset(m_default);
    }
    DataReceiver& StartField(std::uint32_t, ConstData name) override {
      Finish();
      m_name = MakeString(name);
      m_open = true;
      if (name == ConstData("content-type")) {
        m_tee.m_first = &m_fieldMaker;
        m_tee.m_second = &m_valueReceiver;
        return m_tee;
      }
      return m_valueReceiver;
    }
    void EndField(std::uint32_t) override { Finish(); }
    LineReceiver& StartBody(std::uint32_t) override {
      Finish();
      const MIMEType type(m_contentType.m_type);
      const ConstData boundary = m_contentType.m_boundary.Written();
      const bool multipart = type.Major() == MIMEMajorType::cMultipart && !boundary.Empty();
      if (!multipart && type != MIMEType::cMessageRfc822) return m_body;
      // Splitters bound multipart nesting themselves; encapsulated messages
      // are bounded here the same way.
      if (!multipart && m_depth >= static_cast<int>(cMaximumMessageNesting)) {
        throw MessageNestingTooDeep("encapsulated messages nested too deep");
      }
      Part().container = true;
      Level& child = m_walker.LevelAt(m_depth + 1);
      child.m_parent = m_index;
      child.m_default = type == MIMEType::cMultipartDigest ? MIMEType::cMessageRfc822 : MIMEType::cTextPlain;
      m_childMaker(child);
      if (!multipart) return m_childMaker;
      return m_splitter(m_childMaker, boundary);
    }

    mimetest::Part& Part() { return m_walker.m_parts[m_index]; }

    MIMEType m_default = MIMEType::cTextPlain;
    int m_parent = -1;
    Walker& m_walker;

  private:
    void Finish() {
      if (!m_open) return;
      m_open = false;
      Part().fields.emplace_back(m_name, m_value);
    }

    int m_depth;
    Body m_body;
    int m_index = 0;
    ContentTypeReceiver m_contentType;
    StructuredFieldMaker m_fieldMaker;
    StringReceiver m_valueReceiver;
    DataTee2 m_tee;
    std::string m_name;
    std::string m_value;
    bool m_open = false;
    MessageMaker m_childMaker;
    MultipartSplitter m_splitter;
  };

  Level& LevelAt(int depth) {
    while (static_cast<int>(m_levels.size()) <= depth) {
      m_levels.push_back(std::make_unique<Level>(*this, static_cast<int>(m_levels.size())));
    }
    return *m_levels[depth];
  }

  const std::string& m_input;
  std::vector<Part> m_parts;
  std::vector<std::unique_ptr<Level>> m_levels;
};

// The Walker's reading through MessagePartMaker: multipart bodies with a
// boundary are split by a DigestSplitterFactory, message/rfc822 bodies are
// read as one message by a factory of MessageMakers; every other level is a
// leaf. The maker supplies the default part types.
class PartWalker : public MessagePartReceiver {
public:
  explicit PartWalker(const std::string& input) : m_input(input), m_body(*this) {
    m_fieldMaker(m_contentType);
    m_valueReceiver.m_target = &m_value;
  }

  std::vector<Part> Read(const std::vector<std::string>& pieces) {
    m_maker.Reset();
    m_parts.clear();
    m_open.clear();
    m_fieldOpen = false;
    MessageMaker maker(m_maker);
    LineMaker lines(maker);
    Feed(lines, pieces);
    return m_parts;
  }
  std::vector<Part> Read() { return Read({m_input}); }

  // After an exception: releases what the maker still holds.
  void Reset() { m_maker.Reset(); }
  // Containers still open in the maker, and splitters not yet released.
  std::uint32_t OpenContainers() const { return m_maker.Depth(); }
  std::uint32_t OpenSplitters() const { return m_multiparts.Open() + m_messages.Open(); }

  void Start(std::uint32_t) override {
    const int parent = m_open.empty() ? -1 : m_open.back();
    m_open.push_back(static_cast<int>(m_parts.size()));
    m_parts.push_back(mimetest::Part());
    m_parts.back().depth = static_cast<int>(m_open.size()) - 1;
    if (parent >= 0) m_parts[parent].children++;
    // A level's fields all come before its body and its parts, so one
    // content-type reader serves every level.
    m_contentType.Reset(MIMEType::cTextPlain);
    m_fieldOpen = false;
  }
  DataReceiver& StartField(std::uint32_t, ConstData name) override {
    Finish();
    m_name = MakeString(name);
    m_fieldOpen = true;
    if (name == ConstData("content-type")) {
      m_tee.SetOutputs(m_fieldMaker, m_valueReceiver);
      return m_tee;
    }
    return m_valueReceiver;
  }
  void EndField(std::uint32_t) override { Finish(); }
  bool RecurseStartBody(std::uint32_t, MIMEType& type) override {
    Finish();
    const bool multipart = type.Major() == MIMEMajorType::cMultipart && !m_contentType.m_boundary.Written().Empty();
    if (!multipart && type != MIMEType::cMessageRfc822) return false;
    Current().container = true;
    return true;
  }
  MessageSplitterFactory& SplitterFactory(MIMEType& type) override {
    if (type.Major() == MIMEMajorType::cMultipart) return m_multiparts;
    return m_messages;
  }
  LineReceiver& StartBody(std::uint32_t) override {
    Finish();
    return m_body;
  }
  void ReceiveEnd(std::uint32_t) override { m_open.pop_back(); }
  void RecurseEnd(std::uint32_t, MIMEType&) override { m_open.pop_back(); }

private:
  // The "splitter" of an encapsulated message: the body is one message.
  class MessageFactory : public MessageSplitterFactory {
  public:
    LineReceiver& CreateSplitter(MessageReceiver& parts, ContentTypeReceiver&) override {
      return *m_makers.Allocate(parts);
    }
    void Release(LineReceiver&) override { m_makers.Release(1); }
    std::uint32_t Open() const { return m_makers.Length(); }

  private:
    ExtensibleArray<MessageMaker, 6> m_makers;
  };

  class Body : public LineReceiver {
  public:
    explicit Body(PartWalker& owner) : m_owner(owner) {}
    void Receive(ConstData text) override { m_owner.Current().body.append(text.Chars(), text.Length()); }
    void ReceiveLineBreak(Range<std::uint32_t> r) override {
      m_owner.Current().body.append(m_owner.m_input, r.first, r.last - r.first);
    }

  private:
    PartWalker& m_owner;
  };

  mimetest::Part& Current() { return m_parts[m_open.back()]; }
  void Finish() {
    if (!m_fieldOpen) return;
    m_fieldOpen = false;
    Current().fields.emplace_back(m_name, m_value);
  }

  const std::string& m_input;
  std::vector<Part> m_parts;
  std::vector<int> m_open;
  Body m_body;
  ContentTypeReceiver m_contentType;
  StructuredFieldMaker m_fieldMaker;
  StringReceiver m_valueReceiver;
  DataTee2 m_tee;
  std::string m_name;
  std::string m_value;
  bool m_fieldOpen = false;
  DigestSplitterFactory m_multiparts;
  MessageFactory m_messages;
  // Last, so that it releases its splitters while the factories still stand.
  MessagePartMaker m_maker{*this};
};

}  // namespace mimetest
