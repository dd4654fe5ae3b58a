/*
 * Defines four grammars for dates and times: a full date with time, a date alone, a time of day,
 * and a time of day with an optional zone. Each table row becomes a chain of states, one for each
 * symbol after the first, ending in a final state for the finished production. Productions that
 * are complete hand their result to longer ones until stop is reached, and their actions turn the
 * numbers read into fields. Each accessor builds its grammar on the first call and returns the
 * same one afterwards.
 */
#include "TimeLanguage.h"

#include <cstddef>
#include <deque>

namespace {

using L = TimeLanguage;
using S = TimeRPNSemantics;
using State = GrammaticState<L, S>;

// One production: up to four symbols on the right side, its result (stop for
// a complete text) and its action (null for none).
struct Row {
  // Must be from 1 to 4; Attach counts down from length - 1, which would wrap for 0.
  std::uint16_t length;
  L::PartOfSpeech right[4];
  L::PartOfSpeech result;
  Production<L, S>::Action action;
};

// A grammar with the productions and states it owns, attached in the order
// of the rows. Built once and then only read; the deques never move what they
// hold.
class TimeGrammarTables {
public:
  // N comes from the array itself, so a row can be added without changing a count.
  template <std::size_t N>
  explicit TimeGrammarTables(const Row (&rows)[N]) {
    for (const Row& row : rows) Attach(row);
  }

  const TimeGrammar& Grammar() const { return m_grammar; }

private:
  void Attach(const Row& row) {
    // The production is stored first because its states are built from a reference to it.
    m_productions.push_back(Production<L, S>{row.action, row.length, row.result});
    const Production<L, S>& production = m_productions.back();
    // The final state, then backwards the state after each symbol k, which
    // expects symbol k + 1.
    State* state = &m_states.emplace_back(production);
    // For DayName Comma Date, k = 2 makes the state that expects Date and k = 1 the one that
    // expects Comma. A row of length 1 skips the loop, so its first symbol leads straight to the
    // final state.
    for (std::uint16_t k = row.length - 1; k >= 1; --k) {
      state = &m_states.emplace_back(production, row.right[k], *state);
    }
    // The first symbol has no state of its own; it selects the production in the grammar.
    m_grammar.AttachProduction(row.right[0], *state);
  }

  TimeGrammar m_grammar;
  std::deque<Production<L, S>> m_productions;
  std::deque<State> m_states;
};

// Longer productions stand before the shorter ones they begin with.
const Row kTheGrammar[] = {
    {2, {L::MonthName, L::FourDigits}, L::MonthYear, nullptr},
    {2, {L::MonthName, L::ThreeDigits}, L::MonthYear, nullptr},
    {2, {L::MonthName, L::TwoDigits}, L::MonthYear, &S::Add1900},
    {2, {L::OneDigit, L::MonthYear}, L::Date, &S::BuildDate},
    {2, {L::TwoDigits, L::MonthYear}, L::Date, &S::BuildDate},
    {3, {L::DayName, L::Comma, L::Date}, L::FullDate, &S::CheckDay},
    {1, {L::Date}, L::FullDate, nullptr},
    {3, {L::TwoDigits, L::Colon, L::TwoDigits}, L::HourMinute, nullptr},
    {3, {L::HourMinute, L::Colon, L::TwoDigits}, L::ClockTime, &S::BuildTimeWithSeconds},
    {1, {L::HourMinute}, L::ClockTime, &S::BuildTimeWithNoSeconds},
    {4, {L::FullDate, L::ClockTime, L::Plus, L::FourDigits}, L::stop, &S::MakePositiveZone},
    {4, {L::FullDate, L::ClockTime, L::Minus, L::FourDigits}, L::stop, &S::MakeNegativeZone},
    {3, {L::FullDate, L::ClockTime, L::ZoneName}, L::stop, &S::MakeNamedZone},
    {3, {L::FullDate, L::ClockTime, L::MilitaryLetter}, L::stop, nullptr},
    {2, {L::FullDate, L::ClockTime}, L::stop, nullptr},
};

// In "6 nov 94" the two-digit year becomes 1994 through Add1900 before BuildDate takes the three
// numbers. Years of three or four digits stay as read. A date after a day name is built first,
// then checked against that name.
const Row kDateGrammar[] = {
    {2, {L::MonthName, L::FourDigits}, L::MonthYear, nullptr},
    {2, {L::MonthName, L::ThreeDigits}, L::MonthYear, nullptr},
    {2, {L::MonthName, L::TwoDigits}, L::MonthYear, &S::Add1900},
    {2, {L::OneDigit, L::MonthYear}, L::Date, &S::BuildDate},
    {2, {L::TwoDigits, L::MonthYear}, L::Date, &S::BuildDate},
    {3, {L::DayName, L::Comma, L::Date}, L::stop, &S::CheckDay},
    {1, {L::Date}, L::stop, nullptr},
};

// An hour may have one digit here, which the full grammar does not accept. HourMinute has no
// action, so its two numbers wait on the stack until it is known whether seconds follow.
const Row kTimeOfDayGrammar[] = {
    {3, {L::OneDigit, L::Colon, L::TwoDigits}, L::HourMinute, nullptr},
    {3, {L::TwoDigits, L::Colon, L::TwoDigits}, L::HourMinute, nullptr},
    {3, {L::HourMinute, L::Colon, L::TwoDigits}, L::stop, &S::BuildTimeWithSeconds},
    {1, {L::HourMinute}, L::stop, &S::BuildTimeWithNoSeconds},
};

// The time is built when ClockTime is complete, before a zone is read, so the zone actions find
// their own number on top. A military letter is accepted but has no action, so it sets no zone.
const Row kZonedTimeOfDayGrammar[] = {
    {3, {L::OneDigit, L::Colon, L::TwoDigits}, L::HourMinute, nullptr},
    {3, {L::TwoDigits, L::Colon, L::TwoDigits}, L::HourMinute, nullptr},
    {3, {L::HourMinute, L::Colon, L::TwoDigits}, L::ClockTime, &S::BuildTimeWithSeconds},
    {1, {L::HourMinute}, L::ClockTime, &S::BuildTimeWithNoSeconds},
    {3, {L::ClockTime, L::Plus, L::FourDigits}, L::stop, &S::MakePositiveZone},
    {3, {L::ClockTime, L::Minus, L::FourDigits}, L::stop, &S::MakeNegativeZone},
    {2, {L::ClockTime, L::ZoneName}, L::stop, &S::MakeNamedZone},
    {2, {L::ClockTime, L::MilitaryLetter}, L::stop, nullptr},
    {1, {L::ClockTime}, L::stop, nullptr},
};

}  // namespace

const TimeGrammar& TimeLanguage::TheGrammar() {
  // A local static is built once, even when several threads make the first call together, and
  // lasts until the program ends, so the returned reference stays valid.
  static const TimeGrammarTables tables(kTheGrammar);
  return tables.Grammar();
}

const TimeGrammar& TimeLanguage::DateGrammar() {
  static const TimeGrammarTables tables(kDateGrammar);
  return tables.Grammar();
}

const TimeGrammar& TimeLanguage::TimeOfDayGrammar() {
  static const TimeGrammarTables tables(kTimeOfDayGrammar);
  return tables.Grammar();
}

const TimeGrammar& TimeLanguage::ZonedTimeOfDayGrammar() {
  static const TimeGrammarTables tables(kZonedTimeOfDayGrammar);
  return tables.Grammar();
}
