// StringReceiver: the DataReceiver that collects a stream into a std::string.
//
// Its owner points m_target at the string before use. Start empties the
// string, every piece is appended, ReceiveEnd does nothing. An unbound
// receiver discards what it is fed.
#pragma once

#include <string>

#include "DataReceiver.h"

class StringReceiver : public DataReceiver {
public:
  StringReceiver() = default;

  void Start() override;
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override {}

  std::string* m_target = nullptr;
};
