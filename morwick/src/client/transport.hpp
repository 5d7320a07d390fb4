#pragma once
// Byte streams under the packet framing: a TCP socket, TLS over it, or memory (tests).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "morwick/error.hpp"
#include "tds/wire.hpp"

namespace morwick::detail {

using Clock = std::chrono::steady_clock;

class Transport {
 public:
  virtual ~Transport() = default;
  // Up to n bytes; 0 means the peer has ended the stream.
  virtual Result<std::size_t> read_some(std::uint8_t* dst, std::size_t n) = 0;
  virtual Result<void> write_all(const std::uint8_t* src, std::size_t n) = 0;
  // A bound on each wait (0 = none) and an absolute deadline over all waits (none = no bound).
  virtual void set_timeout(std::chrono::milliseconds) {}
  virtual void set_deadline(std::optional<Clock::time_point>) {}
};

// The socket's descriptor, shared with abort handles so that another thread can shut the socket
// down while a read is blocked on it.
struct SocketGuard {
  std::mutex m;
  int fd = -1;
  // Read by the thread blocked on the socket while another thread sets it: atomic, so the
  // reader never needs the lock between its wait and its read.
  std::atomic<bool> aborted{false};
  void abort();
  void close();
  ~SocketGuard() { close(); }
};

class TcpTransport : public Transport {
 public:
  explicit TcpTransport(std::shared_ptr<SocketGuard> g) : g_(std::move(g)) {}
  Result<std::size_t> read_some(std::uint8_t* dst, std::size_t n) override;
  Result<void> write_all(const std::uint8_t* src, std::size_t n) override;
  void set_timeout(std::chrono::milliseconds t) override { timeout_ = t; }
  void set_deadline(std::optional<Clock::time_point> d) override { deadline_ = d; }

 private:
  Result<void> wait(short events);
  std::shared_ptr<SocketGuard> g_;
  std::chrono::milliseconds timeout_{0};
  std::optional<Clock::time_point> deadline_;
};

// Serves a fixed byte sequence in reads of at most `chunk` bytes and records what is written.
class MemoryTransport : public Transport {
 public:
  MemoryTransport(tds::Bytes input, std::size_t chunk = 1 << 20) : in_(std::move(input)), chunk_(chunk) {}
  Result<std::size_t> read_some(std::uint8_t* dst, std::size_t n) override;
  Result<void> write_all(const std::uint8_t* src, std::size_t n) override;
  const tds::Bytes& written() const { return *out_; }
  std::shared_ptr<tds::Bytes> written_handle() const { return out_; }
  void append_input(const tds::Bytes& more) { in_.insert(in_.end(), more.begin(), more.end()); }

 private:
  tds::Bytes in_;
  std::size_t pos_ = 0;
  std::size_t chunk_;
  std::shared_ptr<tds::Bytes> out_ = std::make_shared<tds::Bytes>();
};

Error io_error_from_errno(int err);

}  // namespace morwick::detail
