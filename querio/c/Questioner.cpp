/*
 * Reads a question file piece by piece and writes its lines back with fresh answers under each
 * question. evaluateFile pushes chunks through LineMaker and QuestionReceiver into Questioner,
 * whose current handler splits a line into field name and text and picks the receiver for that
 * field: the output, the asker or one that drops it. QuestionAsker echoes a question while feeding
 * it to the guard and evaluates it in ReceiveEnd, which comes when the next field starts or the
 * input ends. Without that final call the last question would stay unanswered.
 */
#include "Questioner.h"

#include <strings.h>

#include <cstdio>

#include "FileReader.h"
#include "FileType.h"
#include "LineMaker.h"
#include "ProcessTable.h"
#include "QuestionTool.h"
#include "RawInspectorEvaluator.h"

namespace {

// The lengths are compared first because name has no closing NUL and a mere prefix must not match:
// "Q" is "q", but "quit" is not.
bool NameIs(ConstData name, const char* expected) {
  const std::size_t length = std::strlen(expected);
  return name.Length() == length && ::strncasecmp(name.Chars(), expected, length) == 0;
}

const Range<std::uint32_t> kNoBreak{0, 0};

}  // namespace

// ---- QuestionAsker ----

QuestionAsker::QuestionAsker(LineReceiver& output, InspectorContext* context, bool errors, bool timing,
                             bool evaluate)
    : m_guard(context, true), m_output(output), m_errors(errors), m_timing(timing), m_evaluate(evaluate) {}

// One asker serves all questions of a file, so a failure must not carry over to the next one.
void QuestionAsker::Reset() {
  m_failed = false;
  m_guard.Reset();
}

void QuestionAsker::RestartTiming() {
  if (!m_timing) return;
  m_stopwatch.Reset();
  m_stopwatch.Start();
}

void QuestionAsker::Start(std::uint32_t) {
  Reset();
  RestartTiming();
  try {
    m_guard.Start();
  } catch (...) {
    // Only the message is kept here; ReceiveEnd decides whether the question can run. Its
    // remaining text is still echoed by Receive.
    m_messageMaker.HandleParsingException();
  }
}

void QuestionAsker::Receive(ConstData text) {
  try {
    m_guard.Receive(text);
  } catch (...) {
    m_messageMaker.HandleParsingException();
  }
  m_output.Receive(text);
}

void QuestionAsker::Line(ConstData text) {
  if (!text.Empty()) m_output.Receive(text);
  m_output.ReceiveLineBreak(kNoBreak);
}

void QuestionAsker::WriteError() {
  m_output.Receive("E: ");
  Line(m_messageMaker.Message());
}

// For the four bytes a, %, b, line feed this writes "A: a%25b%0a": each escaped byte first flushes
// the run before it, then run moves past it. Escaping "%" itself keeps the output unambiguous.
void QuestionAsker::WriteValue(ConstData value) {
  static const char kHex[] = "0123456789abcdef";
  m_output.Receive("A: ");
  // Plain runs go out as they are; each other byte as %xx.
  std::size_t run = 0;
  for (std::size_t i = 0; i < value.Length(); ++i) {
    const u8 byte = value[i];
    if (byte >= 32 && byte <= 126 && byte != '%') continue;
    if (i > run) m_output.Receive(ConstData(value.Chars() + run, i - run));
    const char escaped[3] = {'%', kHex[byte >> 4], kHex[byte & 15]};
    m_output.Receive(ConstData(escaped, 3));
    run = i + 1;
  }
  Line(ConstData(value.Chars() + run, value.Length() - run));
}

void QuestionAsker::ReceiveEnd(std::uint32_t) {
  m_output.ReceiveLineBreak(kNoBreak);
  try {
    m_guard.ReceiveEnd();
  } catch (...) {
    m_failed = true;
    m_messageMaker.HandleParsingException();
  }
  if (!m_evaluate) return;
  // A question that fails before its first value gets no T line, and with errors off not even the
  // empty line.
  if (!m_guard.Usable()) {
    m_failed = true;
    if (m_errors) {
      WriteError();
      Line(ConstData());
    }
    return;
  }
  InspectorExpression* expression = m_guard.Handle();
  try {
    RawInspectorEvaluator::End_Text_Of_Inspector_Expression(expression);
  } catch (...) {
    m_failed = true;
    m_messageMaker.HandleParsingException();
  }
  if (!m_failed) {
    try {
      RawInspectorEvaluator::Coerce_Inspector_Expression(expression, "string", "string");
    } catch (...) {
      m_failed = true;
      m_messageMaker.HandleCoercionException();
    }
  }
  if (m_failed) {
    if (m_errors) {
      WriteError();
      Line(ConstData());
    }
    return;
  }
  try {
    // Each value is written before the next is asked for, so if the third one throws, the first
    // two A lines stand and the E line follows them.
    for (const InspectorValue* value = RawInspectorEvaluator::First_Value_Of_Inspector_Expression(expression); value;
         value = RawInspectorEvaluator::Next_Value_Of_Inspector_Expression(expression))
      WriteValue(ConstData(value->m_bytes, value->m_length));
  } catch (...) {
    m_failed = true;
    m_messageMaker.HandleEvaluationException();
    if (m_errors) WriteError();
  }
  // Also reached after an error among the values. "T: ", at most 20 characters of number and the
  // NUL make 24 bytes, so the text fits.
  if (m_timing) {
    char text[32];
    std::snprintf(text, sizeof text, "T: %lld", static_cast<long long>(m_stopwatch.ElapsedTime().Microseconds()));
    Line(text);
  }
  Line(ConstData());
}

// ---- Questioner ----

Questioner::Questioner(LineReceiver& output, InspectorContext* context, bool errors, bool timing, bool evaluate)
    : m_nameCursor(m_nameStorage),
      m_nameEnd(m_nameStorage + kNameCapacity),
      m_nameStart(m_nameStorage),
      m_current(&output),
      m_output(output),
      m_asker(output, context, errors, timing, evaluate) {}

void Questioner::Start(std::uint32_t) {
  EmptyName();
  m_passThrough = false;
  m_current = &m_output;
  m_handler = &Questioner::HandleFieldName;
}

// Each handler must either shorten text or install another handler, or this loop would not end. In
// return a handler may read text[0] without a check.
void Questioner::Receive(ConstData text) {
  while (!text.Empty()) (this->*m_handler)(text);
}

void Questioner::HandleFieldName(ConstData& text) {
  if (m_passThrough) {
    m_output.Receive(text);
    text = ConstData();
    return;
  }
  std::size_t n = 0;
  while (n < text.Length() && text[n] != ':') ++n;
  const bool colon = n < text.Length();
  // A name may come in several pieces, so the room left counts, not the whole buffer. Exactly 40
  // bytes before the colon still fit; with 41 the line is no field, and what was gathered goes out
  // unchanged.
  if (n > static_cast<std::size_t>(m_nameEnd - m_nameCursor)) {
    m_current = &m_output;
    m_output.Receive(Name());
    m_output.Receive(text);
    EmptyName();
    m_passThrough = true;
    text = ConstData();
    return;
  }
  std::memcpy(m_nameCursor, text.Chars(), n);
  m_nameCursor += n;
  if (!colon) {
    text = ConstData();
    return;
  }
  text = ConstData(text.Chars() + n + 1, text.Length() - n - 1);
  // This is a view into m_nameStorage, so it must be used up before the next name is gathered
  // there.
  const ConstData name = Name();
  if (NameIs(name, "q") || NameIs(name, "x-relevant-when")) {
    m_output.Receive("Q: ");
    m_current = &m_asker;
    m_asker.Start(0);
  } else if (NameIs(name, "a") || NameIs(name, "e") || NameIs(name, "t")) {
    // The field's continuation lines and the empty lines after it go to the same receiver, so
    // rereading an answer file does not pile up empty lines.
    m_current = &LineReceiver::ignore();
  } else {
    // EatWhiteSpace removes the blanks after the colon, so "Subject: x" comes out as "Subject:x".
    m_output.Receive(name);
    m_output.Receive(":");
    m_current = &m_output;
  }
  EmptyName();
  m_handler = &Questioner::EatWhiteSpace;
}

void Questioner::EatWhiteSpace(ConstData& text) {
  std::size_t skip = 0;
  while (skip < text.Length() && (text[skip] == ' ' || text[skip] == '\t')) ++skip;
  text = ConstData(text.Chars() + skip, text.Length() - skip);
  if (!text.Empty()) m_handler = &Questioner::PassText;
}

void Questioner::PassText(ConstData& text) {
  m_current->Receive(text);
  text = ConstData();
}

void Questioner::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  // A line that ended without a colon is still held in the name buffer and must be written before
  // its break.
  if (!m_passThrough && m_nameCursor != m_nameStart) {
    m_current = &m_output;
    m_output.Receive(Name());
    EmptyName();
  }
  m_handler = &Questioner::StartALine;
  // An empty line does not end a field: after a question the break goes to the asker, which
  // ignores it.
  m_current->ReceiveLineBreak(lineBreak);
}

// A leading blank continues the field: "Q: 1 +" followed by "   2" reaches the asker as "1 + 2".
// The text is left unconsumed for the next handler to read.
void Questioner::StartALine(ConstData& text) {
  if (text[0] == ' ' || text[0] == '\t') {
    m_current->Receive(" ");
    m_handler = &Questioner::EatWhiteSpace;
    return;
  }
  // A pending question is evaluated here, so its answers are written before the new line.
  m_current->ReceiveEnd(0);
  m_current = &m_output;
  EmptyName();
  m_passThrough = false;
  m_handler = &Questioner::HandleFieldName;
}

void Questioner::ReceiveEnd(std::uint32_t) { m_current->ReceiveEnd(0); }

// ---- QuestionReceiver ----

void QuestionReceiver::Start(std::uint32_t position) {
  m_atLineStart = true;
  m_questioner.Start(position);
}

void QuestionReceiver::Receive(ConstData text) {
  m_questioner.Receive(text);
  if (!text.Empty()) m_atLineStart = false;
}

void QuestionReceiver::ReceiveLineBreak(Range<std::uint32_t> lineBreak) {
  m_questioner.ReceiveLineBreak(lineBreak);
  m_atLineStart = true;
}

void QuestionReceiver::ReceiveEnd(std::uint32_t position) {
  // Without this break a last line lacking both colon and line end would stay in the name buffer
  // and be lost.
  if (!m_atLineStart) ReceiveLineBreak(Range<std::uint32_t>{position, position});
  m_questioner.ReceiveEnd(position);
}

// ---- evaluateFile ----

bool evaluateFile(const char* questionPath, const char* answerPath, bool errors, bool timing, bool evaluate,
                  EvaluateProgress progress, void* progressContext,
                  bool (*getter)(const char*, InspectorSettingData&),
                  bool (*nextGetter)(const char*, int&, InspectorSettingData&)) {
  EvalContext context;
  BuildEvalContext(context, getter, nextGetter);
  ProcessTable::TheProcessTable().BeginLoop(Instant::Now());

  FileReadingPath questions{FileLocation(questionPath)};
  const std::uint64_t total = questions.Length();
  // Asked before the answer file is opened, so cancelling here leaves an existing one untouched.
  if (progress && progress(progressContext, "Evaluating Question Set", 3, 0, total)) return false;

  FileWritingPath answers(FileLocation(answerPath), FileWritingPath::OpenNewFileOrAsNewFile(), AdviceFileTypes::Text());
  // The writer keeps only a reference to answers, which must therefore outlive it.
  FileWriterCloser writer(FileWriterCloser::crlf, answers);
  writer.Start(0);
  Questioner questioner(writer, &context, errors, timing, evaluate);
  QuestionReceiver receiver(questioner);
  LineMaker lines(receiver);
  lines.Start();

  char buffer[1024];
  std::uint64_t done = 0;
  for (FileReadingLoop loop(Data(buffer, sizeof buffer), questions, 0); loop.Unfinished(); ++loop) {
    lines.Receive(loop.Chunk());
    done += sizeof buffer;
    // Cancelling skips lines.ReceiveEnd, so a question still waiting for its end is not evaluated.
    if (progress && progress(progressContext, nullptr, 1, done, total)) return false;
  }
  lines.ReceiveEnd();
  return true;
}
