// IntegerMaker: the DataReceiver that reads a decimal 32-bit unsigned number.
//
// Blanks and TABs are skipped wherever they stand, also between digits; any
// other byte that is not a digit, or a value above 4294967295, marks the
// number as failed and the rest of the stream is not looked at. ReceiveEnd
// stores the value in the target only when at least one digit came and
// nothing failed; otherwise the target keeps its old value. Nothing is
// thrown: a caller that needs to know initialises the target and looks
// whether it changed.
#pragma once

#include <cstdint>

#include "DataReceiver.h"

class IntegerMaker : public DataReceiver {
public:
  IntegerMaker() = default;

  // Sets the target and returns the maker to feed.
  DataReceiver& operator()(std::uint32_t& target) {
    m_target = &target;
    return *this;
  }
  // Clears the target: the number is read but stored nowhere.
  DataReceiver& operator()() {
    m_target = nullptr;
    return *this;
  }

  void Start() override;
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override;

  bool m_sawDigit = false;
  bool m_failed = false;
  std::uint32_t m_value = 0;
  std::uint32_t* m_target = nullptr;
};
