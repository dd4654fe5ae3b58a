// The grammar tables of the shift-reduce parser (see Parser.h).
//
// A language L provides the enumeration L::PartOfSpeech, whose values run
// from 0 to L::stop - 1, and the enumerator L::stop: the result of a
// production that completes a sentence and what a final state expects (in
// that role it stands for no part of speech at all). S is the semantics
// class whose member functions are the productions' actions.
//
// A production of length n is n states: the state reached after its k-th
// symbol (k < n) expects symbol k + 1; the state after the n-th symbol is
// final. Grammar entry p is the state reached after shifting p when a new
// production begins with p; productions that begin alike share the states of
// their common prefix, and where they part, the later one is chained as an
// alternate, tried in the order the productions were attached.
//
// Attach rules: a longer production is attached before a shorter one that is
// its prefix, and no two productions have the same right side. A grammar that
// breaks them, or whose new alternate would stand behind one that expects the
// same symbol, is refused at AttachProduction with an ExceptionPL naming
// "h/Grammar.h": the new state could never be reached.
//
// Grammars are built once, in static storage, and then only read, so any
// number of parsers may share one.
#pragma once

#include <cstdint>

#include "Exceptions.h"

template <typename L, typename S>
struct Production {
  using Action = void (S::*)();

  Action action;           // null for no action
  std::uint16_t length;    // symbols on the right side
  typename L::PartOfSpeech result;  // what it yields, or L::stop
};

template <typename L, typename S>
class GrammaticState {
public:
  using PartOfSpeech = typename L::PartOfSpeech;

  // A state that expects one more symbol and then goes on to next.
  GrammaticState(const Production<L, S>& production, PartOfSpeech expecting, GrammaticState& next)
      : m_expecting(expecting), m_next(&next), m_production(&production) {}
  // The final state of the production.
  explicit GrammaticState(const Production<L, S>& production) : m_expecting(L::stop), m_production(&production) {}

  GrammaticState(const GrammaticState&) = delete;
  GrammaticState& operator=(const GrammaticState&) = delete;

  bool Final() const { return m_expecting == L::stop; }
  bool Expects(PartOfSpeech p) const { return m_expecting == p; }

  // This state or the first of its alternates, in order, that is final or
  // expects p; null when none is.
  const GrammaticState* AlternateExpecting(PartOfSpeech p) const {
    for (const GrammaticState* s = this; s; s = s->m_alternate) {
      if (s->Final() || s->m_expecting == p) return s;
    }
    return nullptr;
  }

  PartOfSpeech m_expecting;                 // L::stop for a final state
  GrammaticState* m_next = nullptr;         // null for a final state
  GrammaticState* m_alternate = nullptr;    // the next state to try here
  const Production<L, S>* m_production;
};

template <typename L, typename S>
class Grammar {
public:
  using PartOfSpeech = typename L::PartOfSpeech;
  using State = GrammaticState<L, S>;

  // Every entry null.
  Grammar() {
    for (State*& entry : m_entries) entry = nullptr;
  }

  Grammar(const Grammar&) = delete;
  Grammar& operator=(const Grammar&) = delete;

  // Adds the production whose first symbol is p and whose states begin with
  // first (the state after p).
  void AttachProduction(PartOfSpeech p, State& first) {
    Check(InRange(p));
    if (!m_entries[p]) {
      m_entries[p] = &first;
      return;
    }
    State* n = &first;
    State* o = m_entries[p];
    while (n->m_expecting == o->m_expecting) {
      Check(!n->Final());  // the same right side twice
      n = n->m_next;
      o = o->m_next;
    }
    // n goes at the end of o's chain. Behind a final state, or behind a state
    // that expects what n expects, it could never be reached.
    for (State* s = o;; s = s->m_alternate) {
      Check(!s->Final() && s->m_expecting != n->m_expecting);
      if (!s->m_alternate) {
        s->m_alternate = n;
        return;
      }
    }
  }

  // The first state of the productions that begin with p, or null.
  const State* Entry(PartOfSpeech p) const { return InRange(p) ? m_entries[p] : nullptr; }

private:
  static bool InRange(PartOfSpeech p) {
    return static_cast<long>(p) >= 0 && static_cast<long>(p) < static_cast<long>(L::stop);
  }
  static void Check(bool condition) {
    if (!condition) throw ExceptionPL("h/Grammar.h: the productions break the attach rules");
  }

  State* m_entries[L::stop];
};
