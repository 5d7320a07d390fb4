#pragma once
// The settings of one connection attempt.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace morwick {

// The PRELOGIN ENCRYPTION option byte.
enum class EncryptionLevel : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };

// How the server certificate presented in the TLS handshake is judged.
struct TrustConfig {
  enum class Kind {
    Default,   // the system trust roots, for the configured host name or address
    TrustAll,  // any certificate, unvalidated (explicit per-connection opt-out)
    CaFile,    // a PEM file of trust roots instead of the system ones, still checking the name
  };
  Kind kind = Kind::Default;
  std::string ca_file;  // only for Kind::CaFile

  static TrustConfig system_default() { return {}; }
  static TrustConfig trust_all() { return {Kind::TrustAll, {}}; }
  static TrustConfig ca(std::string path) { return {Kind::CaFile, std::move(path)}; }
};

struct SqlServerAuth {
  std::string user;
  std::string password;
};

// The login method: no credentials, a SQL login, or an Entra ID access token.
class AuthMethod {
 public:
  struct None {};
  struct SqlServer : SqlServerAuth {};
  struct AccessToken {
    std::string token;
  };

  AuthMethod() = default;
  static AuthMethod none() { return AuthMethod(); }
  static AuthMethod sql_server(std::string user, std::string password) {
    AuthMethod m;
    m.v_ = SqlServer{{std::move(user), std::move(password)}};
    return m;
  }
  static AuthMethod access_token(std::string token) {
    AuthMethod m;
    m.v_ = AccessToken{std::move(token)};
    return m;
  }
  const SqlServer* sql() const { return std::get_if<SqlServer>(&v_); }
  const AccessToken* token() const { return std::get_if<AccessToken>(&v_); }
  bool is_none() const { return std::holds_alternative<None>(v_); }

 private:
  std::variant<None, SqlServer, AccessToken> v_;
};

// The client version sent in PRELOGIN, from its dotted text ("0.12.3" gives 0x030C00).
std::uint64_t get_driver_version();
std::uint64_t driver_version_from(const std::string& dotted);

class Config {
 public:
  Config() = default;
  static Config new_() { return Config(); }

  Config& host(std::string h) { host_ = std::move(h); return *this; }
  Config& port(std::uint16_t p) { port_ = p; return *this; }
  Config& database(std::string d) { database_ = std::move(d); return *this; }
  Config& instance_name(std::string n) { instance_name_ = std::move(n); return *this; }
  Config& application_name(std::string n) { application_name_ = std::move(n); return *this; }
  Config& encryption(EncryptionLevel e) { encryption_ = e; return *this; }
  Config& trust_cert() { trust_ = TrustConfig::trust_all(); return *this; }
  // Trust roots from a PEM file in place of the system store (the name is still checked).
  Config& trust_ca_file(std::string path) { trust_ = TrustConfig::ca(std::move(path)); return *this; }
  Config& authentication(AuthMethod a) { auth_ = std::move(a); return *this; }
  Config& readonly(bool r) { readonly_ = r; return *this; }

  // "host:port" for the TCP connect.
  std::string get_addr() const;
  // The configured host, or "localhost" when none is set or it is exactly ".".
  std::string get_host() const;
  std::uint16_t get_port() const;

  const std::optional<std::string>& host_setting() const { return host_; }
  const std::optional<std::string>& database_setting() const { return database_; }
  const std::optional<std::string>& application_name_setting() const { return application_name_; }
  EncryptionLevel encryption_setting() const { return encryption_; }
  const TrustConfig& trust() const { return trust_; }
  const AuthMethod& auth() const { return auth_; }
  bool readonly_setting() const { return readonly_; }

 private:
  std::optional<std::string> host_;
  std::optional<std::uint16_t> port_;
  std::optional<std::string> database_;
  std::optional<std::string> instance_name_;
  std::optional<std::string> application_name_;
  EncryptionLevel encryption_ = EncryptionLevel::Required;
  TrustConfig trust_;
  AuthMethod auth_;
  bool readonly_ = false;
};

}  // namespace morwick
