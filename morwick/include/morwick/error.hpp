#pragma once
// One error type for every operation of the client. Its display text is what a user reads.
#include <cstdint>
#include <expected>
#include <string>

namespace morwick {

// Kinds of transport failure, as an I/O layer reports them.
enum class IoKind {
  UnexpectedEof,
  BrokenPipe,
  ConnectionReset,
  ConnectionAborted,
  ConnectionRefused,
  TimedOut,
  InvalidData,
  Interrupted,
  Other,
};

const char* io_kind_name(IoKind kind);

// A server's ERROR token (or, with the same fields, an INFO token).
struct TokenError {
  std::uint32_t code = 0;
  std::uint8_t state = 0;
  std::uint8_t class_ = 0;
  std::string message;
  std::string server;
  std::string procedure;
  std::uint32_t line = 0;

  // "'msg' on server S executing P on line L (code: C, state: S, class: K)"
  std::string to_string() const;
  bool operator==(const TokenError&) const = default;
};

class Error {
 public:
  enum class Kind { Io, Protocol, Encoding, Conversion, Utf8, Utf16, ParseInt, Server, Tls, Routing, BulkInput };

  static Error io(IoKind kind, std::string message);
  static Error protocol(std::string text);
  static Error encoding(std::string text);
  static Error conversion(std::string text);
  static Error utf8();
  static Error utf16();
  static Error parse_int(std::string parser_message);
  static Error server(TokenError token);
  static Error tls(std::string text);
  static Error routing(std::string host, std::uint16_t port);
  static Error bulk_input(std::string text);

  Kind kind() const { return kind_; }
  bool is_io() const { return kind_ == Kind::Io; }
  IoKind io_kind() const { return io_kind_; }
  // The kind's own text: the I/O message, the protocol text, the routing host and so on.
  const std::string& message() const { return text_; }
  const TokenError& server_error() const { return token_; }
  const std::string& host() const { return text_; }
  std::uint16_t port() const { return port_; }

  // The display text, e.g. "Protocol error: Invalid packet length".
  std::string to_string() const;

  bool operator==(const Error&) const = default;

 private:
  Error(Kind kind) : kind_(kind) {}
  Kind kind_;
  IoKind io_kind_ = IoKind::Other;
  std::string text_;
  TokenError token_;
  std::uint16_t port_ = 0;
};

template <class T>
using Result = std::expected<T, Error>;

}  // namespace morwick
