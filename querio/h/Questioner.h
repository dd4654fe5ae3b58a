// The question-file format, read and answered.
//
// Questions are field lines named "Q" or "X-Relevant-When" (any case); each
// is evaluated when the next field starts or the input ends, and written back
// as "Q: " + its text, then its "A:" values (bytes outside 32..126 and "%"
// as %xx), an "E:" line when it failed (errors on), a "T:" line in
// microseconds (timing on) and an empty line. Earlier "A", "E" and "T" fields
// are dropped with their continuation lines; every other line is copied, so
// an answer file read again gives the same answers. The input may arrive in
// pieces of any size.
#pragma once

#include <cstdint>

#include "DataReceiver.h"
#include "ExpressionMessageMaker.h"
#include "FileHandle.h"
#include "FileWriter.h"
#include "GuardReceiver.h"
#include "Stopwatch.h"

class InspectorContext;
struct InspectorSettingData;

// One question's evaluation and answer lines.
class QuestionAsker : public LineReceiver {
public:
  QuestionAsker(LineReceiver& output, InspectorContext* context, bool errors, bool timing, bool evaluate);

  void Reset();
  // Times the question from now on (timing on).
  void RestartTiming();
  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t>) override {}
  void ReceiveEnd(std::uint32_t position) override;

private:
  void WriteError();
  void WriteValue(ConstData value);
  void Line(ConstData text);

  querioGuardReceiver m_guard;
  ExpressionMessageMaker m_messageMaker;
  LineReceiver& m_output;
  Stopwatch m_stopwatch;
  bool m_failed = false;
  bool m_errors;
  bool m_timing;
  bool m_evaluate;
};

// The reader's state machine over the lines of a question file.
class Questioner : public LineReceiver {
public:
  static constexpr std::uint32_t kNameCapacity = 40;

  Questioner(LineReceiver& output, InspectorContext* context, bool errors, bool timing, bool evaluate);

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;
  // The pending question's time runs from now.
  void RestartTiming() { m_asker.RestartTiming(); }

private:
  typedef void (Questioner::*Handler)(ConstData& text);

  void StartALine(ConstData& text);
  void HandleFieldName(ConstData& text);
  void EatWhiteSpace(ConstData& text);
  void PassText(ConstData& text);
  void EmptyName() { m_nameCursor = m_nameStart; }
  ConstData Name() const { return ConstData(m_nameStart, m_nameCursor); }

  Handler m_handler = &Questioner::HandleFieldName;
  char* m_nameCursor;
  char* m_nameEnd;
  char* m_nameStart;
  char m_nameStorage[kNameCapacity];
  LineReceiver* m_current;
  LineReceiver& m_output;
  bool m_passThrough = false;
  QuestionAsker m_asker;
};

// What a producer feeds: a last line without its break still ends properly.
class QuestionReceiver : public LineReceiver {
public:
  explicit QuestionReceiver(Questioner& questioner) : m_questioner(questioner) {}

  void Start(std::uint32_t position) override;
  void Receive(ConstData text) override;
  void ReceiveLineBreak(Range<std::uint32_t> lineBreak) override;
  void ReceiveEnd(std::uint32_t position) override;

private:
  Questioner& m_questioner;
  bool m_atLineStart = true;
};

// Writes the lines it receives to a file, each break replaced by its own
// line end.
class FileWriterCloser : public LineReceiver {
public:
  static constexpr const char* cr = "\r";
  static constexpr const char* lf = "\n";
  static constexpr const char* crlf = "\r\n";
  static constexpr const char* space = " ";
  static constexpr const char* nothing = "";

  FileWriterCloser(const char* lineEnd, const FileWritingPath& path) : m_lineEnd(lineEnd), m_path(path) {}

  void Start(std::uint32_t) override { m_writer.Start(m_path, 0); }
  void Receive(ConstData text) override { m_writer << text; }
  void ReceiveLineBreak(Range<std::uint32_t>) override { m_writer << ConstData(m_lineEnd); }

private:
  const char* m_lineEnd;
  const FileWritingPath& m_path;
  FileWriter m_writer;
};

// (context, title or null, action: 3 start, 1 step, done, total); true cancels.
typedef bool (*EvaluateProgress)(void* context, const char* title, int action, std::uint64_t done,
                                 std::uint64_t total);

// Evaluates the question file into the answer file (created or emptied,
// CR LF line ends). True when the whole file was evaluated, false when the
// progress callback cancelled. File errors pass on.
bool evaluateFile(const char* questionPath, const char* answerPath, bool errors, bool timing, bool evaluate,
                  EvaluateProgress progress, void* progressContext,
                  bool (*getter)(const char*, InspectorSettingData&),
                  bool (*nextGetter)(const char*, int&, InspectorSettingData&));
