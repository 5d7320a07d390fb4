#pragma once
// Feeds a hand-built reply through the real packet reader and token stream.
#include <memory>
#include <vector>

#include "client/connection.hpp"
#include "tds/tokens.hpp"
#include "wire_builder.hpp"

namespace mwtest {

struct Decoded {
  std::vector<morwick::tds::ReceivedToken> tokens;
  std::optional<morwick::Error> error;  // the stream's last item, when it was an error
};

// A connection whose next reply is `payload`, cut into packets of `packet_size` bytes and
// delivered by the transport `chunk` bytes at a time.
inline std::unique_ptr<morwick::detail::Connection> connection_with(const Bytes& wire, std::size_t chunk) {
  auto c = std::make_unique<morwick::detail::Connection>(
      std::make_unique<morwick::detail::MemoryTransport>(wire, chunk), nullptr);
  // As after sending a request: the reply has not been read yet.
  (void)c->send(morwick::tds::PacketType::SQLBatch, 0, {});
  return c;
}

inline Decoded decode_all(morwick::detail::Connection& c) {
  Decoded d;
  morwick::tds::TokenStream ts(c, c.context());
  for (;;) {
    auto t = ts.next();
    if (!t) {
      d.error = t.error();
      break;
    }
    if (!*t) break;
    d.tokens.push_back(std::move(**t));
  }
  return d;
}

inline Decoded decode_reply(const Bytes& payload, std::size_t packet_size = 4096, std::size_t chunk = 1 << 20) {
  auto c = connection_with(packets(payload, packet_size), chunk);
  return decode_all(*c);
}

}  // namespace mwtest
