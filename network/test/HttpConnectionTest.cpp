// The connect shared by both HTTP clients, under signals.
#include "HttpConnection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "SlowConnect.h"

namespace {

// A signal that arrives while the kernel is still connecting (here: waiting
// for its second SYN) neither fails the connect nor leaves the socket
// non-blocking for the request client's blocking sends and receives.
TEST(HttpConnection, ConnectGoesOnThroughSignals) {
  httptest::LateListener listener;
  ASSERT_NE(listener.Port(), 0);
  const int socket = httpconnection::CreateSocket();
  ASSERT_GE(socket, 0);
  httpconnection::SetTimeouts(socket, TimeInterval(10 * 1000000LL));
  in_addr loopback;
  ASSERT_EQ(inet_pton(AF_INET, "127.0.0.1", &loopback), 1);

  httptest::ChildSignals signals;
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    listener.Open("");
  });
  signals.Start();
  const bool connected = httpconnection::Connect(socket, loopback, listener.Port());
  signals.Stop();
  opener.join();
  EXPECT_TRUE(connected);
  EXPECT_GT(httptest::ChildSignals::Delivered(), 0);
  EXPECT_EQ(fcntl(socket, F_GETFL) & O_NONBLOCK, 0);
  httpconnection::CloseSocket(socket);
}

}  // namespace
