/*
 * Checks packet framing. decode_packet reads from a buffer at a cursor and returns one of three
 * things: an error for a bad header, an empty optional while the header or body is incomplete, or
 * a whole packet, and it moves the cursor past the packet only in that last case.
 * decode_packet_eof applies the end-of-stream rule, and encode_packet and the PacketHeader
 * constructors build outgoing headers.
 */
#include <gtest/gtest.h>

#include "tds/packet.hpp"

using namespace morwick;
using namespace morwick::tds;

TEST(Codec, WaitsForAWholeHeaderThenAWholePacket) {
  // Seven bytes is one short of the 8-byte header, whose length field in bytes 2 and 3 says 8, so
  // once the last byte arrives the packet is a bare header with an empty payload.
  Bytes in = {4, 1, 0, 8, 0, 0, 1};
  std::size_t pos = 0;
  // The outer result carries errors and the inner optional is empty while bytes are missing; pos
  // must stay at 0 so the same call can be repeated after more input.
  auto r = decode_packet(in, pos);
  ASSERT_TRUE(r.has_value());
  EXPECT_FALSE(r->has_value());
  in.push_back(0);
  r = decode_packet(in, pos);
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE((*r)->payload.empty());
  EXPECT_EQ(pos, 8u);

  // A length of 100 means 92 payload bytes after the header; with only 50 present the decoder must
  // still wait.
  Bytes big = {4, 1, 0, 100, 0, 0, 1, 0};
  big.resize(8 + 50, 0xAB);
  pos = 0;
  r = decode_packet(big, pos);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  // Growing the buffer to 103 bytes completes the 100-byte packet, decoded again from the
  // unchanged pos.
  big.resize(8 + 92 + 3, 0xCD);
  r = decode_packet(big, pos);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->payload.size(), 92u);
  EXPECT_EQ(pos, 100u);  // the 3 extra bytes stay for the next packet
}

TEST(Codec, RejectsBadHeaders) {
  struct Case {
    Bytes header;
    std::string text;
  } cases[] = {
      {{5, 1, 0, 8, 0, 0, 0, 0}, "Protocol error: header: invalid packet type: 5"},
      {{4, 9, 0, 8, 0, 0, 0, 0}, "Protocol error: header: invalid packet status"},
      {{4, 1, 0, 4, 0, 0, 0, 0}, "Protocol error: Invalid packet length"},
      {{0, 1, 0, 8, 0, 0, 0, 0}, "Protocol error: header: invalid packet type: 0"},
  };
  // Each header is a complete 8 bytes, so every failure comes from validation rather than waiting;
  // a length of 4 fails because it is shorter than the header itself.
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto r = decode_packet(c.header, pos);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
  Bytes ok = {4, 3, 0, 8, 0, 0, 0, 0};  // EOM with IGNORE is a valid status
  std::size_t pos = 0;
  EXPECT_TRUE(decode_packet(ok, pos).has_value());
}

TEST(Codec, EndOfStream) {
  Bytes empty;
  std::size_t pos = 0;
  // An empty buffer at end of stream is a clean finish with no packet, while three leftover bytes
  // that cannot form a packet become an I/O error of kind Other.
  auto r = decode_packet_eof(empty, pos);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  Bytes left = {4, 1, 0};
  r = decode_packet_eof(left, pos);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "An error occured during the attempt of performing I/O: bytes remaining on stream");
  EXPECT_EQ(r.error().io_kind(), IoKind::Other);
}

TEST(Codec, EncodePatchesTheLength) {
  PacketHeader h = PacketHeader::rpc(7);
  h.length = 999;
  std::uint8_t payload[10] = {};
  Bytes out;
  // encode_packet ignores the stale length 999 and writes header plus payload, 8 + 10 = 18,
  // big-endian into bytes 2 and 3 as 0x00 0x12.
  encode_packet(h, payload, 10, out);
  ASSERT_EQ(out.size(), 18u);
  EXPECT_EQ(out[2], 0x00);
  EXPECT_EQ(out[3], 0x12);
  Bytes pre;
  // Encoding a header on its own writes the length as given, here 0, after type 0x12 and status
  // 0x01.
  PacketHeader::pre_login(0).encode(pre);
  EXPECT_EQ(pre, (Bytes{0x12, 0x01, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(PacketHeader::new_(100, 3).status, 0x08);
  EXPECT_EQ(PacketHeader::batch(2).type, PacketType::SQLBatch);
  EXPECT_EQ(PacketHeader::login(1).status, 0x01);
}
