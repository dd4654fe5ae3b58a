// The table-driven shift-reduce parser of the small text languages.
//
// A language parser drives it once per token: Append(part of speech), then
// hand the token's value, if any, to the semantics, then Shift(). At the end
// of the text, Flush(). Productions are reduced as soon as their final state
// is on the stack, unless a longer alternative can still continue; each
// reduction pops the production's states and then calls its action on the
// semantics, so the actions run in reverse Polish order over the values the
// language parser handed over.
//
// ParsingFailure is thrown when a part of speech cannot follow, when a token
// follows a complete sentence, when a sentence ends inside another
// production, and when the text ends inside a production (an empty text
// included). After any exception the parser is in an undefined state until
// Reset. Once a sentence is accepted, further tokens are refused until Reset.
//
// The first 100 stack entries live inside the parser, so ordinary sentences
// allocate nothing; deeper nesting grows the stack on the heap. The grammar
// must outlive the parser.
#pragma once

#include "Data.h"
#include "Exceptions.h"
#include "Grammar.h"
#include "Stack.h"

DECLARE_EXCEPTION(ParsingFailure, DebuggableException);

template <typename L, typename S>
class Parser {
public:
  using PartOfSpeech = typename L::PartOfSpeech;
  using State = GrammaticState<L, S>;

  Parser(const Grammar<L, S>& grammar, S& semantics)
      : m_grammar(grammar), m_semantics(semantics), m_stack(Data(m_stackBase, sizeof m_stackBase)) {}

  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Empty stack, nothing pending, nothing accepted or flushed. The semantics
  // are the caller's to reset.
  void Reset() {
    m_stack.PopAll();
    m_pending = nullptr;
    m_accepted = false;
    m_flushed = false;
  }

  // Reduces what the part of speech completes and readies its shift.
  void Append(PartOfSpeech p) {
    TryToExpect(p);
    while (m_stack.Depth() > 0 && Top()->Final()) {
      Reduce();
      TryToExpect(p);
    }
    if (m_accepted) throw ParsingFailure();  // text after a complete sentence
    m_pending = Towards(p);
  }

  // Pushes the state readied by Append and reduces what it completes.
  void Shift() {
    if (!m_pending) throw ParsingFailure();  // Shift without Append
    m_stack.Push(m_pending);
    m_pending = nullptr;
    while (m_stack.Depth() > 0 && Top()->Final()) Reduce();
  }

  // The text ended: reduces until a sentence is accepted.
  void Flush() {
    m_flushed = true;
    if (m_accepted) return;
    TryToExpect(L::stop);
    while (!m_accepted) {
      if (m_stack.Depth() == 0 || !Top()->Final()) throw ParsingFailure();  // ended inside a production
      Reduce();
      TryToExpect(L::stop);
    }
  }

  bool Accepted() const { return m_accepted; }
  bool Flushed() const { return m_flushed; }

private:
  const State* Top() const { return *m_stack.AtDepth(0); }

  // Moves the top state along its alternates to one that is final or
  // expects p, when there is one.
  void TryToExpect(PartOfSpeech p) {
    if (m_stack.Depth() == 0) return;
    const State* alternate = Top()->AlternateExpecting(p);
    if (alternate) *m_stack.AtDepth(0) = alternate;
  }

  // The state after p: the top production's next state when it expects p,
  // else the start of a new production nested inside it.
  const State* Towards(PartOfSpeech p) const {
    const State* next = nullptr;
    if (m_stack.Depth() > 0 && Top()->Expects(p)) {
      next = Top()->m_next;
    } else {
      next = m_grammar.Entry(p);
    }
    if (!next) throw ParsingFailure();
    return next;
  }

  void Reduce() {
    const Production<L, S>& production = *Top()->m_production;
    m_stack.Pop(production.length);
    if (production.action) (m_semantics.*production.action)();
    if (production.result != L::stop) {
      TryToExpect(production.result);
      m_stack.Push(Towards(production.result));
    } else {
      m_accepted = true;
      if (m_stack.Depth() > 0) throw ParsingFailure();  // a sentence ended inside another production
    }
  }

  const Grammar<L, S>& m_grammar;
  S& m_semantics;
  const State* m_pending = nullptr;
  bool m_accepted = false;
  bool m_flushed = false;
  const State* m_stackBase[100];
  Stack<const State*> m_stack;
};
