#pragma once
// A logged-in SQL Server session over one TCP connection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "morwick/config.hpp"
#include "morwick/error.hpp"
#include "morwick/query.hpp"
#include "morwick/types.hpp"

namespace morwick {

namespace detail {
class Connection;
struct SocketGuard;
class Transport;
}  // namespace detail

// An owned, connected TCP socket. Closing it (or dropping it) closes the connection at once.
class TcpSocket {
 public:
  explicit TcpSocket(int fd);
  TcpSocket(TcpSocket&&) noexcept;
  TcpSocket& operator=(TcpSocket&&) noexcept;
  ~TcpSocket();
  int fd() const;
  std::shared_ptr<detail::SocketGuard> guard() const { return guard_; }

 private:
  std::shared_ptr<detail::SocketGuard> guard_;
};

struct TcpConnectError {
  enum class Stage { Resolve, Connect, NoDelay };
  Stage stage;
  std::string text;  // the system's text ("could not resolve to any address" when nothing resolved)
};

// Resolves host, tries each address until one accepts (each within `timeout`, 0 = none),
// then switches TCP_NODELAY on and sets keep-alive (idle 60 s, interval 15 s; failures ignored).
// `stopped`, when given, is asked every few milliseconds while an address is being tried; true
// ends the attempt as if it had timed out.
std::expected<TcpSocket, TcpConnectError> connect_tcp(const std::string& host, std::uint16_t port,
                                                      std::chrono::milliseconds timeout,
                                                      std::function<bool()> stopped = {});
// SO_KEEPALIVE with the given idle time and probe interval; false when a call failed.
bool set_tcp_keepalive(int fd, std::chrono::seconds idle, std::chrono::seconds interval);

// Lets another thread end a client's connection: a blocked read or write returns at once
// with an I/O error and the client is unusable afterwards. Safe to call after the client is gone.
class AbortHandle {
 public:
  AbortHandle() = default;
  explicit AbortHandle(std::shared_ptr<detail::SocketGuard> g) : guard_(std::move(g)) {}
  void abort() const;
  bool aborted() const;

 private:
  std::shared_ptr<detail::SocketGuard> guard_;
};

class Client {
 public:
  Client(Client&&) noexcept;
  Client& operator=(Client&&) noexcept;
  ~Client();

  // PRELOGIN, encryption negotiation, TLS inside TDS and LOGIN7. `timeout` bounds the whole
  // login (0 = no bound); a time-out is an I/O error of kind TimedOut.
  static Result<Client> connect(Config config, TcpSocket socket,
                                std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
  // The same over any transport (used by tests); aborting closes nothing but the transport.
  static Result<Client> connect_over(Config config, std::unique_ptr<detail::Transport> transport,
                                     std::shared_ptr<detail::SocketGuard> guard = nullptr);

  // The text through sp_executesql (an RPC request) with the given parameter values.
  Result<QueryStream> query(std::string_view sql, std::span<const ColumnData> params = {});
  // The text as one SQL batch.
  Result<QueryStream> simple_query(std::string_view sql);

  // A bound on each later wait for the socket (0 = none).
  void set_io_timeout(std::chrono::milliseconds timeout);
  // An absolute bound on all later waits until cleared (nullopt).
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline);
  AbortHandle abort_handle() const;

  detail::Connection& connection() { return *conn_; }

 private:
  explicit Client(std::unique_ptr<detail::Connection> c);
  std::unique_ptr<detail::Connection> conn_;
};

}  // namespace morwick
