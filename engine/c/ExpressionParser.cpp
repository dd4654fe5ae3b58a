/*
 * Turns expression text into a tree of typed nodes that is evaluated later against an
 * EvaluationScope. Lex cuts the whole text into tokens; the Parser then descends from Or through
 * And, Not, Relation, Sum and Cast to Primary, loosest binding first. It checks type and plurality
 * while building, so operator nodes read the matching field of a Value without testing its type.
 * Evaluation appends results to a vector, and operators fetch their operands through EvaluateOne.
 * A table of error names serves the raise phrase, which acts at parsing, at evaluation or, through
 * a flag in the result, at coercion.
 */
#include "ExpressionParser.h"

#include <limits>
#include <new>

#include "EngineWords.h"
#include "InspectorErrors.h"

namespace engine {

namespace {

// ---- lexing ----

enum class TokenKind { Word, Integer, String, Operator, Open, Close, Semicolon, End };

struct Token {
  // The default makes a plain Token() the end marker that Lex appends.
  TokenKind m_kind = TokenKind::End;
  std::string m_text;  // a word, an operator, or a decoded string
  std::int64_t m_integer = 0;
};

bool IsLetter(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
// Accepts more characters than the known operators use, so a lone "*" is reported as
// InvalidOperator and not as UnexpectedCharacter.
bool IsOperatorChar(unsigned char c) {
  switch (c) {
    case '=': case '!': case '<': case '>': case '+': case '-': case '&': case '*':
    case '/': case '|': case '^': case '~': case ',': case ':': case '?': case '.':
      return true;
    default:
      return false;
  }
}
// Returns -1 for any other character, which Lex turns into StringEncodingError.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs over the whole text before any parsing starts, so a lexical error near the end is thrown
// ahead of a syntax error near the start. Bytes above 127 are kept inside a string constant but
// match no class outside one and throw UnexpectedCharacter.
std::vector<Token> Lex(const std::string& text) {
  std::vector<Token> tokens;
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    Token token;
    if (IsBlank(c)) {
      ++i;
      continue;
    } else if (IsLetter(c)) {
      std::size_t start = i;
      while (i < n && (IsLetter(static_cast<unsigned char>(text[i])) || IsDigit(static_cast<unsigned char>(text[i]))))
        ++i;
      if (i - start > kMaxWordBytes) throw WordTooLong();
      token.m_kind = TokenKind::Word;
      token.m_text.assign(text, start, i - start);
    } else if (IsDigit(c)) {
      std::uint64_t value = 0;
      while (i < n && IsDigit(static_cast<unsigned char>(text[i]))) {
        const std::uint64_t digit = static_cast<unsigned char>(text[i]) - '0';
        // Tests before multiplying, so value never passes the signed 64-bit maximum. With value
        // 922337203685477580, the digit 7 gives a limit of 922337203685477580 and passes, while
        // the digit 8 gives 922337203685477579 and throws.
        if (value > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - digit) / 10)
          throw IntegerConstantTooLarge();
        value = value * 10 + digit;
        ++i;
      }
      token.m_kind = TokenKind::Integer;
      token.m_integer = static_cast<std::int64_t>(value);
    } else if (c == '"') {
      ++i;
      token.m_kind = TokenKind::String;
      for (;;) {
        if (i >= n) throw UnfinishedStringConstant();
        const unsigned char d = static_cast<unsigned char>(text[i]);
        if (d == '"') {
          ++i;
          break;
        }
        // Measures the decoded text before each further character: a constant of exactly
        // kMaxStringConstantBytes still passes, and "%41" counts as one byte.
        if (token.m_text.size() >= kMaxStringConstantBytes) throw StringConstantTooLong();
        if (d == '%') {
          // Both hex digits must lie within the text. "%41" becomes 4 * 16 + 1 = 65, the letter A.
          // "%22" puts a quote into the string without ending it, because only a raw quote is
          // tested as the closing one.
          if (i + 2 >= n) throw StringEncodingError();
          const int high = HexDigit(static_cast<unsigned char>(text[i + 1]));
          const int low = HexDigit(static_cast<unsigned char>(text[i + 2]));
          if (high < 0 || low < 0) throw StringEncodingError();
          token.m_text += static_cast<char>(high * 16 + low);
          i += 3;
        } else {
          token.m_text += static_cast<char>(d);
          ++i;
        }
      }
    } else if (c == '(') {
      token.m_kind = TokenKind::Open;
      ++i;
    } else if (c == ')') {
      token.m_kind = TokenKind::Close;
      ++i;
    } else if (c == ';') {
      token.m_kind = TokenKind::Semicolon;
      ++i;
    } else if (IsOperatorChar(c)) {
      // Takes the longest run of operator characters. That keeps "<=" in one piece, but it also
      // makes "=-" without a blank between them a single, invalid operator.
      std::size_t start = i;
      while (i < n && IsOperatorChar(static_cast<unsigned char>(text[i]))) ++i;
      token.m_kind = TokenKind::Operator;
      token.m_text.assign(text, start, i - start);
      static const char* const known[] = {"=", "!=", "<", "<=", ">", ">=", "+", "-", "&"};
      bool found = false;
      for (const char* op : known) found = found || token.m_text == op;
      if (!found) throw InvalidOperator();
    } else {
      throw UnexpectedCharacter();
    }
    tokens.push_back(std::move(token));
  }
  // The list always ends with an End token, so Peek has something to return even for empty text.
  tokens.push_back(Token());
  return tokens;
}

// Words() stops at these, so a phrase or connector in the word table that contained one of them
// could never be matched.
bool IsKeyword(const std::string& word) {
  static const char* const keywords[] = {"and", "or", "not", "as", "true", "false", "nothing", "it", "raise"};
  for (const char* keyword : keywords)
    if (word == keyword) return true;
  return false;
}

// ---- the tree ----

class LiteralNode : public Node {
public:
  // The base class is initialised before m_value, so the type is read before the value is moved
  // away.
  explicit LiteralNode(Value value) : Node(value.m_type, false), m_value(std::move(value)) {}
  void Evaluate(EvaluationScope&, std::vector<Value>& out) const override { out.push_back(m_value); }

private:
  Value m_value;
};

// Counts as plural because it yields no value at all: RequireSingular refuses it as an operand,
// while in a list it simply adds nothing.
class NothingNode : public Node {
public:
  NothingNode() : Node(ValueType::Nothing, true) {}
  void Evaluate(EvaluationScope&, std::vector<Value>&) const override {}
};

class ListNode : public Node {
public:
  ListNode(ValueType type, std::vector<std::unique_ptr<Node>> items) : Node(type, true), m_items(std::move(items)) {}
  // Items append straight to out, so nested lists come out flat: (1; (2; 3)) yields 1, 2 and 3.
  void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const override {
    for (const auto& item : m_items) {
      scope.Yield();
      item->Evaluate(scope, out);
    }
  }
  // Keeps the results of earlier items when a later one fails. Each item fills its own vector
  // first, so a failing item leaves none of its values behind. With out still empty the error is
  // thrown on as usual; otherwise it is handed back in late and the remaining items are skipped.
  void EvaluateWhole(EvaluationScope& scope, std::vector<Value>& out, std::exception_ptr& late) const override {
    for (const auto& item : m_items) {
      std::vector<Value> values;
      try {
        scope.Yield();
        item->Evaluate(scope, values);
      } catch (...) {
        if (out.empty()) throw;
        late = std::current_exception();
        return;
      }
      for (Value& value : values) out.push_back(std::move(value));
    }
  }

private:
  std::vector<std::unique_ptr<Node>> m_items;
};

// Reduces a result to a single value: the first one if there are several, a default Value if there
// are none.
Value EvaluateOne(const Node& node, EvaluationScope& scope) {
  std::vector<Value> values;
  node.Evaluate(scope, values);
  return values.empty() ? Value() : std::move(values.front());
}

class NotNode : public Node {
public:
  explicit NotNode(std::unique_ptr<Node> operand) : Node(ValueType::Boolean, false), m_operand(std::move(operand)) {}
  void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const override {
    // Reading m_boolean directly relies on the RequireBoolean check made in Parser::Not.
    out.push_back(Value::Boolean(!EvaluateOne(*m_operand, scope).m_boolean));
  }

private:
  std::unique_ptr<Node> m_operand;
};

enum class Operator { And, Or, Equal, NotEqual, Less, LessEqual, Greater, GreaterEqual, Plus, Minus, Concat };

// A first operand and any number of (operator, operand) steps, evaluated
// from left to right without recursion, so that a long chain of "and"s or
// "+"s costs no stack.
class ChainNode : public Node {
public:
  struct Step {
    Operator m_op;
    // The operator as written, used for the error message when the arithmetic overflows.
    std::string m_name;
    std::unique_ptr<Node> m_operand;
  };

  ChainNode(ValueType type, std::unique_ptr<Node> first) : Node(type, false), m_first(std::move(first)) {}
  void Add(Operator op, const std::string& name, std::unique_ptr<Node> operand) {
    m_steps.push_back(Step{op, name, std::move(operand)});
  }

  void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const override {
    Value left = EvaluateOne(*m_first, scope);
    for (const Step& step : m_steps) {
      scope.Yield();
      // Leaving the whole loop is right because the parser never mixes "and" and "or" in one
      // chain: once the left side is false, every later "and" would leave it false. In "false and
      // x and y" neither x nor y is evaluated. The "or" case mirrors this with true.
      if (step.m_op == Operator::And && !left.m_boolean) break;
      if (step.m_op == Operator::Or && left.m_boolean) break;
      Value right = EvaluateOne(*step.m_operand, scope);
      left = Apply(step, std::move(left), right);
    }
    out.push_back(std::move(left));
  }

private:
  static Value Apply(const Step& step, Value left, const Value& right) {
    switch (step.m_op) {
      case Operator::And:
      // Evaluate has already stopped where the left side decides the result, so here the right
      // side alone is the answer.
      case Operator::Or: return right;
      case Operator::Equal: return Value::Boolean(SameValue(left, right));
      case Operator::NotEqual: return Value::Boolean(!SameValue(left, right));
      case Operator::Less:
      case Operator::LessEqual:
      case Operator::Greater:
      case Operator::GreaterEqual: return Value::Boolean(Order(step.m_op, left, right));
      case Operator::Plus:
      case Operator::Minus: {
        std::int64_t result;
        // Signed overflow is undefined behaviour in C++, so the builtins compute and report it. A
        // result outside 64 bits becomes OperationNotDefined, not a wrapped number.
        const bool overflow = step.m_op == Operator::Plus
                                  ? __builtin_add_overflow(left.m_integer, right.m_integer, &result)
                                  : __builtin_sub_overflow(left.m_integer, right.m_integer, &result);
        if (overflow) throw OperationNotDefined(step.m_name);
        return Value::Integer(result);
      }
      case Operator::Concat:
        // Checked before appending, so no text longer than kMaxValueBytes is built here.
        if (left.m_text.size() + right.m_text.size() > kMaxValueBytes) throw std::bad_alloc();
        left.m_text += right.m_text;
        return left;
    }
    return left;
  }

  static bool Order(Operator op, const Value& a, const Value& b) {
    // Anything but an integer is compared as text, byte by byte, so "10" sorts before "9" although
    // 10 > 9. Booleans do not get here, since Relation refuses to order them.
    const int c = a.m_type == ValueType::Integer ? (a.m_integer < b.m_integer ? -1 : a.m_integer > b.m_integer)
                                                 : a.m_text.compare(b.m_text);
    switch (op) {
      case Operator::Less: return c < 0;
      case Operator::LessEqual: return c <= 0;
      case Operator::Greater: return c > 0;
      default: return c >= 0;
    }
  }

  std::unique_ptr<Node> m_first;
  std::vector<Step> m_steps;
};

// A chain being built: a first operand without steps stays itself.
class ChainBuilder {
public:
  explicit ChainBuilder(std::unique_ptr<Node> first) : m_first(std::move(first)) {}
  void Add(Operator op, const std::string& name, ValueType type, std::unique_ptr<Node> operand) {
    // Only the first Add creates the chain and sets its type; the type given to later calls is
    // ignored. Callers must therefore check that each new operand fits Last(). Waiting until now
    // lets a lone operand keep its own type and plurality, where a ChainNode is always singular.
    if (!m_chain) m_chain = std::make_unique<ChainNode>(type, std::move(m_first));
    m_chain->Add(op, name, std::move(operand));
  }
  const Node& Last() const { return m_chain ? static_cast<const Node&>(*m_chain) : *m_first; }
  // Gives the tree away, so neither Add nor Last may be called afterwards.
  std::unique_ptr<Node> Done() { return m_chain ? std::unique_ptr<Node>(std::move(m_chain)) : std::move(m_first); }

private:
  std::unique_ptr<Node> m_first;
  std::unique_ptr<ChainNode> m_chain;
};

class CastNode : public Node {
public:
  // A cast of a plural operand stays plural and converts each value in turn. The base class reads
  // operand before m_operand takes it over.
  CastNode(ValueType to, std::unique_ptr<Node> operand)
      : Node(to, operand->m_plural), m_operand(std::move(operand)) {}
  void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const override {
    // The vector may already hold values of earlier list items; only those the operand adds from
    // this index on are converted.
    const std::size_t first = out.size();
    m_operand->Evaluate(scope, out);
    for (std::size_t i = first; i < out.size(); ++i) out[i] = Convert(out[i]);
  }

private:
  Value Convert(const Value& value) const {
    if (value.m_type == m_type) return value;
    if (m_type == ValueType::String) return Value::String(AsText(value));
    // From a string: the only other conversions the parser lets through.
    if (m_type == ValueType::Integer) {
      const std::string& text = value.m_text;
      // The largest signed 64-bit integer has 19 digits, so longer text is refused at once, even
      // if it starts with zeros. Nineteen nines pass this test and fail at the overflow check
      // below. Only digits count: "007" gives 7, while "-5" and "" throw.
      if (text.empty() || text.size() > 19) throw ValueNotConverted();
      std::int64_t result = 0;
      for (char c : text) {
        if (c < '0' || c > '9') throw ValueNotConverted();
        if (__builtin_mul_overflow(result, 10, &result) || __builtin_add_overflow(result, c - '0', &result))
          throw ValueNotConverted();
      }
      return Value::Integer(result);
    }
    std::string lower;
    // Folds ASCII capitals only, so "TRUE" and "True" are accepted; "yes" or " true" with a blank
    // is not.
    for (char c : value.m_text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "true") return Value::Boolean(true);
    if (lower == "false") return Value::Boolean(false);
    throw ValueNotConverted();
  }

  std::unique_ptr<Node> m_operand;
};

class WordNode : public Node {
public:
  WordNode(const WordEntry& word, std::unique_ptr<Node> first, std::unique_ptr<Node> second)
      : Node(word.m_result, word.m_plural), m_word(word), m_first(std::move(first)), m_second(std::move(second)) {}
  void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const override {
    // Arguments are evaluated in written order, and an argument the word does not take is passed
    // as a default Value.
    Value first = m_first ? EvaluateOne(*m_first, scope) : Value();
    Value second = m_second ? EvaluateOne(*m_second, scope) : Value();
    RunWord(scope, m_word, first, second, out);
  }

private:
  // Held by reference: the word table entry must outlive the tree.
  const WordEntry& m_word;
  std::unique_ptr<Node> m_first;
  std::unique_ptr<Node> m_second;
};

class RaiseNode : public Node {
public:
  explicit RaiseNode(std::string name) : Node(ValueType::Boolean, false), m_name(std::move(name)) {}
  void Evaluate(EvaluationScope& scope, std::vector<Value>& out) const override {
    scope.Yield();
    // An empty name stands for a coercion error. The node then acts as a plain true, and the flag
    // set in RaisePhrase carries the error.
    if (m_name.empty()) return out.push_back(Value::Boolean(true));  // raised at coercion instead
    Raise(m_name);
  }

private:
  std::string m_name;
};

// ---- parsing ----

class Parser {
public:
  explicit Parser(const std::string& text) : m_tokens(Lex(text)) {}

  ParsedExpression Parse() {
    ParsedExpression parsed;
    // Text with nothing but blanks holds only the End token and is refused.
    if (Peek().m_kind == TokenKind::End) throw ParsingFailure();
    parsed.m_root = Or();
    // Tokens left over after a complete expression are an error, as in "1 2".
    if (Peek().m_kind != TokenKind::End) throw ParsingFailure();
    // Copied only after the descent, because a raise phrase anywhere in the text may have set it.
    parsed.m_raiseWhenCoerced = m_raiseWhenCoerced;
    return parsed;
  }

private:
  const Token& Peek() const { return m_tokens[m_position]; }
  // Never moves past the End token, so repeated calls at the end stay in range. The references
  // returned stay valid while the parser lives, since m_tokens is not changed after construction.
  const Token& Take() { return m_tokens[m_position < m_tokens.size() - 1 ? m_position++ : m_position]; }
  bool IsWord(const char* word) const { return Peek().m_kind == TokenKind::Word && Peek().m_text == word; }
  bool IsOperator(const char* op) const { return Peek().m_kind == TokenKind::Operator && Peek().m_text == op; }

  struct Depth {
    // Every recursive path through the parser creates one of these, so hostile or careless nesting
    // ends in ParsingFailure before it can use up the stack.
    explicit Depth(std::size_t& depth) : m_depth(depth) {
      if (++m_depth > kMaxNesting) throw ParsingFailure();
    }
    ~Depth() { --m_depth; }
    std::size_t& m_depth;
  };

  static void RequireSingular(const Node& node) {
    if (node.m_plural) throw SingularExpressionRequired();
  }
  static void RequireBoolean(const Node& node) {
    // Plurality is tested first, so (true; false) as an operand reports SingularExpressionRequired
    // and (1; 2) does too.
    RequireSingular(node);
    if (node.m_type != ValueType::Boolean) throw BooleanExpressionRequired();
  }

  std::unique_ptr<Node> Or() {
    ChainBuilder chain(And());
    while (IsWord("or")) {
      Take();
      // The right side is parsed before either side is checked, so a syntax error there wins over
      // a type error on the left. And, Relation and Sum keep the same order.
      std::unique_ptr<Node> right = And();
      RequireBoolean(chain.Last());
      RequireBoolean(*right);
      chain.Add(Operator::Or, "or", ValueType::Boolean, std::move(right));
    }
    return chain.Done();
  }

  std::unique_ptr<Node> And() {
    ChainBuilder chain(Not());
    while (IsWord("and")) {
      Take();
      std::unique_ptr<Node> right = Not();
      RequireBoolean(chain.Last());
      RequireBoolean(*right);
      chain.Add(Operator::And, "and", ValueType::Boolean, std::move(right));
    }
    return chain.Done();
  }

  // Binds looser than a comparison: "not 1 = 2" negates the result of 1 = 2.
  std::unique_ptr<Node> Not() {
    if (IsWord("not")) {
      Depth depth(m_depth);
      Take();
      std::unique_ptr<Node> operand = Not();
      RequireBoolean(*operand);
      return std::make_unique<NotNode>(std::move(operand));
    }
    return Relation();
  }

  // Handles at most one comparison. In "1 < 2 < 3" the second operator is left unread, and the
  // caller fails with ParsingFailure.
  std::unique_ptr<Node> Relation() {
    std::unique_ptr<Node> left = Sum();
    if (Peek().m_kind != TokenKind::Operator) return left;
    static const struct {
      const char* name;
      Operator op;
      bool ordered;
    } relations[] = {{"=", Operator::Equal, false},       {"!=", Operator::NotEqual, false},
                     {"<", Operator::Less, true},         {"<=", Operator::LessEqual, true},
                     {">", Operator::Greater, true},      {">=", Operator::GreaterEqual, true}};
    for (const auto& relation : relations) {
      if (!IsOperator(relation.name)) continue;
      Take();
      std::unique_ptr<Node> right = Sum();
      RequireSingular(*left);
      RequireSingular(*right);
      if (left->m_type != right->m_type) throw IncompatibleTypes();
      // Booleans may be compared with = and != but have no order.
      if (relation.ordered && left->m_type == ValueType::Boolean) throw OperationNotDefined(relation.name);
      ChainBuilder chain(std::move(left));
      chain.Add(relation.op, relation.name, ValueType::Boolean, std::move(right));
      return chain.Done();
    }
    return left;
  }

  // All three operators share one level and group to the left: 10 - 3 - 2 is 7 - 2 = 5. A
  // conversion binds tighter, so in "1 + 2 as string" only the 2 becomes text and "+" is refused.
  std::unique_ptr<Node> Sum() {
    ChainBuilder chain(Cast());
    for (;;) {
      Operator op;
      ValueType type;
      if (IsOperator("+")) {
        op = Operator::Plus;
        type = ValueType::Integer;
      } else if (IsOperator("-")) {
        op = Operator::Minus;
        type = ValueType::Integer;
      } else if (IsOperator("&")) {
        op = Operator::Concat;
        type = ValueType::String;
      } else {
        return chain.Done();
      }
      const std::string name = Take().m_text;
      std::unique_ptr<Node> right = Cast();
      RequireSingular(chain.Last());
      RequireSingular(*right);
      // Last() has the type of the whole chain so far, which keeps arithmetic and joining apart: 1
      // + 2 & "a" fails at "&" because the left side is an integer. Writing (1 + 2) as string &
      // "a" passes.
      if (chain.Last().m_type != type || right->m_type != type) throw OperationNotDefined(name);
      chain.Add(op, name, type, std::move(right));
    }
  }

  std::unique_ptr<Node> Cast() {
    std::unique_ptr<Node> operand = Primary();
    std::vector<std::unique_ptr<Depth>> levels;  // each conversion nests its operand once more
    while (IsWord("as")) {
      Take();
      // Held by pointer because a growing vector would copy a Depth and destroy the old one,
      // lowering the count once too often. The levels stay counted until Cast returns.
      levels.push_back(std::make_unique<Depth>(m_depth));
      if (Peek().m_kind != TokenKind::Word) throw ParsingFailure();
      const std::string name = Take().m_text;
      ValueType to;
      if (name == "string") {
        to = ValueType::String;
      } else if (name == "integer") {
        to = ValueType::Integer;
      } else if (name == "boolean") {
        to = ValueType::Boolean;
      } else {
        throw ParsingFailure();
      }
      const ValueType from = operand->m_type;
      // One side must be a string, the types must be equal, or the operand must be nothing. An
      // integer therefore cannot become a boolean directly, and CastNode::Convert relies on that.
      if (from != to && to != ValueType::String && from != ValueType::String && from != ValueType::Nothing)
        throw OperationNotDefined("as " + name);
      operand = std::make_unique<CastNode>(to, std::move(operand));
    }
    return operand;
  }

  std::unique_ptr<Node> Primary() {
    const Token& token = Peek();
    switch (token.m_kind) {
      case TokenKind::Integer: return std::make_unique<LiteralNode>(Value::Integer(Take().m_integer));
      case TokenKind::String: return std::make_unique<LiteralNode>(Value::String(Take().m_text));
      case TokenKind::Open: return Parenthesised();
      case TokenKind::Word: return Phrase();
      default: throw ParsingFailure();
    }
  }

  std::unique_ptr<Node> Parenthesised() {
    Depth depth(m_depth);
    Take();
    std::vector<std::unique_ptr<Node>> items;
    // An empty pair of parentheses fails here, since Primary does not accept a closing one.
    items.push_back(Or());
    while (Peek().m_kind == TokenKind::Semicolon) {
      Take();
      items.push_back(Or());
    }
    if (Take().m_kind != TokenKind::Close) throw ParsingFailure();
    // Parentheses around one item only group; the item keeps its type and stays singular if it
    // was.
    if (items.size() == 1) return std::move(items.front());
    // Items of type Nothing do not affect the list's type: (nothing; 1) is a list of integers, (1;
    // "a") throws, and a list of nothings stays Nothing.
    ValueType type = ValueType::Nothing;
    for (const auto& item : items) {
      if (item->m_type == ValueType::Nothing) continue;
      if (type != ValueType::Nothing && item->m_type != type) throw IncompatibleTypes();
      type = item->m_type;
    }
    return std::make_unique<ListNode>(type, std::move(items));
  }

  std::unique_ptr<Node> Phrase() {
    const std::string& first = Peek().m_text;
    if (first == "true" || first == "false") return std::make_unique<LiteralNode>(Value::Boolean(Take().m_text == "true"));
    if (first == "nothing") {
      Take();
      return std::make_unique<NothingNode>();
    }
    if (first == "it") throw ItUsedWithoutWhose();
    if (first == "raise") return RaisePhrase();
    // Takes every word up to the next keyword or other token and looks them up as one phrase. An
    // argument that itself begins with such a word must therefore stand in parentheses, or it
    // would be read as part of the name.
    std::string phrase = Words();
    const WordEntry* word = FindWord(phrase);
    if (!word) throw ParsingFailure();
    std::unique_ptr<Node> firstArgument = Argument(word->m_first);
    std::unique_ptr<Node> secondArgument;
    if (word->m_connector) {
      // The words after the first argument must match the table's connector exactly; only then is
      // a second argument read.
      if (Words() != word->m_connector) throw ParsingFailure();
      secondArgument = Argument(word->m_second);
    }
    return std::make_unique<WordNode>(*word, std::move(firstArgument), std::move(secondArgument));
  }

  // The words of a phrase up to its argument.
  std::string Words() {
    std::string phrase;
    std::size_t count = 0;
    while (Peek().m_kind == TokenKind::Word && !IsKeyword(Peek().m_text)) {
      if (++count > kMaxPhraseWords) throw PhraseTooLong();
      // Single blanks join the words, so line breaks and extra blanks in the text do not affect
      // the lookup.
      if (!phrase.empty()) phrase += ' ';
      phrase += Take().m_text;
    }
    return phrase;
  }

  std::unique_ptr<Node> Argument(ArgumentKind kind) {
    if (kind == ArgumentKind::None) return nullptr;
    Depth depth(m_depth);
    // An argument is a Primary, so operators after it apply to the word's result: a word followed
    // by 1 + 2 takes 1 as its argument and 2 is added afterwards.
    std::unique_ptr<Node> argument = Primary();
    RequireSingular(*argument);
    if (argument->m_type != (kind == ArgumentKind::Integer ? ValueType::Integer : ValueType::String))
      throw IncompatibleTypes();
    return argument;
  }

  std::unique_ptr<Node> RaisePhrase() {
    Take();
    if (Peek().m_kind != TokenKind::String) throw ParsingFailure();
    const std::string name = Take().m_text;
    RaiseStage stage;
    if (!RaiseStageOf(name, stage)) throw ParsingFailure();
    // Throws while the text is still being parsed, so even "false and raise" with such a name
    // fails. An evaluation error in the same place is never reached, because the "and" stops
    // first.
    if (stage == RaiseStage::Parsing) Raise(name);
    if (stage == RaiseStage::Coercion) {
      // Set as soon as the phrase is parsed, whether or not that branch is ever evaluated.
      m_raiseWhenCoerced = true;
      return std::make_unique<RaiseNode>(std::string());
    }
    return std::make_unique<RaiseNode>(name);
  }

  std::vector<Token> m_tokens;
  std::size_t m_position = 0;
  std::size_t m_depth = 0;
  bool m_raiseWhenCoerced = false;
};

struct RaiseName {
  const char* m_name;
  RaiseStage m_stage;
  // Null for an error that is not thrown from here; RaisePhrase handles that stage with a flag.
  void (*m_throw)();
};

// Each name should occur once, as lookups stop at the first match. An entry at the parsing or
// evaluation stage needs a function that throws, or Raise would report ParsingFailure in its
// place.
const RaiseName kRaiseNames[] = {
    {"SingularExpressionRequired", RaiseStage::Parsing, [] { throw SingularExpressionRequired(); }},
    {"BooleanExpressionRequired", RaiseStage::Parsing, [] { throw BooleanExpressionRequired(); }},
    {"IncompatibleTypes", RaiseStage::Parsing, [] { throw IncompatibleTypes(); }},
    {"ItUsedWithoutWhose", RaiseStage::Parsing, [] { throw ItUsedWithoutWhose(); }},
    {"OperationNotDefined", RaiseStage::Parsing, [] { throw OperationNotDefined("raise"); }},
    {"ParsingFailure", RaiseStage::Parsing, [] { throw ParsingFailure(); }},
    {"WordTooLong", RaiseStage::Parsing, [] { throw WordTooLong(); }},
    {"PhraseTooLong", RaiseStage::Parsing, [] { throw PhraseTooLong(); }},
    {"StringConstantTooLong", RaiseStage::Parsing, [] { throw StringConstantTooLong(); }},
    {"UnfinishedStringConstant", RaiseStage::Parsing, [] { throw UnfinishedStringConstant(); }},
    {"StringEncodingError", RaiseStage::Parsing, [] { throw StringEncodingError(); }},
    {"IntegerConstantTooLarge", RaiseStage::Parsing, [] { throw IntegerConstantTooLarge(); }},
    {"InvalidOperator", RaiseStage::Parsing, [] { throw InvalidOperator(); }},
    {"UnexpectedCharacter", RaiseStage::Parsing, [] { throw UnexpectedCharacter(); }},
    {"TupleIndexOutOfRange", RaiseStage::Parsing, [] { throw TupleIndexOutOfRange(-1); }},
    {"TupleIndexNotAnIntegerLiteral", RaiseStage::Parsing, [] { throw TupleIndexNotAnIntegerLiteral(); }},
    {"ConversionHasWrongType", RaiseStage::Coercion, nullptr},
    {"ArgumentDoesNotExist", RaiseStage::Evaluation, [] { throw ArgumentDoesNotExist(); }},
    {"ArgumentNotUnique", RaiseStage::Evaluation, [] { throw ArgumentNotUnique(); }},
    {"ValueNotConverted", RaiseStage::Evaluation, [] { throw ValueNotConverted(); }},
    {"NoInspectorContext", RaiseStage::Evaluation, [] { throw NoInspectorContext(); }},
    {"UserDefinedInspectionError", RaiseStage::Evaluation, [] { throw UserDefinedInspectionError("raise", 5); }},
    {"CannotEvaluateNow", RaiseStage::Evaluation, [] { throw CannotEvaluateNow(); }},
    {"NoSuchObject", RaiseStage::Evaluation, [] { throw NoSuchObject(); }},
};

}  // namespace

// Leaves stage untouched for an unknown name, so callers must look at the return value first.
bool RaiseStageOf(const std::string& name, RaiseStage& stage) {
  for (const RaiseName& entry : kRaiseNames) {
    if (name == entry.m_name) {
      stage = entry.m_stage;
      return true;
    }
  }
  return false;
}

// Never returns normally: a name that is unknown or has no throwing function ends in
// ParsingFailure.
void Raise(const std::string& name) {
  for (const RaiseName& entry : kRaiseNames)
    if (name == entry.m_name && entry.m_throw) entry.m_throw();
  throw ParsingFailure();
}

// The parser and its tokens are gone once this returns; the tree owns its nodes and keeps its own
// copies of their text.
ParsedExpression ParseExpression(const std::string& text) { return Parser(text).Parse(); }

}  // namespace engine
