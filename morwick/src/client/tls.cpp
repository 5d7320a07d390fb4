/*
 * Runs TLS over TDS through two memory BIOs. During the handshake, each outgoing flight is framed
 * as one PRELOGIN packet, and each incoming PRELOGIN payload is fed to OpenSSL. After the
 * handshake, records go over the raw transport unframed. wrapped_ stays true until the first byte
 * that does not open a PRELOGIN packet, so PRELOGIN packets the server still sends are unwrapped.
 * handshake must succeed before write_all or read_some.
 */
#include "client/tls.hpp"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "tds/packet.hpp"

namespace morwick::detail {

namespace {
// A stand-in name for hosts that are neither DNS names nor addresses, used only when the
// certificate is not checked at all.
constexpr const char* kPlaceholderName = "tds.invalid";

// Drains OpenSSL's whole error queue into one string, joined by "; ", with a generic text when the
// queue is empty.
std::string openssl_errors() {
  std::string out;
  while (unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!out.empty()) out += "; ";
    out += buf;
  }
  return out.empty() ? "TLS failure" : out;
}

Error tls_io(std::string text) { return Error::io(IoKind::Other, std::move(text)); }
}  // namespace

// Accepts at most 253 characters in labels of 1 to 63 letters, digits, hyphens or underscores. A
// leading or doubled dot fails, but a trailing dot passes.
bool is_valid_dns_name(const std::string& s) {
  if (s.empty() || s.size() > 253) return false;
  std::size_t label = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
    if (++label > 63) return false;
  }
  return true;
}

// IP literals come first, then DNS names. Only under TrustAll does an unusable host fall back to
// the placeholder name.
Result<ServerName> get_server_name(const Config& cfg) {
  std::string host = cfg.get_host();
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1)
    return ServerName{ServerName::Kind::Ip, host};
  if (is_valid_dns_name(host)) return ServerName{ServerName::Kind::Dns, host};
  if (cfg.trust().kind == TrustConfig::Kind::TrustAll) return ServerName{ServerName::Kind::Dns, kPlaceholderName};
  return std::unexpected(Error::tls("invalid dns name"));
}

// SSL_free also frees the BIOs attached through SSL_set_bio, so they are not freed separately.
TlsTransport::~TlsTransport() {
  // Dropped without a closing alert: after a login-only encryption the socket goes on in plain TDS.
  if (ssl_) SSL_free(ssl_);
  if (ctx_) SSL_CTX_free(ctx_);
}

// Sends everything OpenSSL has queued as a single PRELOGIN packet with id 0. A flight over 0xFFFF
// bytes minus the header cannot be framed and fails.
Result<void> TlsTransport::send_prelogin_flight() {
  std::size_t pending = BIO_ctrl_pending(wbio_);
  if (pending == 0) return {};
  if (pending > 0xFFFF - tds::kHeaderLen) return std::unexpected(tls_io("TLS handshake flight too large for one packet"));
  tds::Bytes pkt(tds::kHeaderLen + pending);
  tds::PacketHeader h = tds::PacketHeader::pre_login(0);
  h.length = static_cast<std::uint16_t>(pkt.size());
  h.encode_into(pkt.data());
  BIO_read(wbio_, pkt.data() + tds::kHeaderLen, static_cast<int>(pending));
  return raw_.write_all(pkt.data(), pkt.size());
}

// first is a type byte already taken off the wire by read_after_handshake, so only the rest of the
// header is read. The payload goes to OpenSSL's input BIO in chunks of up to 4096 bytes.
Result<void> TlsTransport::read_prelogin_packet(std::optional<std::uint8_t> first) {
  std::uint8_t hdr[8];
  std::size_t got = 0;
  if (first) hdr[got++] = *first;
  while (got < 8) {
    MW_TRY(n, raw_.read_some(hdr + got, 8 - got));
    if (n == 0) return std::unexpected(tls_io("the server closed the connection during the TLS handshake"));
    got += n;
  }
  auto h = tds::PacketHeader::decode(hdr);
  if (!h) return std::unexpected(tls_io(h.error().to_string()));
  if (h->type != tds::PacketType::PreLogin)
    return std::unexpected(tls_io("unexpected packet type during the TLS handshake: " + std::to_string(unsigned(h->type))));
  // A length shorter than the header would make the unsigned subtraction below wrap.
  if (h->length < tds::kHeaderLen) return std::unexpected(tls_io("Invalid packet length"));
  std::size_t left = h->length - tds::kHeaderLen;
  std::uint8_t buf[4096];
  while (left > 0) {
    MW_TRY(n, raw_.read_some(buf, std::min(left, sizeof buf)));
    if (n == 0) return std::unexpected(tls_io("the server closed the connection during the TLS handshake"));
    BIO_write(rbio_, buf, static_cast<int>(n));
    left -= n;
  }
  return {};
}

Result<std::unique_ptr<TlsTransport>> TlsTransport::handshake(Transport& raw, const Config& cfg) {
  std::unique_ptr<TlsTransport> t(new TlsTransport(raw));
  ERR_clear_error();
  t->ctx_ = SSL_CTX_new(TLS_client_method());
  if (!t->ctx_) return std::unexpected(tls_io(openssl_errors()));
  // Only TLS 1.2 and 1.3 are negotiated.
  SSL_CTX_set_min_proto_version(t->ctx_, TLS1_2_VERSION);
  SSL_CTX_set_max_proto_version(t->ctx_, TLS1_3_VERSION);
  const TrustConfig& trust = cfg.trust();
  // TrustAll skips certificate checks entirely. Otherwise the CA file or the platform store is
  // loaded, and the peer must verify.
  if (trust.kind == TrustConfig::Kind::TrustAll) {
    SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_NONE, nullptr);
  } else {
    if (trust.kind == TrustConfig::Kind::CaFile) {
      if (SSL_CTX_load_verify_locations(t->ctx_, trust.ca_file.c_str(), nullptr) != 1)
        return std::unexpected(Error::tls("no CA certificates found"));
    } else if (SSL_CTX_set_default_verify_paths(t->ctx_) != 1) {
      return std::unexpected(Error::tls("could not load platform certs"));
    }
    SSL_CTX_set_verify(t->ctx_, SSL_VERIFY_PEER, nullptr);
  }
  MW_TRY(name, get_server_name(cfg));
  t->ssl_ = SSL_new(t->ctx_);
  if (!t->ssl_) return std::unexpected(tls_io(openssl_errors()));
  t->rbio_ = BIO_new(BIO_s_mem());
  t->wbio_ = BIO_new(BIO_s_mem());
  SSL_set_bio(t->ssl_, t->rbio_, t->wbio_);
  SSL_set_connect_state(t->ssl_);
  // SNI is sent only for DNS names, never for IP literals.
  if (name.kind == ServerName::Kind::Dns) SSL_set_tlsext_host_name(t->ssl_, name.value.c_str());
  if (trust.kind != TrustConfig::Kind::TrustAll) {
    // Binds the expected name or address into verification, so a valid certificate for another
    // host fails.
    X509_VERIFY_PARAM* param = SSL_get0_param(t->ssl_);
    int ok = name.kind == ServerName::Kind::Ip ? X509_VERIFY_PARAM_set1_ip_asc(param, name.value.c_str())
                                               : X509_VERIFY_PARAM_set1_host(param, name.value.c_str(), 0);
    if (ok != 1) return std::unexpected(Error::tls("invalid dns name"));
  }
  for (;;) {
    int r = SSL_do_handshake(t->ssl_);
    // Each handshake step's output is flushed before its result is examined, so the client's final
    // flight also goes out when r is 1.
    MW_TRYV(t->send_prelogin_flight());
    if (r == 1) {
      t->wrapped_ = true;
      break;
    }
    int err = SSL_get_error(t->ssl_, r);
    // OpenSSL needs more server data, so one more PRELOGIN packet is read.
    if (err == SSL_ERROR_WANT_READ) {
      MW_TRYV(t->read_prelogin_packet());
      continue;
    }
    long verify = SSL_get_verify_result(t->ssl_);
    std::string text = openssl_errors();
    // A certificate failure is reported through its verify reason instead of the error queue.
    if (verify != X509_V_OK) text = std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify);
    return std::unexpected(tls_io(text));
  }
  return t;
}

// Moves encrypted bytes from OpenSSL's output BIO to the raw transport without TDS framing.
Result<void> TlsTransport::flush_out() {
  std::uint8_t buf[16384];
  while (BIO_ctrl_pending(wbio_) > 0) {
    int n = BIO_read(wbio_, buf, sizeof buf);
    if (n <= 0) break;
    MW_TRYV(raw_.write_all(buf, static_cast<std::size_t>(n)));
  }
  return {};
}

Result<void> TlsTransport::write_all(const std::uint8_t* src, std::size_t n) {
  while (n > 0) {
    // Writes at most 16384 bytes per SSL_write call, the TLS record plaintext limit.
    int chunk = static_cast<int>(std::min<std::size_t>(n, 16384));
    int w = SSL_write(ssl_, src, chunk);
    if (w <= 0) return std::unexpected(tls_io(openssl_errors()));
    MW_TRYV(flush_out());
    src += w;
    n -= static_cast<std::size_t>(w);
  }
  return {};
}

Result<std::size_t> TlsTransport::read_some(std::uint8_t* dst, std::size_t n) {
  for (;;) {
    // The length is clamped to 1<<30 because SSL_read takes an int.
    int r = SSL_read(ssl_, dst, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r > 0) return static_cast<std::size_t>(r);
    int err = SSL_get_error(ssl_, r);
    // A close alert from the server reads as end of stream.
    if (err == SSL_ERROR_ZERO_RETURN) return 0;
    if (err != SSL_ERROR_WANT_READ) return std::unexpected(tls_io(openssl_errors()));
    MW_TRYV(flush_out());
    // While wrapped_ is set, incoming bytes may still be PRELOGIN-framed and go through
    // read_after_handshake. After that, raw reads feed the input BIO directly.
    if (wrapped_) {
      MW_TRY(more, read_after_handshake());
      if (!more) return 0;
      continue;
    }
    std::uint8_t buf[16384];
    MW_TRY(got, raw_.read_some(buf, sizeof buf));
    if (got == 0) return 0;
    BIO_write(rbio_, buf, static_cast<int>(got));
  }
}

// Answers false on end of stream. Otherwise either one PRELOGIN payload or the first byte of a raw
// record has gone to OpenSSL.
Result<bool> TlsTransport::read_after_handshake() {
  // One byte tells them apart: a PRELOGIN packet starts with its type 0x12, a TLS record with
  // its content type 0x14 to 0x18.
  std::uint8_t first;
  MW_TRY(n, raw_.read_some(&first, 1));
  if (n == 0) return false;
  if (first != static_cast<std::uint8_t>(tds::PacketType::PreLogin)) {
    // The first raw record ends PRELOGIN framing for good, and its first byte is passed to
    // OpenSSL.
    wrapped_ = false;
    BIO_write(rbio_, &first, 1);
    return true;
  }
  MW_TRYV(read_prelogin_packet(first));
  return true;
}

}  // namespace morwick::detail
