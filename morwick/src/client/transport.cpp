/*
 * Implements the byte streams that the packet framing reads and writes: a non-blocking TCP socket
 * and an in-memory stream. TcpTransport first waits with poll on the descriptor held in a shared
 * SocketGuard, then does a single non-blocking recv or send, retrying on EINTR and EAGAIN. Another
 * thread can call SocketGuard::abort to set the flag and shut the socket down, which wakes a
 * pending poll. MemoryTransport hands out queued input in bounded chunks and appends every write
 * to a shared buffer.
 */
#include "client/transport.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace morwick::detail {

// shutdown leaves the descriptor open, so a thread blocked in poll or recv on it wakes up and sees
// end of stream instead of a reused descriptor.
void SocketGuard::abort() {
  std::lock_guard lock(m);
  aborted = true;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

void SocketGuard::close() {
  std::lock_guard lock(m);
  if (fd >= 0) ::close(fd);
  fd = -1;
}

Error io_error_from_errno(int err) {
  IoKind k = IoKind::Other;
  switch (err) {
    case ECONNRESET: k = IoKind::ConnectionReset; break;
    case EPIPE: k = IoKind::BrokenPipe; break;
    case ETIMEDOUT: k = IoKind::TimedOut; break;
    case ECONNABORTED: k = IoKind::ConnectionAborted; break;
    case ECONNREFUSED: k = IoKind::ConnectionRefused; break;
    case EINTR: k = IoKind::Interrupted; break;
    default: break;
  }
  return Error::io(k, std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

namespace {
Error aborted_error() { return Error::io(IoKind::ConnectionAborted, "the connection was closed"); }
}  // namespace

// A poll timeout of -1 waits without bound. When both bounds are set, the smaller one wins: a 500
// ms timeout with 200 ms left to the deadline polls for 200 ms.
Result<void> TcpTransport::wait(short events) {
  for (;;) {
    int ms = -1;
    if (timeout_.count() > 0) ms = static_cast<int>(timeout_.count());
    if (deadline_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - Clock::now()).count();
      if (left <= 0) return std::unexpected(Error::io(IoKind::TimedOut, "timed out"));
      ms = ms < 0 ? static_cast<int>(left) : std::min<int>(ms, static_cast<int>(left));
    }
    int fd;
    {
      std::lock_guard lock(g_->m);
      // The descriptor is copied under the lock, so a concurrent close() cannot change it between
      // the check and the copy.
      if (g_->aborted || g_->fd < 0) return std::unexpected(aborted_error());
      fd = g_->fd;
    }
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, ms);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    if (r == 0) return std::unexpected(Error::io(IoKind::TimedOut, "timed out"));
    // A shutdown from abort() makes the socket ready, so the flag is checked again after waking.
    if (g_->aborted) return std::unexpected(aborted_error());
    return {};
  }
}

Result<std::size_t> TcpTransport::read_some(std::uint8_t* dst, std::size_t n) {
  for (;;) {
    MW_TRYV(wait(POLLIN));
    ssize_t r = ::recv(g_->fd, dst, n, MSG_DONTWAIT);
    if (r >= 0) {
      // After an abort, a zero-byte recv is reported as an aborted connection rather than as the
      // peer ending the stream.
      if (r == 0 && g_->aborted) return std::unexpected(aborted_error());
      return static_cast<std::size_t>(r);
    }
    // poll can report readiness that recv then does not find, so EAGAIN goes back to waiting.
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    return std::unexpected(io_error_from_errno(errno));
  }
}

Result<void> TcpTransport::write_all(const std::uint8_t* src, std::size_t n) {
  while (n > 0) {
    MW_TRYV(wait(POLLOUT));
    // MSG_NOSIGNAL turns a write to a closed peer into EPIPE instead of SIGPIPE. Partial sends
    // advance src and loop until n reaches 0.
    ssize_t r = ::send(g_->fd, src, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::unexpected(io_error_from_errno(errno));
    }
    src += r;
    n -= static_cast<std::size_t>(r);
  }
  return {};
}

Result<std::size_t> MemoryTransport::read_some(std::uint8_t* dst, std::size_t n) {
  // With 10 bytes queued, chunk_ 4 and n 100, successive reads return 4, 4, 2 and then 0, which
  // callers read as end of stream.
  std::size_t take = std::min({n, chunk_, in_.size() - pos_});
  if (take) std::memcpy(dst, in_.data() + pos_, take);
  pos_ += take;
  return take;
}

Result<void> MemoryTransport::write_all(const std::uint8_t* src, std::size_t n) {
  out_->insert(out_->end(), src, src + n);
  return {};
}

}  // namespace morwick::detail
