#pragma once
// TLS inside TDS: the handshake travels as PRELOGIN packet payloads, then records flow directly
// on the TCP stream.
#include <memory>
#include <optional>
#include <string>

#include "client/transport.hpp"
#include "morwick/config.hpp"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;

namespace morwick::detail {

// The name to present and check: a DNS name, or an IP address; under TrustAll a host that is
// neither gets a placeholder; under Default it fails with "invalid dns name".
struct ServerName {
  enum class Kind { Dns, Ip } kind;
  std::string value;
};
Result<ServerName> get_server_name(const Config& cfg);
bool is_valid_dns_name(const std::string& s);

class TlsTransport : public Transport {
 public:
  ~TlsTransport() override;
  // Runs the handshake over `raw` (PRELOGIN-wrapped) and answers the stream for what follows.
  static Result<std::unique_ptr<TlsTransport>> handshake(Transport& raw, const Config& cfg);

  Result<std::size_t> read_some(std::uint8_t* dst, std::size_t n) override;
  Result<void> write_all(const std::uint8_t* src, std::size_t n) override;
  void set_timeout(std::chrono::milliseconds t) override { raw_.set_timeout(t); }
  void set_deadline(std::optional<Clock::time_point> d) override { raw_.set_deadline(d); }

 private:
  explicit TlsTransport(Transport& raw) : raw_(raw) {}
  Result<void> flush_out();
  Result<void> send_prelogin_flight();
  // One PRELOGIN packet's payload into the TLS engine (`first`: its first byte, already read).
  Result<void> read_prelogin_packet(std::optional<std::uint8_t> first = std::nullopt);
  // After the handshake, TLS 1.3 servers still send their session tickets inside PRELOGIN
  // packets: those are unwrapped until the first record arrives bare. False: the stream ended.
  Result<bool> read_after_handshake();
  Transport& raw_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* rbio_ = nullptr;  // owned by ssl_
  BIO* wbio_ = nullptr;  // owned by ssl_
  bool wrapped_ = false;  // handshake done, records may still come inside PRELOGIN packets
};

}  // namespace morwick::detail
