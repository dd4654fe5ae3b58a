// The lexer, the lexemes and the shift-reduce parser, exercised through a small
// test language:
//   1. num : num      -> pair   (Pair)
//   2. num            -> group
//   3. pair           -> sentence
//   4. ( group )      -> group  (Wrap)
//   5. group          -> sentence
//   6. a b            -> sentence (AB)
//   7. a              -> sentence (A)
#include "CharacterLexeme.h"
#include "FloatingPointNumeralLexeme.h"
#include "Grammar.h"
#include "Lexer.h"
#include "Parser.h"
#include "WordLexeme.h"

#include "CaseFilters.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TestLanguage {
  // A reserved word is logged by its numeric value, so the order counts: a appears as 2 and b as 3
  // in the expected logs. stop is the result of the productions that complete a sentence, and no
  // production begins with it.
  enum PartOfSpeech { num, colon, a, b, lp, rp, pair, group, stop };
};

// Productions hold pointers to these member functions, so the words in m_trace stand in the order
// in which the parser ran the actions. A production with a null action leaves no word.
class TraceSemantics {
public:
  virtual ~TraceSemantics() = default;
  // No production calls this. Whoever feeds the parser calls it between Append and Shift of a
  // numeral, so that the number stands in the trace before an action that Shift sets off.
  void Push(double value) { m_trace += "n" + std::to_string(static_cast<long>(value)) + " "; }
  virtual void Pair() { m_trace += "Pair "; }
  virtual void Wrap() { m_trace += "Wrap "; }
  virtual void AB() { m_trace += "AB "; }
  virtual void A() { m_trace += "A "; }
  std::string m_trace;
};

using L = TestLanguage;
using TestGrammar = Grammar<L, TraceSemantics>;
using TestProduction = Production<L, TraceSemantics>;
using TestState = GrammaticState<L, TraceSemantics>;

// Members are initialized in order of declaration, so productions come before the states that
// refer to them, and each chain of states is written from its last state back to its first. The
// digit in a state's name is the number of parts already read: pair1 has read num and expects a
// colon, pair2 expects the second num, and pair3 is at the end of the right side.
struct TestGrammarTables {
  TestProduction pairP{&TraceSemantics::Pair, 3, L::pair};
  TestProduction numP{nullptr, 1, L::group};
  TestProduction pairSentence{nullptr, 1, L::stop};
  TestProduction wrapP{&TraceSemantics::Wrap, 3, L::group};
  TestProduction groupSentence{nullptr, 1, L::stop};
  TestProduction abP{&TraceSemantics::AB, 2, L::stop};
  TestProduction aP{&TraceSemantics::A, 1, L::stop};

  TestState pair3{pairP};
  TestState pair2{pairP, L::num, pair3};
  TestState pair1{pairP, L::colon, pair2};
  TestState num1{numP};
  TestState pairSentence1{pairSentence};
  TestState wrap3{wrapP};
  TestState wrap2{wrapP, L::rp, wrap3};
  TestState wrap1{wrapP, L::group, wrap2};
  TestState groupSentence1{groupSentence};
  TestState ab2{abP};
  TestState ab1{abP, L::b, ab2};
  TestState a1{aP};

  TestGrammar grammar;

  TestGrammarTables() {
    // Of two productions that begin alike, the longer is attached first; the other way round
    // AttachProduction throws. The same holds for ab1 and a1 below.
    grammar.AttachProduction(L::num, pair1);
    grammar.AttachProduction(L::num, num1);
    grammar.AttachProduction(L::pair, pairSentence1);
    grammar.AttachProduction(L::lp, wrap1);
    grammar.AttachProduction(L::group, groupSentence1);
    grammar.AttachProduction(L::a, ab1);
    grammar.AttachProduction(L::a, a1);
  }
};

// The tables are built at the first call and then shared by the tests. Being static, the
// productions and states last as long as the grammar made from them.
const TestGrammar& TheTestGrammar() {
  static TestGrammarTables tables;
  return tables.grammar;
}

// Driving the parser token by token --------------------------------------

struct Token {
  L::PartOfSpeech part;
  double value;  // pushed for numerals
};

// The call that threw, or "" when the sentence was accepted.
struct Outcome {
  std::string failedIn;
  std::size_t token = 0;  // the token whose Append or Shift threw
  std::string trace;
};

// Feeds one sentence to a new parser: Append, Push for a numeral, Shift, and a Flush at the end.
// It stops at the first ParsingFailure and returns the trace up to there.
Outcome Drive(const std::vector<Token>& tokens) {
  TraceSemantics semantics;
  Parser<L, TraceSemantics> parser(TheTestGrammar(), semantics);
  parser.Reset();
  Outcome outcome;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    // Set before Append, so both handlers below report the token at hand. After a failure in Flush
    // it stays at the last token, or at 0 for an empty sentence.
    outcome.token = i;
    try {
      parser.Append(tokens[i].part);
    } catch (const ParsingFailure&) {
      outcome.failedIn = "Append";
      outcome.trace = semantics.m_trace;
      return outcome;
    }
    // A numeral refused by Append is never pushed: for 1 : 2 3 the trace ends at "n1 n2 Pair " and
    // has no n3.
    if (tokens[i].part == L::num) semantics.Push(tokens[i].value);
    try {
      parser.Shift();
    } catch (const ParsingFailure&) {
      outcome.failedIn = "Shift";
      outcome.trace = semantics.m_trace;
      return outcome;
    }
  }
  try {
    parser.Flush();
  } catch (const ParsingFailure&) {
    outcome.failedIn = "Flush";
  }
  // Flush leaves the parser flushed even if it threw, but accepted only if it did not. Sentences
  // refused by Append or Shift have already returned above.
  EXPECT_TRUE(parser.Flushed());
  EXPECT_EQ(parser.Accepted(), outcome.failedIn.empty());
  outcome.trace = semantics.m_trace;
  return outcome;
}

TEST(Parser, ShiftReduceTable) {
  struct Case {
    std::vector<Token> tokens;
    std::string failedIn;  // "" for accepted
    std::size_t token;
    std::string trace;  // the actions that ran, in order
  };
  const Token n1{L::num, 1}, n2{L::num, 2}, n3{L::num, 3}, c{L::colon, 0}, A{L::a, 0}, B{L::b, 0},
      open{L::lp, 0}, close{L::rp, 0};
  // For ( ( 1 ) ) the 1 becomes a group without a word in the trace, as that production has no
  // action, and then each ")" completes one Wrap, which gives "n1 Wrap Wrap ".
  const Case cases[] = {
      {{n1, c, n2}, "", 0, "n1 n2 Pair "},
      {{n1}, "", 0, "n1 "},                    // [num] is taken in Flush, behind [num : num]
      {{open, open, n1, close, close}, "", 0, "n1 Wrap Wrap "},
      {{A, B}, "", 0, "AB "},                  // the longer production first
      {{A}, "", 0, "A "},                      // the shorter one in Flush
      {{}, "Flush", 0, ""},                    // nothing accepted
      {{n1, c}, "Flush", 0, "n1 "},            // ends inside a production
      {{open, n1}, "Flush", 0, "n1 "},
      {{n1, c, n2, n3}, "Append", 3, "n1 n2 Pair "},  // a token after a complete sentence
      {{A, B, A}, "Append", 2, "AB "},
      {{n1, close}, "Append", 1, "n1 "},
      {{close}, "Append", 0, ""},              // nothing begins with ")"
      {{c}, "Append", 0, ""},
      {{B}, "Append", 0, ""},
      {{n1, open}, "Append", 1, "n1 "},        // "(" cannot follow a complete group
      {{open, close}, "Append", 1, ""},        // ")" where a group is expected
      {{n1, n2}, "Append", 1, "n1 "},         // a complete group, then more
      // A pair nested inside an open group completes a sentence while the
      // group is still open.
      {{open, n1, c, n2}, "Shift", 3, "n1 n2 Pair "},
  };
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    const Case& k = cases[i];
    Outcome outcome = Drive(k.tokens);
    EXPECT_EQ(outcome.failedIn, k.failedIn) << "case " << i;
    // Rows that are accepted or fail in Flush carry a token of 0 that is not compared.
    if (!k.failedIn.empty() && k.failedIn != "Flush") {
      EXPECT_EQ(outcome.token, k.token) << "case " << i;
    }
    EXPECT_EQ(outcome.trace, k.trace) << "case " << i;
  }
}

// All 1000 groups are still open when 7 arrives, so the parser must keep 1000 unfinished
// productions at once. Each ")" then closes the innermost one.
TEST(Parser, NestingDeeperThanTheInlineStackGrows) {
  std::vector<Token> tokens;
  const int depth = 1000;
  for (int i = 0; i < depth; ++i) tokens.push_back({L::lp, 0});
  tokens.push_back({L::num, 7});
  for (int i = 0; i < depth; ++i) tokens.push_back({L::rp, 0});
  Outcome outcome = Drive(tokens);
  EXPECT_EQ(outcome.failedIn, "");
  std::string expected = "n7 ";
  for (int i = 0; i < depth; ++i) expected += "Wrap ";
  EXPECT_EQ(outcome.trace, expected);
}

TEST(Parser, RefusesTokensAfterAcceptanceUntilReset) {
  TraceSemantics semantics;
  Parser<L, TraceSemantics> parser(TheTestGrammar(), semantics);
  parser.Append(L::a);
  parser.Shift();
  parser.Append(L::b);
  parser.Shift();
  // [a b] has no longer rival, so the Shift of b completes the sentence without a Flush. A lone a
  // has to wait for Flush, since a b could still follow.
  EXPECT_TRUE(parser.Accepted());
  EXPECT_THROW(parser.Append(L::a), ParsingFailure);
  parser.Reset();
  EXPECT_FALSE(parser.Accepted());
  parser.Append(L::a);
  parser.Shift();
  parser.Flush();
  parser.Flush();  // a second Flush after acceptance changes nothing
  EXPECT_TRUE(parser.Accepted());
  // Resetting the parser does not touch the semantics, so the trace runs over both sentences.
  EXPECT_EQ(semantics.m_trace, "AB A ");
}

TEST(Parser, ShiftWithoutAppendFails) {
  TraceSemantics semantics;
  Parser<L, TraceSemantics> parser(TheTestGrammar(), semantics);
  EXPECT_THROW(parser.Shift(), ParsingFailure);
}

TEST(Parser, ParsingFailureIsNamedAfterItself) {
  ParsingFailure failure;
  const DebuggableException& base = failure;
  EXPECT_STREQ(base.what(), "ParsingFailure");
}

// Entry gives the state reached after a first token. After num, two states are chained: [num :
// num], which expects a colon, and [num], which is at its end. AlternateExpecting gives the state
// itself if it expects the part; otherwise it goes along the chain and may end at a final state,
// as it does for ")".
TEST(Grammar, PrefixesShareStatesAndAlternatesKeepTheirOrder) {
  const TestGrammar& grammar = TheTestGrammar();
  const TestState* afterNum = grammar.Entry(L::num);
  ASSERT_NE(afterNum, nullptr);
  EXPECT_TRUE(afterNum->Expects(L::colon));
  EXPECT_EQ(afterNum->AlternateExpecting(L::colon), afterNum);
  const TestState* shorter = afterNum->AlternateExpecting(L::rp);  // the first final state
  ASSERT_NE(shorter, nullptr);
  EXPECT_TRUE(shorter->Final());
  EXPECT_EQ(shorter->m_production->result, L::group);
  EXPECT_EQ(grammar.Entry(L::b), nullptr);
  EXPECT_EQ(grammar.Entry(L::stop), nullptr);
}

// Grammars that break the attach rules are refused.
TEST(Grammar, RefusesProductionsThatCouldNeverBeReached) {
  // longer, same and other share the right side [a b], while shorter has [a]. Each has its own
  // production and states, so a refusal depends on the parts and their order, not on an object
  // being attached twice.
  TestProduction longer{nullptr, 2, L::stop};
  TestProduction shorter{nullptr, 1, L::stop};
  TestProduction same{nullptr, 2, L::stop};
  TestProduction other{nullptr, 2, L::stop};
  TestState longer2{longer};
  TestState longer1{longer, L::b, longer2};
  TestState shorter1{shorter};
  TestState same2{same};
  TestState same1{same, L::b, same2};
  TestState other2{other};
  TestState other1{other, L::b, other2};

  {  // the same right side twice
    TestGrammar grammar;
    grammar.AttachProduction(L::a, longer1);
    EXPECT_THROW(grammar.AttachProduction(L::a, same1), ExceptionPL);
  }
  {  // a shorter production before a longer one that starts with it
    TestGrammar grammar;
    grammar.AttachProduction(L::a, shorter1);
    EXPECT_THROW(grammar.AttachProduction(L::a, other1), ExceptionPL);
  }
}

TEST(Grammar, RefusesAnAlternateBehindOneThatExpectsTheSame) {
  // [a b], [a : num], [a : :]: the third parts from the first after a, and
  // the chain there already holds [a : num]'s state expecting ":", which
  // would always be chosen first.
  TestProduction p1{nullptr, 2, L::stop};
  TestProduction p2{nullptr, 3, L::stop};
  TestProduction p3{nullptr, 3, L::stop};
  TestState p1s2{p1};
  TestState p1s1{p1, L::b, p1s2};  // a b
  TestState p2s3{p2};
  TestState p2s2{p2, L::num, p2s3};
  TestState p2s1{p2, L::colon, p2s2};  // a : num
  TestState p3s3{p3};
  TestState p3s2{p3, L::colon, p3s3};
  TestState p3s1{p3, L::colon, p3s2};  // a : :
  TestGrammar grammar;
  grammar.AttachProduction(L::a, p1s1);
  grammar.AttachProduction(L::a, p2s1);
  // [a b] and [a : num] can stand side by side, since after a they expect different parts; only
  // the third attachment may throw.
  EXPECT_THROW(grammar.AttachProduction(L::a, p3s1), ExceptionPL);
}

// The lexemes ---------------------------------------------------------------

// Records every token as text.
class RecordingAcceptor : public ReservedWordAcceptor<L::PartOfSpeech>,
                          public WordLexemeAcceptor,
                          public FloatingPointNumeralLexemeAcceptor,
                          public CharacterLexemeAcceptor,
                          public EndLexemeAcceptor {
public:
  void AcceptReservedWord(L::PartOfSpeech p) override { m_log.push_back("reserved " + std::to_string(p)); }
  void AcceptOrdinaryWord(ConstData word) override { m_log.push_back("ordinary " + MakeString(word)); }
  void AcceptWord(ConstData word) override {
    m_log.push_back("word " + MakeString(word));
    // The address shows whether the word lay in the received text or in the lexer's buffer. It is
    // for comparing only, as a later word may overwrite the buffer.
    m_wordStarts.push_back(word.m_start);
  }
  void AcceptWordOverflow() override { m_log.push_back("overflow"); }
  // Numerals go to a list of their own and leave no mark in m_log.
  void AcceptNumeral(double value) override { m_numerals.push_back(value); }
  void AcceptCharacter(unsigned char c) override { m_log.push_back(std::string("char ") + static_cast<char>(c)); }
  // The log is not cleared here, so one "reset" at its front shows that Reset was called once,
  // before the first token.
  void Reset() override { m_log.push_back("reset"); }
  void AcceptEnd() override { m_log.push_back("end"); }

  std::vector<std::string> m_log;
  std::vector<const u8*> m_wordStarts;
  std::vector<double> m_numerals;
};

// Letters are words, digits and "." numerals, blanks ignored, the rest
// characters; words may go through a filter or a token table.
class TestLexer : public Lexer {
public:
  enum WordKind { plainWords, loweredWords, reservedWords };

  // The three word lexemes share m_storage. That works because m_kind does not change after
  // construction, so a given lexer chooses just one of them.
  TestLexer(RecordingAcceptor& acceptor, WordKind kind)
      : Lexer(acceptor),
        m_plain(Ascii::Alphabetic(), Data(m_storage, sizeof m_storage), acceptor),
        m_lowered(Ascii::Alphabetic(), Data(m_storage, sizeof m_storage), Ascii::lowerCase(), acceptor),
        m_reserved(Ascii::Alphabetic(), Data(m_storage, sizeof m_storage), Ascii::lowerCase(), Words(), acceptor),
        m_numeral(acceptor),
        m_blanks(Ascii::LinearWhiteSpace()),
        m_character(acceptor),
        m_kind(kind) {}

  // The lexeme returned has to accept c, or the lexer throws, as
  // ALexemeThatConsumesNothingIsRefused shows. m_character comes last because it takes the bytes
  // that the others leave. A "." starts a numeral, so ".5" is one numeral and not a character
  // followed by 5.
  Lexeme& ChooseLexeme(unsigned char c) override {
    if (Ascii::LinearWhiteSpace().Contains(c)) return m_blanks;
    if (Ascii::Alphabetic().Contains(c)) {
      if (m_kind == plainWords) return m_plain;
      if (m_kind == loweredWords) return m_lowered;
      return m_reserved;
    }
    if ((c >= '0' && c <= '9') || c == '.') return m_numeral;
    return m_character;
  }

  static const TokenTable<L::PartOfSpeech>& Words() {
    // The row with a null word ends the table. Words are looked up after the lowercase filter, so
    // the rows are in lower case and "A" finds a.
    static const TokenTableAssociation<L::PartOfSpeech> rows[] = {{"a", L::a}, {"b", L::b}, {nullptr, L::stop}};
    static const TokenTable<L::PartOfSpeech> table(rows);
    return table;
  }

  u8 m_storage[5];  // words of up to four letters

private:
  WordLexeme m_plain;
  WordLexeme m_lowered;
  ReservedWordLexeme<L::PartOfSpeech> m_reserved;
  FloatingPointNumeralLexeme m_numeral;
  IgnoredTextLexeme m_blanks;
  CharacterLexeme m_character;
  WordKind m_kind;
};

// Gives the pieces to the lexer as one text and returns what the acceptor heard.
std::vector<std::string> Lex(TestLexer& lexer, const RecordingAcceptor& acceptor,
                             const std::vector<std::string>& pieces) {
  // The lexer needs this order: Start, the pieces, ReceiveEnd. ReceiveEnd also finishes a lexeme
  // still open after the last piece, such as "abc" with nothing behind it.
  lexer.Start();
  for (const std::string& piece : pieces) lexer.Receive(ConstData(piece));
  lexer.ReceiveEnd();
  return acceptor.m_log;
}

TEST(WordLexeme, WholeWordInOnePieceIsDeliveredInPlace) {
  RecordingAcceptor acceptor;
  TestLexer lexer(acceptor, TestLexer::plainWords);
  std::string text = "abc:";
  lexer.Start();
  lexer.Receive(ConstData(text));
  lexer.ReceiveEnd();
  EXPECT_EQ(acceptor.m_log, (std::vector<std::string>{"reset", "word abc", "char :", "end"}));
  ASSERT_EQ(acceptor.m_wordStarts.size(), 1u);
  // The equal address proves that a word which begins and ends in one piece, here closed by ":",
  // reached the acceptor without being copied. text has to stay alive until this check.
  EXPECT_EQ(acceptor.m_wordStarts[0], reinterpret_cast<const u8*>(text.data()));
}

TEST(WordLexeme, SplitWordIsDeliveredOnceThroughTheBuffer) {
  struct Case {
    std::vector<std::string> pieces;
    TestLexer::WordKind kind;
    std::vector<std::string> log;
  };
  // A word goes through the buffer when its piece stops before its end is known, as with "ab"
  // "cd:" or "abc" at the end of the text, or when a filter has to change its letters. Overflow is
  // reported once and the rest of the word is swallowed. It also takes the place of the table
  // lookup, so "ab" "cde" is neither reserved nor ordinary.
  const Case cases[] = {
      {{"ab", "cd:"}, TestLexer::plainWords, {"reset", "word abcd", "char :", "end"}},
      {{"a", "b", "c", ":"}, TestLexer::plainWords, {"reset", "word abc", "char :", "end"}},
      {{"abc"}, TestLexer::plainWords, {"reset", "word abc", "end"}},  // ends with the text
      {{"AbC:"}, TestLexer::loweredWords, {"reset", "word abc", "char :", "end"}},
      {{"Ab", "Cd"}, TestLexer::loweredWords, {"reset", "word abcd", "end"}},
      // storage of 5 bytes: four letters fit, five overflow
      {{"ABCD:"}, TestLexer::loweredWords, {"reset", "word abcd", "char :", "end"}},
      {{"ABCDE:"}, TestLexer::loweredWords, {"reset", "overflow", "char :", "end"}},
      {{"abcdefgh"}, TestLexer::plainWords, {"reset", "overflow", "end"}},
      {{"abc", "defgh", ":"}, TestLexer::plainWords, {"reset", "overflow", "char :", "end"}},
      {{"A b:x"}, TestLexer::reservedWords, {"reset", "reserved 2", "reserved 3", "char :", "ordinary x", "end"}},
      {{"ab", "cde"}, TestLexer::reservedWords, {"reset", "overflow", "end"}},
  };
  for (std::size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    RecordingAcceptor acceptor;
    TestLexer lexer(acceptor, cases[i].kind);
    EXPECT_EQ(Lex(lexer, acceptor, cases[i].pieces), cases[i].log) << "case " << i;
    // Only AcceptWord records starts, so there is nothing to check here in the overflow and
    // reserved-word rows.
    for (const u8* start : acceptor.m_wordStarts) {
      EXPECT_EQ(start, lexer.m_storage) << "case " << i << ": a split or filtered word comes from the buffer";
    }
  }
}

TEST(FloatingPointNumeralLexeme, Numerals) {
  struct Case {
    std::vector<std::string> pieces;
    std::vector<double> numerals;
  };
  // A numeral takes at most one ".": in "1.2.3" the second one ends 1.2 and starts .3. Digits may
  // be missing on either side of it, and "." alone counts as 0. A piece boundary does not end a
  // numeral, so "1." and "25:" give 1.25.
  const Case cases[] = {
      {{"12"}, {12}},
      {{"1.5"}, {1.5}},
      {{"1."}, {1}},
      {{".5"}, {0.5}},
      {{"."}, {0}},
      {{"1.2.3"}, {1.2, 0.3}},
      {{"12 3"}, {12, 3}},
      {{"1", "2", ".", "5"}, {12.5}},
      {{"1.", "25:"}, {1.25}},
      {{"007"}, {7}},
      {{"3", ":4"}, {3, 4}},
  };
  for (const Case& c : cases) {
    RecordingAcceptor acceptor;
    TestLexer lexer(acceptor, TestLexer::plainWords);
    Lex(lexer, acceptor, c.pieces);
    ASSERT_EQ(acceptor.m_numerals.size(), c.numerals.size()) << c.pieces[0];
    for (std::size_t i = 0; i < c.numerals.size(); ++i) {
      EXPECT_DOUBLE_EQ(acceptor.m_numerals[i], c.numerals[i]) << c.pieces[0];  // 0.1 x 3 is not 0.3 exactly
    }
  }
}

TEST(CharacterLexeme, EachByteIsOneLexemeAcrossPieces) {
  RecordingAcceptor acceptor;
  TestLexer lexer(acceptor, TestLexer::plainWords);
  // Neighbouring characters do not merge, whether they share a piece or not, and the empty piece
  // adds nothing.
  Lex(lexer, acceptor, {":", ":", "", ",;"});
  EXPECT_EQ(acceptor.m_log, (std::vector<std::string>{"reset", "char :", "char :", "char ,", "char ;", "end"}));
}

TEST(IgnoredTextLexeme, RunsOfBlanksAcrossPiecesAreSkipped) {
  RecordingAcceptor acceptor;
  TestLexer lexer(acceptor, TestLexer::plainWords);
  // Only the blank that opens the second piece shows that the word a is over. The run of blanks
  // before b spans two pieces.
  Lex(lexer, acceptor, {"  a", "  ", " \t", "b  "});
  EXPECT_EQ(acceptor.m_log, (std::vector<std::string>{"reset", "word a", "word b", "end"}));
}

TEST(Lexer, EmptyTextGivesOnlyTheEnd) {
  RecordingAcceptor acceptor;
  TestLexer lexer(acceptor, TestLexer::plainWords);
  Lex(lexer, acceptor, {"", ""});
  EXPECT_EQ(acceptor.m_log, (std::vector<std::string>{"reset", "end"}));
}

// A language whose choice consumes nothing must not hang the lexer.
TEST(Lexer, ALexemeThatConsumesNothingIsRefused) {
  class StuckLexer : public Lexer {
  public:
    explicit StuckLexer(EndLexemeAcceptor& acceptor) : Lexer(acceptor), m_digits(Ascii::Numeric()) {}
    Lexeme& ChooseLexeme(unsigned char) override { return m_digits; }  // wrong for letters

  private:
    IgnoredTextLexeme m_digits;
  };
  RecordingAcceptor acceptor;
  StuckLexer lexer(acceptor);
  lexer.Start();
  // m_digits can skip these two bytes. Of "x" it takes none, and asking ChooseLexeme again would
  // give the same answer forever, so the lexer has to throw.
  lexer.Receive(ConstData("12"));
  EXPECT_THROW(lexer.Receive(ConstData("x")), ExceptionPL);
}

// The whole chain: lexer, reserved words, numerals, characters and parser.
class TestParser : public RecordingAcceptor, public TraceSemantics {
public:
  // The object passes itself as the TraceSemantics base. Bases are constructed before m_parser, so
  // the reference is to a finished base.
  TestParser() : m_parser(TheTestGrammar(), *this) {}

  void Reset() override {
    m_parser.Reset();
    m_trace.clear();
  }
  void AcceptReservedWord(L::PartOfSpeech p) override {
    m_parser.Append(p);
    m_parser.Shift();
  }
  // Words other than a and b arrive here and belong to no production. The exception passes through
  // the lexer to the caller of Receive or ReceiveEnd.
  void AcceptOrdinaryWord(ConstData) override { throw ParsingFailure(); }
  void AcceptWordOverflow() override { throw ParsingFailure(); }
  void AcceptNumeral(double value) override {
    m_parser.Append(L::num);
    // In "12:5" the 5 has to be in the trace before the Shift that runs Pair.
    Push(value);
    m_parser.Shift();
  }
  void AcceptCharacter(unsigned char c) override {
    switch (c) {
      case ':': m_parser.Append(L::colon); break;
      case '(': m_parser.Append(L::lp); break;
      case ')': m_parser.Append(L::rp); break;
      default: throw ParsingFailure();
    }
    m_parser.Shift();
  }
  void AcceptEnd() override { m_parser.Flush(); }

private:
  Parser<L, TraceSemantics> m_parser;
};

TEST(Parser, TextsThroughTheLexer) {
  struct Case {
    const char* text;
    const char* trace;  // null: ParsingFailure
  };
  // The null rows fail at different places: "12:" and "" in AcceptEnd, "a c" at the ordinary word
  // c, "abcde" at the overflow, "1;2" at the default of AcceptCharacter, and "1:2 3" in Append,
  // because 1:2 is already a complete sentence.
  const Case cases[] = {
      {"12:5", "n12 n5 Pair "},
      {" ( ( 3 ) ) ", "n3 Wrap Wrap "},
      {"A  B", "AB "},
      {"a", "A "},
      {"12:", nullptr},
      {"", nullptr},
      {"a c", nullptr},
      {"abcde", nullptr},
      {"1;2", nullptr},
      {"1:2 3", nullptr},
  };
  for (const Case& c : cases) {
    TestParser parser;
    TestLexer lexer(parser, TestLexer::reservedWords);
    // A failure may come from Receive or from ReceiveEnd, so the whole run is put under
    // EXPECT_THROW.
    auto run = [&] {
      lexer.Start();
      lexer.Receive(ConstData(c.text));
      lexer.ReceiveEnd();
    };
    if (c.trace) {
      run();
      EXPECT_EQ(parser.m_trace, c.trace) << c.text;
    } else {
      EXPECT_THROW(run(), ParsingFailure) << c.text;
    }
  }
}

}  // namespace
