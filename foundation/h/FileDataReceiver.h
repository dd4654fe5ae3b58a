// FileDataReceiver and FileLineReceiver: push-side adapters that write what
// they receive into a file.
//
// FileDataReceiver writes every received piece through its FileWriter, at
// the writer's position; Start and ReceiveEnd do nothing (the owner opens,
// positions and closes the file). FileLineReceiver runs each received piece
// through its filter and passes the whole output on, in steps of up to 256
// bytes, so a piece of any length arrives complete; line breaks and the
// start and end positions reach nothing, so only the filtered content of the
// lines is written. Writer, receiver and filter are not owned.
#pragma once

#include "DataReceiver.h"
#include "FileWriter.h"

class FileDataReceiver : public DataReceiver {
public:
  explicit FileDataReceiver(FileWriter& writer) : m_writer(writer) {}

  void Start() override {}
  void Receive(ConstData bytes) override;
  void ReceiveEnd() override {}

private:
  FileWriter& m_writer;
};

class FileLineReceiver : public LineReceiver {
public:
  FileLineReceiver(FileDataReceiver& receiver, DataFilter& filter) : m_receiver(receiver), m_filter(filter) {}

  void Start(std::uint32_t) override {}
  void Receive(ConstData bytes) override;
  void ReceiveLineBreak(Range<std::uint32_t>) override {}
  void ReceiveEnd(std::uint32_t) override {}

private:
  FileDataReceiver& m_receiver;
  DataFilter& m_filter;
};
