#include "Qid.h"

#include <algorithm>
#include <cstring>

#include "RawInspectorEvaluator.h"

using Engine = RawInspectorEvaluator;

namespace {

constexpr Range<std::uint32_t> kNoBreak{0, 0};

bool NeedsEscape(unsigned char c) { return c < 32 || c > 126 || c == '%'; }

}  // namespace

QidAsker::QidAsker(LineReceiver& output, InspectorContext* context, unsigned long maxValueLength, bool showType)
    : m_expression(context, false),
      m_output(output),
      m_maxValueLength(static_cast<std::uint32_t>(std::min<unsigned long>(maxValueLength, UINT32_MAX))),
      m_showType(showType) {}

void QidAsker::Reset() {
  m_failed = false;
  m_interrupted = false;
  m_expression.Reset();
}

void QidAsker::SetId(ConstData id) {
  m_idLength = std::min<std::uint32_t>(id.Length(), kIdCapacity);
  std::memcpy(m_id, id.Chars(), m_idLength);
}

void QidAsker::Start(std::uint32_t) {
  Reset();
  m_asked = true;
  try {
    m_expression.Start();
  } catch (...) {
    m_maker.HandleParsingException();
  }
}

void QidAsker::Receive(ConstData text) {
  if (!m_asked) return;
  try {
    m_expression.Receive(text);
  } catch (...) {
    m_maker.HandleParsingException();
  }
}

void QidAsker::WriteLine(const char* marks, ConstData text) {
  m_output.Receive(ConstData(m_id, m_idLength));
  m_output.Receive(ConstData(marks, std::strlen(marks)));
  m_output.Receive(ConstData(": ", 2));
  if (text.Length()) m_output.Receive(text);
  m_output.ReceiveLineBreak(kNoBreak);
}

void QidAsker::WriteError(bool plural) { WriteLine(plural ? "me" : "e", m_maker.Message()); }

void QidAsker::WriteValue(bool plural, ConstData value) {
  m_output.Receive(ConstData(m_id, m_idLength));
  if (plural) m_output.Receive(ConstData("m", 1));
  m_output.Receive(ConstData(": ", 2));
  const char* bytes = value.Chars();
  std::uint32_t run = 0;
  for (std::uint32_t i = 0; i < value.Length(); ++i) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (!NeedsEscape(c)) continue;
    if (i > run) m_output.Receive(ConstData(bytes + run, i - run));
    static const char kHex[] = "0123456789abcdef";
    const char escaped[3] = {'%', kHex[c >> 4], kHex[c & 15]};
    m_output.Receive(ConstData(escaped, 3));
    run = i + 1;
  }
  if (value.Length() > run) m_output.Receive(ConstData(bytes + run, value.Length() - run));
  m_output.ReceiveLineBreak(kNoBreak);
}

void QidAsker::ReceiveEnd(std::uint32_t) {
  if (!m_asked) return;
  m_asked = false;
  InspectorExpression* handle = m_expression.Handle();

  try {
    m_expression.ReceiveEnd();
  } catch (...) {
    m_maker.HandleParsingException();
  }
  if (!m_expression.Usable()) {
    m_failed = true;
    WriteError(false);
    return;
  }

  bool plural = false;
  try {
    m_expression.CloseExpression();
    plural = Engine::Is_Inspector_Expression_Plural(handle);
  } catch (...) {
    m_failed = true;
    m_maker.HandleParsingException();
  }
  if (!m_failed) {
    try {
      Engine::Coerce_Inspector_Expression(handle, "string", "string");
    } catch (...) {
      m_failed = true;
      m_maker.HandleCoercionException();
    }
  }

  if (plural) WriteLine("m", ConstData());

  if (m_failed) {
    WriteError(plural);
    return;
  }

  if (m_showType) {
    ConstData typeName;
    try {
      Engine::Precoercion_Type_Name_Of_Inspector_Expression(handle, &typeName);
    } catch (...) {
      typeName = ConstData();
    }
    WriteLine("i", typeName);
  }
  try {
    bool any = false;
    for (const InspectorValue* value = Engine::First_Value_Of_Inspector_Expression(handle); value;
         value = Engine::Next_Value_Of_Inspector_Expression(handle)) {
      any = true;
      if (value->m_length > m_maxValueLength) {
        WriteLine(plural ? "me" : "e", ConstData("...", 3));
      } else {
        WriteValue(plural, ConstData(value->m_bytes, value->m_length));
      }
    }
    if (!any && !plural) WriteLine("e", ConstData("None.", 5));
  } catch (...) {
    m_failed = true;
    m_maker.HandleEvaluationException();
    m_interrupted = m_maker.Interrupted();
    WriteError(plural);
  }
}

Qider::Qider(LineReceiver& output, InspectorContext* context, unsigned long maxValueLength)
    : m_whiteSpace(Ascii::LinearWhiteSpace()), m_output(output), m_asker(output, context, maxValueLength, false) {}

void Qider::Start(std::uint32_t) {
  m_state = State::kStartOfLine;
  m_target = nullptr;
  m_idLength = 0;
}

void Qider::EndTarget() {
  if (m_target) m_target->ReceiveEnd(0);
  m_target = nullptr;
}

void Qider::FlushName() {
  m_output.Receive(ConstData(m_id, m_idLength));
  m_output.ReceiveLineBreak(kNoBreak);
}

void Qider::Receive(ConstData text) {
  const char* bytes = text.Chars();
  const std::uint32_t length = text.Length();
  std::uint32_t i = 0;
  while (i < length) {
    const char c = bytes[i];
    switch (m_state) {
      case State::kStartOfLine:
        EndTarget();
        m_idLength = 0;
        m_state = (c == 'q' || c == 'Q') ? State::kFieldName : State::kIgnore;
        ++i;
        break;
      case State::kFieldName:
        if (c == ':') {
          m_asker.SetId(ConstData(m_id, m_idLength));
          m_asker.Start(0);
          m_target = &m_asker;
          m_state = State::kWhiteSpace;
        } else if (m_idLength == QidAsker::kIdCapacity) {
          m_nameTooLong = true;
          m_state = State::kIgnore;
        } else {
          m_id[m_idLength++] = c;
        }
        ++i;
        break;
      case State::kWhiteSpace:
        if (m_whiteSpace.Contains(static_cast<unsigned char>(c))) {
          ++i;
        } else {
          m_state = State::kText;
        }
        break;
      case State::kText:
        m_target->Receive(ConstData(bytes + i, length - i));
        i = length;
        break;
      case State::kIgnore:
        i = length;
        break;
    }
  }
}

void Qider::ReceiveLineBreak(Range<std::uint32_t>) {
  if (m_state == State::kStartOfLine) EndTarget();
  if (m_state == State::kFieldName) FlushName();
  m_state = State::kStartOfLine;
}

void Qider::ReceiveEnd(std::uint32_t position) {
  if (m_state == State::kFieldName) FlushName();
  EndTarget();
  m_state = State::kStartOfLine;
  m_output.ReceiveEnd(position);
}

QidReceiver::QidReceiver(LineReceiver& output, InspectorContext* context, unsigned long maxValueLength)
    : m_qider(output, context, maxValueLength), m_target(&m_qider) {}

void QidReceiver::Start(std::uint32_t position) {
  m_target = &m_qider;
  m_lineEmpty = true;
  m_target->Start(position);
}

void QidReceiver::Receive(ConstData text) {
  m_target->Receive(text);
  m_lineEmpty = false;
}

void QidReceiver::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  m_target->ReceiveLineBreak(lineBreak);
  if (m_lineEmpty) m_target = &m_qider;
  m_lineEmpty = true;
}

void QidReceiver::ReceiveEnd(std::uint32_t position) {
  if (!m_lineEmpty) m_target->ReceiveLineBreak(kNoBreak);
  m_target->ReceiveEnd(position);
}
