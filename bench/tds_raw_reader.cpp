// The ceiling of the TDS benchmark: logs in as the SQL Server adapter does (login-only TLS with
// the certificate taken as presented, or full TLS), sends the query as one SQL batch and reads
// the reply's bytes off the socket, through TLS when it is on, without decoding them: it only
// follows the packet headers to find the end of the message. Prints the byte count.
//
//   tds_raw_reader HOST PORT USER PASSWORD SQL [--tls]
#include <cstdio>
#include <cstring>
#include <string>

#include "client/connection.hpp"
#include "morwick/morwick.hpp"
#include "tds/messages.hpp"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr, "usage: tds_raw_reader HOST PORT USER PASSWORD SQL [--tls]\n");
    return 2;
  }
  const bool tls = argc > 6 && std::strcmp(argv[6], "--tls") == 0;
  const auto port = static_cast<std::uint16_t>(std::stoi(argv[2]));
  morwick::Config cfg;
  cfg.host(argv[1]).port(port).authentication(morwick::AuthMethod::sql_server(argv[3], argv[4]));
  if (!tls) cfg.encryption(morwick::EncryptionLevel::Off).trust_cert();
  auto socket = morwick::connect_tcp(argv[1], port, std::chrono::seconds(30));
  if (!socket) return std::fprintf(stderr, "connect: %s\n", socket.error().text.c_str()), 1;
  auto client = morwick::Client::connect(std::move(cfg), std::move(*socket), std::chrono::seconds(15));
  if (!client) return std::fprintf(stderr, "login: %s\n", client.error().to_string().c_str()), 1;
  auto& conn = client->connection();
  morwick::tds::BatchRequest req{argv[5], conn.context().transaction};
  morwick::tds::Bytes payload;
  req.encode(payload);
  if (auto sent = conn.send(morwick::tds::PacketType::SQLBatch, conn.context().take_packet_id(), payload); !sent)
    return std::fprintf(stderr, "send: %s\n", sent.error().to_string().c_str()), 1;
  static std::uint8_t buf[1 << 16];
  std::uint8_t header[8];
  std::size_t header_have = 0, body_left = 0, total = 0;
  bool last = false;
  for (;;) {
    auto n = conn.transport().read_some(buf, sizeof buf);
    if (!n) return std::fprintf(stderr, "read: %s\n", n.error().to_string().c_str()), 1;
    if (*n == 0) return std::fprintf(stderr, "read: the server closed the connection\n"), 1;
    total += *n;
    // Walk the packet headers in what arrived; the payload bytes are skipped unread.
    for (std::size_t i = 0; i < *n;) {
      if (body_left > 0) {
        std::size_t take = std::min(body_left, *n - i);
        body_left -= take;
        i += take;
      } else {
        header[header_have++] = buf[i++];
        if (header_have == 8) {
          last = (header[1] & 0x01) != 0;
          body_left = ((std::size_t(header[2]) << 8) | header[3]) - 8;
          header_have = 0;
        }
      }
      if (last && body_left == 0 && header_have == 0) {
        std::printf("%zu\n", total);
        return 0;
      }
    }
  }
}
