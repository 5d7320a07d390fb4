/*
 * Encodes and decodes the 8-byte TDS packet header and splits a received byte buffer into whole
 * packets. decode_packet validates the header, waits until the header's full length is buffered,
 * copies the payload and advances the caller's position. decode_packet_eof adds the end-of-stream
 * check for a leftover partial packet.
 */
#include "tds/packet.hpp"

namespace morwick::tds {

const char* packet_type_name(PacketType t) {
  switch (t) {
    case PacketType::SQLBatch: return "SQLBatch";
    case PacketType::PreTDSv7Login: return "PreTDSv7Login";
    case PacketType::Rpc: return "Rpc";
    case PacketType::TabularResult: return "TabularResult";
    case PacketType::AttentionSignal: return "AttentionSignal";
    case PacketType::BulkLoad: return "BulkLoad";
    case PacketType::Fat: return "Fat";
    case PacketType::TransactionManagerReq: return "TransactionManagerReq";
    case PacketType::TDSv7Login: return "TDSv7Login";
    case PacketType::Sspi: return "Sspi";
    case PacketType::PreLogin: return "PreLogin";
  }
  // Reached for a byte value cast to PacketType that no enumerator names.
  return "?";
}

void PacketHeader::encode(Bytes& out) const {
  std::uint8_t h[8];
  encode_into(h);
  out.insert(out.end(), h, h + 8);
}

void PacketHeader::encode_into(std::uint8_t* d) const {
  d[0] = static_cast<std::uint8_t>(type);
  d[1] = status;
  // Length and spid are big-endian: length 0x1234 becomes bytes 0x12, 0x34.
  d[2] = length >> 8;
  d[3] = length & 0xFF;
  d[4] = spid >> 8;
  d[5] = spid & 0xFF;
  d[6] = id;
  d[7] = window;
}

Result<PacketHeader> PacketHeader::decode(const std::uint8_t* s) {
  std::uint8_t t = s[0];
  switch (t) {
    // The accepted bytes are exactly the PacketType enumerator values, so the cast below always
    // names one.
    case 1: case 2: case 3: case 4: case 6: case 7: case 8: case 14: case 16: case 17: case 18: break;
    default: return std::unexpected(Error::protocol("header: invalid packet type: " + std::to_string(t)));
  }
  std::uint8_t st = s[1];
  if (st != 0x00 && st != 0x01 && st != 0x03 && st != 0x08 && st != 0x10)
    return std::unexpected(Error::protocol("header: invalid packet status"));
  PacketHeader h;
  h.type = static_cast<PacketType>(t);
  h.status = st;
  h.length = get_u16be(s + 2);
  h.spid = get_u16be(s + 4);
  h.id = s[6];
  h.window = s[7];
  return h;
}

void encode_packet(const PacketHeader& header, const std::uint8_t* payload, std::size_t n, Bytes& out) {
  header.encode(out);
  out.insert(out.end(), payload, payload + n);
  // Bytes 2 and 3 of out hold the header's length only because the header was written at the
  // front. For example, 100 payload bytes give 108, written as 0x00 0x6C.
  std::uint16_t len = static_cast<std::uint16_t>(n + 8);
  out[2] = len >> 8;
  out[3] = len & 0xFF;
}

Result<std::optional<Packet>> decode_packet(const Bytes& in, std::size_t& pos) {
  std::size_t avail = in.size() - pos;
  if (avail < kHeaderLen) return std::optional<Packet>();
  MW_TRY(header, PacketHeader::decode(in.data() + pos));
  // The length counts the header itself, so any value under 8 is refused; pos still moves past the
  // 8 header bytes.
  if (header.length < kHeaderLen) {
    pos += kHeaderLen;
    return std::unexpected(Error::protocol("Invalid packet length"));
  }
  // A header length of 16 means 8 payload bytes. Until all 16 bytes are in the buffer, nullopt is
  // returned and pos is unchanged.
  if (avail < header.length) return std::optional<Packet>();
  Packet p;
  p.header = header;
  p.payload.assign(in.begin() + static_cast<std::ptrdiff_t>(pos + kHeaderLen),
                   in.begin() + static_cast<std::ptrdiff_t>(pos + header.length));
  pos += header.length;
  return std::optional<Packet>(std::move(p));
}

Result<std::optional<Packet>> decode_packet_eof(const Bytes& in, std::size_t& pos) {
  MW_TRY(p, decode_packet(in, pos));
  if (p) return p;
  if (pos == in.size()) return std::optional<Packet>();
  return std::unexpected(Error::io(IoKind::Other, "bytes remaining on stream"));
}

}  // namespace morwick::tds
