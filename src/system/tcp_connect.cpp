/*
 * Tests whether a TCP port accepts connections by opening a non-blocking socket to each resolved
 * address in turn until one connects. A connect that can't finish at once is handed to a poll
 * loop, which waits for its outcome. One deadline, fixed on entry, covers all the addresses
 * together.
 */
#include "system/tcp_connect.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zelkora::system {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Waits until the non-blocking connect on `fd` has finished, or the deadline has passed.
bool FinishConnect(int fd, SteadyClock::time_point deadline) {
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    // The duration is cut to whole milliseconds, so with less than one left the time counts as up.
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLOUT, 0};
    // The cap keeps the cast to int in range; a longer wait goes round the loop again.
    int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (rc == 0) continue;
    // POLLOUT says only that the attempt is over; SO_ERROR tells success from, say, a refused
    // connection.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return false;
    return error == 0;
  }
}

}  // namespace

bool TcpConnect(const std::string& address, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  const HostPort split = SplitHostPort(address);
  if (split.port.empty()) return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(split.host.c_str(), split.port.c_str(), &hints, &found) != 0) return false;
  bool connected = false;
  for (addrinfo* a = found; a != nullptr && !connected; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      connected = true;
    } else if (errno == EINPROGRESS || errno == EINTR) {
      // A connect interrupted by a signal goes on in the background, so it is awaited like one in
      // progress.
      connected = FinishConnect(fd, deadline);
    }
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return connected;
}

}  // namespace zelkora::system
