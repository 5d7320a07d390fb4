#pragma once
// Request message bodies: PRELOGIN, LOGIN7, SQL batch and RPC.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morwick/config.hpp"
#include "morwick/types.hpp"
#include "tds/wire.hpp"

namespace morwick::tds {

struct PreloginMessage {
  std::uint32_t version = 0;
  std::uint16_t sub_build = 0;
  EncryptionLevel encryption = EncryptionLevel::NotSupported;
  std::optional<std::string> instance_name;
  std::uint32_t thread_id = 0;
  bool mars = false;
  std::optional<std::array<std::uint8_t, 20>> trace_id;
  bool fed_auth_required = false;
  std::optional<std::array<std::uint8_t, 32>> nonce;

  static PreloginMessage new_();
  void encode(Bytes& out) const;
  static Result<PreloginMessage> decode(const Bytes& payload);
  // The level of the connection for a client asking `client` and this reply from the server.
  Result<EncryptionLevel> negotiated_encryption(EncryptionLevel client) const;
};

struct FedAuthExtension {
  std::string token;
  bool echo = false;
  std::optional<std::array<std::uint8_t, 32>> nonce;
};

struct LoginMessage {
  std::uint32_t tds_version = 0x74000004;
  std::uint32_t packet_size = 4096;
  std::uint32_t client_prog_ver = 0;
  std::uint32_t client_pid = 0;
  std::uint32_t connection_id = 0;
  std::uint8_t option_flags_1 = 0x60;
  std::uint8_t option_flags_2 = 0x03;
  std::uint8_t type_flags = 0x00;
  std::uint8_t option_flags_3 = 0x08;
  std::int32_t client_timezone = 0;
  std::uint32_t client_lcid = 0;
  std::string hostname;
  std::string username;
  std::string password;
  std::string app_name = "morwick";
  std::string server_name;
  std::string db_name;
  std::optional<Bytes> integrated_security;
  std::optional<FedAuthExtension> fed_auth;

  static LoginMessage new_() { return LoginMessage(); }
  void readonly(bool on) { type_flags = on ? (type_flags | 0x20) : (type_flags & ~0x20); }
  // Appends the message; an Encoding error (and nothing appended) when a field does not fit
  // its 16-bit offset or length.
  Result<void> encode(Bytes& out) const;
};

// The 22-byte ALL_HEADERS block with the transaction descriptor.
void encode_all_headers(Bytes& out, const std::array<std::uint8_t, 8>& transaction);

struct BatchRequest {
  std::string_view sql;
  std::array<std::uint8_t, 8> transaction{};
  void encode(Bytes& out) const;
};

struct RpcParam {
  std::string name;
  std::uint8_t flags = 0;
  ColumnData value;
};

struct TokenRpcRequest {
  std::uint16_t proc_id = 10;  // sp_executesql
  std::uint16_t flags = 0;
  std::vector<RpcParam> params;
  std::array<std::uint8_t, 8> transaction{};
  Result<void> encode(Bytes& out) const;
};

}  // namespace morwick::tds
