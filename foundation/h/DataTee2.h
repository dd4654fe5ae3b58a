// DataTee2: the DataReceiver that passes one stream to two receivers.
//
// Start, Receive and ReceiveEnd go to the first output and then to the
// second, in that order, each call before the next. An unset output is
// DataReceiver::ignore. The outputs are not owned.
#pragma once

#include "DataReceiver.h"

class DataTee2 : public DataReceiver {
public:
  DataTee2() = default;
  DataTee2(DataReceiver& first, DataReceiver& second) : m_first(&first), m_second(&second) {}

  void SetOutputs(DataReceiver& first, DataReceiver& second) {
    m_first = &first;
    m_second = &second;
  }

  void Start() override {
    First().Start();
    Second().Start();
  }
  void Receive(ConstData bytes) override {
    First().Receive(bytes);
    Second().Receive(bytes);
  }
  void ReceiveEnd() override {
    First().ReceiveEnd();
    Second().ReceiveEnd();
  }

  DataReceiver* m_first = nullptr;
  DataReceiver* m_second = nullptr;

private:
  DataReceiver& First() const { return m_first ? *m_first : DataReceiver::ignore(); }
  DataReceiver& Second() const { return m_second ? *m_second : DataReceiver::ignore(); }
};
