/*
 * Builds Error values through one named constructor per kind and renders each kind as readable
 * text. Server errors carry a whole TokenError, which has its own formatting.
 */
#include "morwick/error.hpp"

#include <fmt/format.h>

namespace morwick {

const char* io_kind_name(IoKind kind) {
  switch (kind) {
    case IoKind::UnexpectedEof: return "UnexpectedEof";
    case IoKind::BrokenPipe: return "BrokenPipe";
    case IoKind::ConnectionReset: return "ConnectionReset";
    case IoKind::ConnectionAborted: return "ConnectionAborted";
    case IoKind::ConnectionRefused: return "ConnectionRefused";
    case IoKind::TimedOut: return "TimedOut";
    case IoKind::InvalidData: return "InvalidData";
    case IoKind::Interrupted: return "Interrupted";
    case IoKind::Other: return "Other";
  }
  // Reached only for a value outside the listed enumerators.
  return "Other";
}

// Lists every field of the server's error token on one line, with the message quoted.
std::string TokenError::to_string() const {
  return fmt::format("'{}' on server {} executing {} on line {} (code: {}, state: {}, class: {})", message, server,
                     procedure, line, code, state, class_);
}

// Only I/O errors record an IoKind, which callers can tell apart through is_io.
Error Error::io(IoKind kind, std::string message) {
  Error e(Kind::Io);
  e.io_kind_ = kind;
  e.text_ = std::move(message);
  return e;
}
Error Error::protocol(std::string t) { Error e(Kind::Protocol); e.text_ = std::move(t); return e; }
Error Error::encoding(std::string t) { Error e(Kind::Encoding); e.text_ = std::move(t); return e; }
Error Error::conversion(std::string t) { Error e(Kind::Conversion); e.text_ = std::move(t); return e; }
// UTF-8 and UTF-16 errors carry no text, so to_string gives them a fixed message.
Error Error::utf8() { return Error(Kind::Utf8); }
Error Error::utf16() { return Error(Kind::Utf16); }
Error Error::parse_int(std::string t) { Error e(Kind::ParseInt); e.text_ = std::move(t); return e; }
Error Error::server(TokenError token) { Error e(Kind::Server); e.token_ = std::move(token); return e; }
Error Error::tls(std::string t) { Error e(Kind::Tls); e.text_ = std::move(t); return e; }
// The host is kept in the text field and the port beside it, and to_string joins them as
// host:port.
Error Error::routing(std::string host, std::uint16_t port) {
  Error e(Kind::Routing);
  e.text_ = std::move(host);
  e.port_ = port;
  return e;
}
Error Error::bulk_input(std::string t) { Error e(Kind::BulkInput); e.text_ = std::move(t); return e; }

// Each kind gets its own prefix ahead of the stored text. Server errors render the token instead
// of text_.
std::string Error::to_string() const {
  switch (kind_) {
    case Kind::Io: return "An error occured during the attempt of performing I/O: " + text_;
    case Kind::Protocol: return "Protocol error: " + text_;
    case Kind::Encoding: return "Encoding error: " + text_;
    case Kind::Conversion: return "Conversion error: " + text_;
    case Kind::Utf8: return "UTF-8 error";
    case Kind::Utf16: return "UTF-16 error";
    case Kind::ParseInt: return "Error parsing an integer: " + text_;
    case Kind::Server: return "Token error: " + token_.to_string();
    case Kind::Tls: return "Error forming TLS connection: " + text_;
    case Kind::Routing:
      return fmt::format("Server requested a connection to an alternative address: `{}:{}`", text_, port_);
    case Kind::BulkInput: return "BULK UPLOAD input failure: " + text_;
  }
  // Only a kind outside the enumerators falls through to the bare text.
  return text_;
}

}  // namespace morwick
