/*
 * Checks the token stream decoder on server replies built byte by byte with the wire builders.
 * Each reply is cut into packets and fed through an in-memory connection, and the test compares
 * the decoded token kinds, the token payloads and the final error. Several tests vary packet size
 * and transport chunk size, so tokens split across packet and read boundaries must decode the same
 * way. Two tests reuse one connection for a second reply: they append bytes to the MemoryTransport
 * and send again before decoding, to check that the last column metadata and the environment
 * context carry over between replies.
 */
#include <gtest/gtest.h>

#include "reply_reader.hpp"

using namespace morwick;
using namespace morwick::tds;
using namespace mwtest;
using TK = ReceivedToken::Kind;

namespace {
// Reduces a decoded reply to its list of token kinds, so one assertion can check the order of all
// tokens.
std::vector<TK> kinds(const Decoded& d) {
  std::vector<TK> k;
  for (const auto& t : d.tokens) k.push_back(t.kind);
  return k;
}
// A column with type bytes 0x26, 4, which decodes as a 32-bit integer column named "a"; the
// metadata of several tests share it.
const Bytes kIntCol = col(B().raw({0x26, 4}), "a");
}  // namespace

// An empty payload still becomes one 8-byte header-only packet marked last, so the stream must end
// at once with neither tokens nor an error.
TEST(TokenStream, EmptyReplyEndsAtOnce) {
  auto d = decode_reply({});
  EXPECT_TRUE(d.tokens.empty());
  EXPECT_FALSE(d.error);
}

// Both error tokens and the final done are still yielded as tokens, but the reported error is the
// first one (code 208), not "second". The expected text has two spaces after "executing" because
// the message builder's procedure name defaults to empty.
TEST(TokenStream, ServerErrorComesLastAndOnlyTheFirst) {
  Bytes reply = cat({error_token(208, "Invalid object name 't'."), error_token(1, "second"), done(DoneStatus::Error)});
  // The same reply cut down to packets of 9 bytes (1 payload byte each) and fed byte by byte.
  for (std::size_t ps : {4096u, 9u, 13u}) {
    // Chunk sizes 1 and 7 split reads inside tokens and packet headers, while 4096 delivers each
    // wire in a single read.
    for (std::size_t chunk : {1u, 7u, 4096u}) {
      auto d = decode_reply(reply, ps, chunk);
      ASSERT_EQ(kinds(d), (std::vector<TK>{TK::Error, TK::Error, TK::Done})) << ps << "/" << chunk;
      ASSERT_TRUE(d.error);
      EXPECT_EQ(d.error->to_string(),
                "Token error: 'Invalid object name 't'.' on server SQL1 executing  on line 1 (code: 208, state: 1, class: 16)");
    }
  }
}

TEST(TokenStream, NullBitmapRows) {
  // Column b is 0xE7 with a 32-byte maximum and the Latin-1 collation bytes, and column c is 0x26
  // with length 8; the row below carries data for b only.
  Bytes meta = colmetadata({kIntCol, col(B().raw({0xE7, 0x20, 0}).raw(kLatin1), "b"), col(B().raw({0x26, 8}), "c")});
  // Bitmap byte 0x05 sets bits 0 and 2, so columns a and c are null and only column b follows: a
  // 2-byte length of 4 bytes, then "hi" as two UTF-16 units.
  Bytes nbc = B().u8(0xD2).u8(0x05).u16(4).utf16("hi");
  // Packets of 9 bytes carry one payload byte each, and the transport hands them over one byte at
  // a time.
  auto d = decode_reply(cat({meta, nbc, done(DoneStatus::Count, 1)}), 9, 1);
  ASSERT_FALSE(d.error) << d.error->to_string();
  ASSERT_EQ(kinds(d), (std::vector<TK>{TK::ColMetaData, TK::Row, TK::Done}));
  const auto& row = d.tokens[1].as<TokenRow>().data;
  ASSERT_EQ(row.size(), 3u);
  // A null keeps the kind of its column: I32 for a and I64 for c.
  EXPECT_EQ(row[0], ColumnData::null(ColumnData::Kind::I32));
  EXPECT_EQ(row[1], ColumnData::string("hi"));
  EXPECT_EQ(row[2], ColumnData::null(ColumnData::Kind::I64));
}

TEST(TokenStream, RowUsesTheConnectionsLastMetadata) {
  // The first reply carries only metadata, which the connection must keep after the reply ends.
  auto c = connection_with(packets(cat({colmetadata({kIntCol}), done(0)})), 4096);
  auto first = decode_all(*c);
  ASSERT_FALSE(first.error);
  // The next reply carries a row without its own metadata.
  auto& t = static_cast<detail::MemoryTransport&>(c->transport());
  // A 0xD1 row with a 4-byte value of 42 and no metadata of its own; it decodes only against the
  // metadata from the first reply.
  t.append_input(packets(cat({B().u8(0xD1).u8(4).u32(42), done(0)})));
  (void)c->send(PacketType::SQLBatch, 1, {});
  auto second = decode_all(*c);
  ASSERT_FALSE(second.error) << second.error->to_string();
  EXPECT_EQ(second.tokens[0].as<TokenRow>().data[0], ColumnData::i32(42));
}

TEST(TokenStream, MalformedRepliesAreErrorsNotCrashes) {
  // Token and envchange types appear in the error texts in lowercase hex with no prefix (0xA4 as
  // a4, 14 as e), while column types appear in decimal (0x25 as 37).
  struct Case {
    Bytes reply;
    std::string text;
  } cases[] = {
      {B().u8(0xD1).u8(4).u32(1), "Protocol error: row received before any column metadata"},
      {B().u8(0xD2).u8(0), "Protocol error: row received before any column metadata"},
      {B().u8(0xA4), "Protocol error: invalid token type a4"},
      {B().u8(0x04), "Protocol error: invalid token type 4"},
      {B().u8(0xA5).u16(0), "Protocol error: COLINFO token is not supported"},
      {done(0x0008), "Protocol error: done(variant): invalid status"},
      {loginack(0x75000000), "Protocol error: Login ACK: Invalid TDS version"},
      {B().u8(0xAE).u8(0x05).u32(0).u8(0xFF), "Protocol error: featureextack: unknown feature id 5"},
      {B().u8(0xAE).u8(0x02).u32(7), "Protocol error: featureextack: invalid fedauth data length 7"},
      {envchange(B().u8(14)), "Protocol error: invalid envchange type e"},
      {envchange(B().u8(0)), "Protocol error: invalid envchange type 0"},
      {env_packet_size("8k", "4096"), "Error parsing an integer: invalid digit found in string"},
      {env_packet_size("100", "4096"), "Protocol error: envchange: invalid packet size 100"},
      {env_packet_size("65536", "4096"), "Protocol error: envchange: invalid packet size 65536"},
      {envchange(B().u8(8).u8(4).raw({1, 2, 3, 4})), "Protocol error: envchange: invalid transaction descriptor length 4"},
      {envchange(B().u8(1).u8(5).u16(0x41)), "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {envchange(B().u8(1).u8(1).u16(0xD800).u8(0)), "UTF-16 error"},
      {info_token("x"), ""},  // a complete reply: no error
      {B().u8(0xAB).u16(10).u32(1), "An error occured during the attempt of performing I/O: No more packets in the wire"},
      {B().u8(0xAC).u16(1).bvar("@p").u8(3), "Protocol error: ReturnValue: invalid status"},
      {colmetadata({col(B().raw({0x25}), "x")}), "Protocol error: invalid or unsupported column type: 37"},
      {colmetadata({col(B().raw({0xF0}), "x")}), "Protocol error: invalid or unsupported column type: 240"},
      {colmetadata({col(B().raw({0x62}), "x")}), "Protocol error: invalid or unsupported column type: 98"},
      // Bad UTF-16 in a message or a column name is a decoding failure, not a lost connection.
      {B().u8(0xAB).u16(0).u32(1).u8(0).u8(0).u16(1).u16(0xDC00), "UTF-16 error"},
      {B().u8(0x81).u16(1).u32(0).u16(1).raw({0x26, 4}).u8(1).u16(0xD800), "UTF-16 error"},
  };
  for (const auto& c : cases) {
    for (std::size_t ps : {4096u, 9u}) {
      // Each case runs once whole and once split into one-byte packets, always read 3 bytes at a
      // time.
      auto d = decode_reply(c.reply, ps, 3);
      // An empty expected text marks the one reply that must decode without error.
      if (c.text.empty()) {
        EXPECT_FALSE(d.error);
        continue;
      }
      ASSERT_TRUE(d.error) << c.text;
      EXPECT_EQ(d.error->to_string(), c.text);
    }
  }
}

TEST(TokenStream, EnvChangesUpdateTheContext) {
  // The routing body's length of 13 covers the 1-byte protocol, the 2-byte port, the 2-byte name
  // length and "db2" as six UTF-16 bytes. The wire is read 5 bytes at a time.
  auto c = connection_with(
      packets(cat({env_packet_size("8192", "4096"), envchange(B().u8(8).u8(8).raw({1, 2, 3, 4, 5, 6, 7, 8}).u8(0)),
                   envchange(B().u8(7).u8(5).raw(kLatin1).u8(0)), envchange(B().u8(2).bvar("us").bvar("")),
                   envchange(B().u8(1).bvar("new").bvar("old")),
                   envchange(B().u8(20).u16(13).u8(0).u16(1433).u16(3).utf16("db2")), done(0)})),
      5);
  auto d = decode_all(*c);
  ASSERT_FALSE(d.error) << d.error->to_string();
  EXPECT_EQ(c->context().packet_size, 8192u);
  EXPECT_EQ(c->context().transaction, (std::array<std::uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
  const auto& ps = d.tokens[0].as<TokenEnvChange>();
  EXPECT_EQ(ps.new_size, 8192u);
  EXPECT_EQ(ps.old_size, 4096u);
  const auto& coll = d.tokens[2].as<TokenEnvChange>();
  ASSERT_TRUE(coll.new_collation);
  // An old-value length byte of 0 yields no old collation, not an empty one.
  EXPECT_FALSE(coll.old_collation);
  EXPECT_EQ(coll.new_collation->to_string(), "windows-1252");
  // A type-2 change is decoded but kept only as Ignored.
  EXPECT_EQ(d.tokens[3].as<TokenEnvChange>().kind, TokenEnvChange::Kind::Ignored);
  EXPECT_EQ(d.tokens[4].as<TokenEnvChange>().new_name, "new");
  const auto& rt = d.tokens[5].as<TokenEnvChange>();
  EXPECT_EQ(rt.kind, TokenEnvChange::Kind::Routing);
  EXPECT_EQ(rt.host, "db2");
  EXPECT_EQ(rt.port, 1433);

  auto& t = static_cast<detail::MemoryTransport&>(c->transport());
  // A type-9 change with an empty new value and the 8-byte old descriptor; after it, the context's
  // transaction must be all zeros again.
  t.append_input(packets(cat({envchange(B().u8(9).u8(0).u8(8).raw({1, 2, 3, 4, 5, 6, 7, 8})), done(0)})));
  (void)c->send(PacketType::SQLBatch, 1, {});
  ASSERT_FALSE(decode_all(*c).error);
  EXPECT_EQ(c->context().transaction, (std::array<std::uint8_t, 8>{}));
}

TEST(TokenStream, OtherTokens) {
  // The order token's length of 4 covers two 2-byte column indexes. The feature ack holds feature
  // 2 with 32 bytes, then the 0xFF terminator. The return value has ordinal 1, name "@r", status
  // 1, user type, flags, type bytes 0x26, 4, and then the value 77.
  Bytes reply = cat({B().u8(0x79).u32(5), B().u8(0xA9).u16(4).u16(1).u16(2), loginack(),
                     B().u8(0xAE).u8(0x02).u32(32).raw(Bytes(32, 7)).u8(0xFF), B().u8(0xED).u16(2).raw({9, 9}),
                     B().u8(0xAC).u16(1).bvar("@r").u8(1).u32(0).u16(0).raw({0x26, 4}).u8(4).u32(77),
                     done(DoneStatus::More | DoneStatus::Count, 2, 0xFF), done(0, 0, 0xFE)});
  // Packets of 11 bytes carry 3 payload bytes each, read 2 bytes at a time.
  auto d = decode_reply(reply, 11, 2);
  ASSERT_FALSE(d.error) << d.error->to_string();
  // The done token byte selects the kind: 0xFF gives DoneInProc and 0xFE gives DoneProc.
  ASSERT_EQ(kinds(d), (std::vector<TK>{TK::ReturnStatus, TK::Order, TK::LoginAck, TK::FeatureExtAck, TK::Sspi,
                                       TK::ReturnValue, TK::DoneInProc, TK::DoneProc}));
  EXPECT_EQ(d.tokens[0].as<std::uint32_t>(), 5u);
  EXPECT_EQ(d.tokens[1].as<TokenOrder>().column_indexes, (std::vector<std::uint16_t>{1, 2}));
  EXPECT_EQ(d.tokens[2].as<TokenLoginAck>().prog_name, "Test Server");
  // The 32 bytes under feature 2 are read as a nonce.
  ASSERT_TRUE(d.tokens[3].as<TokenFeatureExtAck>().features.at(0).nonce);
  EXPECT_EQ(d.tokens[5].as<TokenReturnValue>().value, ColumnData::i32(77));
  EXPECT_EQ(d.tokens[6].as<TokenDone>().done_rows, 2u);
}

// Every flag value, even 0xFFFF, must be accepted and stored unchanged in the column's base flags.
TEST(TokenStream, ColumnFlagsDefinedByTheProtocolAreAccepted) {
  // Bit 2 (updateable read/write), bits 6 to 9 (ODBC, fixed-length CLR type) may all be set
  // by a real server.
  for (std::uint16_t flags : {0x0009, 0x0004, 0x0040, 0x0100, 0x0200, 0x0344, 0xFFFF}) {
    auto d = decode_reply(cat({colmetadata({col(B().raw({0x26, 4}), "a", flags)}), done(0)}));
    ASSERT_FALSE(d.error) << flags << ": " << d.error->to_string();
    EXPECT_EQ(d.tokens[0].as<std::shared_ptr<const TokenColMetaData>>()->columns[0].base.flags, flags);
  }
}

TEST(TokenStream, EmptyColumnListAndNames) {
  // A metadata token with count 0xFFFF has no column bytes after it and yields an empty column
  // list. The second name needs a surrogate pair for the emoji and must come back as the same
  // UTF-8.
  auto d = decode_reply(cat({B().u8(0x81).u16(0xFFFF), colmetadata({col(B().raw({0x26, 4}), "naïve 😀")}), done(0)}));
  ASSERT_FALSE(d.error);
  EXPECT_TRUE(d.tokens[0].as<std::shared_ptr<const TokenColMetaData>>()->columns.empty());
  EXPECT_EQ(d.tokens[1].as<std::shared_ptr<const TokenColMetaData>>()->columns[0].col_name, "naïve 😀");
}
