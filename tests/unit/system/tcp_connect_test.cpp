/*
 * Calls TcpConnect with "host:port" strings for loopback listeners, a closed port, malformed
 * addresses and a listener whose queue is full. Success is judged by the result alone, while
 * failures are also timed with a steady clock, because a hopeless address must fail at once and a
 * silent one must use up the limit.
 */
#include "system/tcp_connect.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include "support/proxy.h"

namespace zelkora::system {
namespace {

using namespace std::chrono_literals;

// A listening IPv6 loopback socket on a free port; the kernel completes connections to it.
class Ipv6Listener {
 public:
  Ipv6Listener() {
    fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero initialisation leaves the port at 0, which makes bind pick a free one; getsockname then
    // tells which.
    sockaddr_in6 sa{};
    sa.sin6_family = AF_INET6;
    sa.sin6_addr = in6addr_loopback;
    socklen_t length = sizeof sa;
    // The conditions run from left to right and stop at the first failure, so listen follows a
    // successful bind and the port is read last.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        ::listen(fd_, 4) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length))
      throw std::runtime_error("no IPv6 loopback");
    port_ = ntohs(sa.sin6_port);
  }
  ~Ipv6Listener() { ::close(fd_); }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback port that nothing listens on.
int ClosedPort() {
  // Binds without listening to learn a free port number, then closes the socket, so a connection
  // to that port is refused.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof sa;
  ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  ::close(fd);
  return ntohs(sa.sin_port);
}

TEST(TcpConnect, OpensToAListenerOnIpv4AndIpv6InBrackets) {
  test_support::SilentListener v4;
  EXPECT_TRUE(TcpConnect("127.0.0.1:" + std::to_string(v4.port()), 3s));
  Ipv6Listener v6;
  EXPECT_TRUE(TcpConnect("[::1]:" + std::to_string(v6.port()), 3s));
}

TEST(TcpConnect, FailsAtOnceOnAClosedPortOrNoAddress) {
  const std::string cases[] = {
      "127.0.0.1:" + std::to_string(ClosedPort()),
      // What the probe forms after a failed address lookup; never looked up as a name.
      "[Failed to execute command : ]:9500",
      "Failed to execute command : :9500",
      ":9500",
      "::1:9500",
  };
  for (const auto& address : cases) {
    SCOPED_TRACE(address);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(TcpConnect(address, 3s));
    // Well under the 3 second limit, so a failure that merely ran into the timeout would not pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
}

TEST(TcpConnect, GivesUpAtTheTimeLimit) {
  test_support::SilentListener listener;
  // With the queue full, a further connection gets no answer and stays pending until the limit.
  listener.FillBacklog();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(TcpConnect("127.0.0.1:" + std::to_string(listener.port()), 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  // Allows 10 ms less than the limit for timer rounding.
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
}

}  // namespace
}  // namespace zelkora::system
