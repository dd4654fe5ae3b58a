/*
 * Records the calls that reach two receivers behind a tee and checks their order, including a tee
 * with only one output set.
 */
#include "DataTee2.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class Log : public DataReceiver {
public:
  Log(std::string& log, char name) : m_log(log), m_name(name) {}
  void Start() override { m_log += std::string(1, m_name) + "S "; }
  void Receive(ConstData bytes) override { m_log += std::string(1, m_name) + MakeString(bytes) + " "; }
  void ReceiveEnd() override { m_log += std::string(1, m_name) + "E "; }

private:
  // Both receivers append to the same string, so it shows the order between them as well as within
  // each.
  std::string& m_log;
  char m_name;
};

TEST(DataTee2, PassesEachCallToTheFirstThenTheSecond) {
  std::string log;
  Log first(log, '1');
  Log second(log, '2');
  DataTee2 tee(first, second);
  tee.Start();
  tee.Receive(ConstData("ab"));
  tee.ReceiveEnd();
  EXPECT_EQ(log, "1S 2S 1ab 2ab 1E 2E ");

  // An output left unset drops what it would have got.
  log.clear();
  DataTee2 half;
  half.m_second = &second;
  half.Start();
  half.Receive(ConstData("c"));
  half.ReceiveEnd();
  EXPECT_EQ(log, "2S 2c 2E ");
}

}  // namespace
