/*
 * Opens TCP connections to SQL Server: it resolves the host, tries each address under a time bound
 * that can be cancelled, then turns on TCP_NODELAY and keepalive. The resulting descriptor lives
 * in a shared SocketGuard, so a TcpSocket and any other holder of the guard share one descriptor.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "client/transport.hpp"
#include "morwick/client.hpp"

namespace morwick {

TcpSocket::TcpSocket(int fd) : guard_(std::make_shared<detail::SocketGuard>()) { guard_->fd = fd; }
TcpSocket::TcpSocket(TcpSocket&&) noexcept = default;
TcpSocket& TcpSocket::operator=(TcpSocket&&) noexcept = default;
TcpSocket::~TcpSocket() = default;  // the guard closes the descriptor with its last owner
int TcpSocket::fd() const { return guard_ ? guard_->fd : -1; }

// Every option is attempted even after an earlier one fails. The result is true only when all
// three succeed.
bool set_tcp_keepalive(int fd, std::chrono::seconds idle, std::chrono::seconds interval) {
  int on = 1;
  bool ok = ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) == 0;
  int i = static_cast<int>(idle.count()), v = static_cast<int>(interval.count());
  ok = (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &i, sizeof i) == 0) && ok;
  ok = (::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &v, sizeof v) == 0) && ok;
  return ok;
}

namespace {
// For example: "Connection refused (os error 111)".
std::string sys_text(int err) { return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")"; }

// Connects with a bound on the wait, looking at `stopped` between short slices; answers 0 or
// the errno (ECANCELED when stopped).
int connect_with_timeout(int fd, const sockaddr* addr, socklen_t len, std::chrono::milliseconds timeout,
                         const std::function<bool()>& stopped) {
  using Clock = std::chrono::steady_clock;
  // Non-blocking mode makes connect return EINPROGRESS at once, so the wait can be sliced and
  // checked against stopped.
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int r = ::connect(fd, addr, len);
  int err = 0;
  if (r != 0) {
    if (errno != EINPROGRESS) return errno;
    // A timeout of zero or less sets no bound, and the loop polls in 20 ms slices until the socket
    // is writable or stopped fires.
    const auto deadline = Clock::now() + timeout;
    int pr;
    for (;;) {
      if (stopped && stopped()) return ECANCELED;
      int ms = 20;
      if (timeout.count() > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return ETIMEDOUT;
        ms = static_cast<int>(std::min<long long>(left, 20));
      }
      pollfd p{fd, POLLOUT, 0};
      pr = ::poll(&p, 1, ms);
      // A signal interrupting poll starts another slice rather than failing.
      if (pr < 0 && errno == EINTR) continue;
      // A positive result means the socket is ready, and a negative one is handled below.
      if (pr != 0) break;
    }
    if (pr < 0) return errno;
    // The socket's pending error tells whether the connect actually succeeded, with 0 meaning
    // success.
    socklen_t el = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &el);
  }
  ::fcntl(fd, F_SETFL, flags);
  return err;
}
}  // namespace

// Tries the resolved addresses in order, and the first connected one wins. On failure, the error
// reports the last address's reason.
std::expected<TcpSocket, TcpConnectError> connect_tcp(const std::string& host, std::uint16_t port,
                                                      std::chrono::milliseconds timeout,
                                                      std::function<bool()> stopped) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (gai != 0) return std::unexpected(TcpConnectError{TcpConnectError::Stage::Resolve, ::gai_strerror(gai)});
  // This message remains only if resolution produced no addresses.
  std::string last = "could not resolve to any address";
  int fd = -1;
  for (addrinfo* a = res; a; a = a->ai_next) {
    fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      last = sys_text(errno);
      continue;
    }
    int err = connect_with_timeout(fd, a->ai_addr, a->ai_addrlen, timeout, stopped);
    if (err == 0) break;
    last = sys_text(err);
    ::close(fd);
    fd = -1;
    // After a cancellation, the remaining addresses are not tried.
    if (err == ECANCELED) break;
  }
  ::freeaddrinfo(res);
  if (fd < 0) return std::unexpected(TcpConnectError{TcpConnectError::Stage::Connect, last});
  int on = 1;
  // A socket that cannot disable Nagle's algorithm is closed and reported as a failure.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(TcpConnectError{TcpConnectError::Stage::NoDelay, sys_text(err)});
  }
  // A failure to set keepalive is ignored, and the connection is still returned.
  set_tcp_keepalive(fd, std::chrono::seconds(60), std::chrono::seconds(15));
  return TcpSocket(fd);
}

}  // namespace morwick
