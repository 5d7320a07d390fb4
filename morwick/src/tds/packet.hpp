#pragma once
// The 8-byte TDS packet header and the frame codec that cuts a byte stream into packets.
#include <cstdint>
#include <optional>
#include <string>

#include "morwick/error.hpp"
#include "tds/wire.hpp"

namespace morwick::tds {

enum class PacketType : std::uint8_t {
  SQLBatch = 1,
  PreTDSv7Login = 2,
  Rpc = 3,
  TabularResult = 4,
  AttentionSignal = 6,
  BulkLoad = 7,
  Fat = 8,
  TransactionManagerReq = 14,
  TDSv7Login = 16,
  Sspi = 17,
  PreLogin = 18,
};
const char* packet_type_name(PacketType t);

namespace PacketStatus {
inline constexpr std::uint8_t Normal = 0x00;
inline constexpr std::uint8_t EndOfMessage = 0x01;
inline constexpr std::uint8_t IgnoreEvent = 0x03;
inline constexpr std::uint8_t ResetConnection = 0x08;
inline constexpr std::uint8_t ResetConnectionSkipTran = 0x10;
}  // namespace PacketStatus

inline constexpr std::size_t kHeaderLen = 8;

struct PacketHeader {
  PacketType type = PacketType::TDSv7Login;
  std::uint8_t status = PacketStatus::ResetConnection;
  std::uint16_t length = 0;
  std::uint16_t spid = 0;
  std::uint8_t id = 0;
  std::uint8_t window = 0;

  static PacketHeader new_(std::uint16_t length, std::uint8_t id) {
    PacketHeader h;
    h.length = length;
    h.id = id;
    return h;
  }
  static PacketHeader rpc(std::uint8_t id) { return {PacketType::Rpc, PacketStatus::Normal, 0, 0, id, 0}; }
  static PacketHeader batch(std::uint8_t id) { return {PacketType::SQLBatch, PacketStatus::Normal, 0, 0, id, 0}; }
  static PacketHeader login(std::uint8_t id) {
    return {PacketType::TDSv7Login, PacketStatus::EndOfMessage, 0, 0, id, 0};
  }
  static PacketHeader pre_login(std::uint8_t id) {
    return {PacketType::PreLogin, PacketStatus::EndOfMessage, 0, 0, id, 0};
  }

  void encode(Bytes& out) const;
  void encode_into(std::uint8_t* dst8) const;
  // Validates type and status ("header: invalid packet type: N", "header: invalid packet status").
  static Result<PacketHeader> decode(const std::uint8_t* src8);
  bool is_last() const { return status == PacketStatus::EndOfMessage || status == PacketStatus::IgnoreEvent; }
};

struct Packet {
  PacketHeader header;
  Bytes payload;
};

// Writes a packet into `out` (which must be empty): header, payload, then the length patched
// over bytes 2 and 3 as payload length + 8 in 16 bits.
void encode_packet(const PacketHeader& header, const std::uint8_t* payload, std::size_t n, Bytes& out);

// Cuts the next packet from the front of `in` (starting at `pos`). Answers the packet and moves
// `pos` past it, or nullopt when more bytes are needed, or a Protocol error.
Result<std::optional<Packet>> decode_packet(const Bytes& in, std::size_t& pos);
// As decode_packet at the end of the stream: nullopt when nothing is left, an I/O error of kind
// Other "bytes remaining on stream" when an incomplete packet is left.
Result<std::optional<Packet>> decode_packet_eof(const Bytes& in, std::size_t& pos);

}  // namespace morwick::tds
