/*
 * Tests the TDS client over an in-memory transport. Each server reply is built with the wire
 * builder, cut into packets and queued before connecting, and the bytes the client writes are read
 * back through the transport's written handle and split into packets. connect logs in over such a
 * transport, and drain reads a QueryStream to its end. The tests cover login framing and failures,
 * packet size and ids, skipping unread replies, item order across result sets and the transaction
 * descriptor in request headers.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "client/connection.hpp"
#include "morwick/client.hpp"
#include "wire_builder.hpp"

using namespace morwick;
using namespace mwtest;

namespace {
// An option table of VERSION (token 0, offset 11, length 6) and ENCRYPTION (token 1, offset 17,
// length 1), closed by 0xFF. Offset 11 is two 5-byte entries plus the terminator, and the
// encryption byte follows the six version bytes.
Bytes prelogin_reply(std::uint8_t enc = 2) {
  // VERSION, ENCRYPTION, terminator
  return B().u8(0).u16be(11).u16be(6).u8(1).u16be(17).u16be(1).u8(0xFF).raw({15, 0, 7, 0xD0, 0, 0}).u8(enc);
}
// A successful login reply: LOGINACK, an ENVCHANGE of type 1 naming the database master, any extra
// tokens, and a DONE last, without which login fails, as the Never got DONE case shows.
Bytes login_ok(std::initializer_list<Bytes> extra = {}) {
  Bytes b = cat({loginack(), envchange(B().u8(1).bvar("master").bvar(""))});
  for (const auto& e : extra) b.insert(b.end(), e.begin(), e.end());
  Bytes d = done(0);
  b.insert(b.end(), d.begin(), d.end());
  return b;
}

// written shares the transport's output buffer, so the sent bytes stay readable after the
// transport moves into the client.
struct Session {
  std::shared_ptr<Bytes> written;
  Result<Client> client = std::unexpected(Error::protocol("not connected"));
};

// A client logged in over memory: the server's replies are all queued up front.
Session connect(const std::vector<Bytes>& replies, Config cfg = Config(), std::size_t ps = 4096, std::size_t chunk = 4096) {
  Bytes wire;
  for (const auto& r : replies) {
    // Each reply is framed on its own, so each ends in its own end-of-message packet; chunk caps
    // how many bytes one transport read returns.
    auto p = packets(r, ps);
    wire.insert(wire.end(), p.begin(), p.end());
  }
  auto t = std::make_unique<detail::MemoryTransport>(wire, chunk);
  Session s;
  s.written = t->written_handle();
  // Encryption off and SQL login are set on top of whatever cfg holds, so callers pass only the
  // other options.
  cfg.encryption(EncryptionLevel::NotSupported).authentication(AuthMethod::sql_server("sa", "pw"));
  s.client = Client::connect_over(std::move(cfg), std::move(t));
  return s;
}

struct Sent {
  std::uint8_t type, status, id;
  Bytes payload;
};
// Walks packet headers, whose big-endian length at bytes 2 and 3 counts the 8-byte header too; a
// tail shorter than a header is dropped.
std::vector<Sent> split(const Bytes& w) {
  std::vector<Sent> out;
  std::size_t pos = 0;
  while (pos + 8 <= w.size()) {
    std::size_t len = (w[pos + 2] << 8) | w[pos + 3];
    out.push_back({w[pos], w[pos + 1], w[pos + 6], Bytes(w.begin() + pos + 8, w.begin() + pos + len)});
    pos += len;
  }
  return out;
}

struct Items {
  std::vector<QueryItem::Kind> kinds;
  std::vector<QueryItem> items;
  std::optional<Error> error;
};
// Stops at the stream's end or at its first error, which is kept; earlier items are moved out in
// order.
Items drain(QueryStream& s) {
  Items it;
  for (;;) {
    auto n = s.next();
    if (!n) {
      it.error = n.error();
      break;
    }
    if (!*n) break;
    it.kinds.push_back((*n)->kind());
    it.items.push_back(std::move(**n));
  }
  return it;
}
using QK = QueryItem::Kind;
// Two columns, a and b, of type byte 0x26 with length 4, which the client reports as Int4; kRow2
// is a ROW token with the values 1 and 2, each after its length byte.
const Bytes kMeta2 = colmetadata({col(B().raw({0x26, 4}), "a"), col(B().raw({0x26, 4}), "b")});
const Bytes kRow2 = B().u8(0xD1).u8(4).u32(1).u8(4).u32(2);
}  // namespace

TEST(Client, LoginAndFirstBatchOnTheWire) {
  auto s = connect({prelogin_reply(), login_ok(), cat({kMeta2, kRow2, done(DoneStatus::Count, 1)})},
                   Config().host("db1").database("sales"));
  ASSERT_TRUE(s.client) << s.client.error().to_string();
  auto q = s.client->simple_query("SELECT 1");
  ASSERT_TRUE(q) << q.error().to_string();
  auto items = drain(*q);
  EXPECT_FALSE(items.error);
  EXPECT_EQ(items.kinds, (std::vector<QK>{QK::Metadata, QK::Row, QK::Done}));
  // Three packets went out: PRELOGIN (type 0x12, id 0), LOGIN7 (type 0x10, id 1, status 1 marking
  // the message end) and the batch.
  auto sent = split(*s.written);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].type, 0x12);
  EXPECT_EQ(sent[0].id, 0);
  EXPECT_EQ(sent[0].payload.size(), 33u);
  EXPECT_EQ(sent[0].payload[21 + 6], 2);  // ENCRYPTION value as asked
  EXPECT_EQ(sent[1].type, 0x10);
  EXPECT_EQ(sent[1].id, 1);
  EXPECT_EQ(sent[1].status, 1);
  // Exact SQL batch packet of "SELECT 1" with a zero descriptor.
  Bytes w = *s.written;
  // The batch packet is 46 bytes, 0x2E in its header. That is 8 of packet header, then 22 of
  // ALL_HEADERS: one transaction-descriptor header of 18 bytes with 8 zero descriptor bytes and a
  // request count of 1. The last 16 bytes are the UTF-16 text.
  std::size_t at = w.size() - 46;
  Bytes batch(w.begin() + at, w.end());
  B want;
  want.raw({0x01, 0x01, 0x00, 0x2E, 0x00, 0x00, 0x02, 0x00});
  want.raw({0x16, 0, 0, 0, 0x12, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0}).utf16("SELECT 1");
  EXPECT_EQ(batch, want.b);
}

TEST(Client, NoBufferKeepsTheLoginRecordAfterLogin) {
  // The scrambled password as LOGIN7 carries it: UTF-16LE, nibbles swapped, XOR 0xA5.
  const std::string password = "s3cret-pw";
  Bytes scrambled;
  for (char ch : password)
    for (std::uint8_t b : {static_cast<std::uint8_t>(ch), std::uint8_t{0}})
      scrambled.push_back(static_cast<std::uint8_t>(((b << 4) | (b >> 4)) ^ 0xA5));
  // A long user name makes the LOGIN7 span two packets.
  for (std::size_t user_len : {2u, 2100u}) {
    Bytes wire = cat({packets(prelogin_reply()), packets(login_ok())});
    auto t = std::make_unique<detail::MemoryTransport>(wire);
    auto written = t->written_handle();
    Config cfg;
    cfg.encryption(EncryptionLevel::NotSupported).authentication(AuthMethod::sql_server(std::string(user_len, 'u'), password));
    auto client = Client::connect_over(std::move(cfg), std::move(t));
    ASSERT_TRUE(client) << client.error().to_string();
    // It did travel (so the search below would find it)...
    EXPECT_NE(std::search(written->begin(), written->end(), scrambled.begin(), scrambled.end()), written->end());
    // ...but the connection's framing buffer no longer holds it, nor anything else.
    const Bytes& out = client->connection().send_buffer();
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(std::search(out.begin(), out.end(), scrambled.begin(), scrambled.end()), out.end());
  }
}

TEST(Client, LoginReplies) {
  // Only the first of two error tokens is reported. An ENVCHANGE of type 20 becomes a redirect
  // error naming host and port. A LOGINACK without DONE, an error without DONE and a LOGINACK with
  // an unknown TDS version each fail login.
  struct Case {
    Bytes reply;
    std::string text;
  } cases[] = {
      {cat({error_token(18456, "Login failed for user 'sa'."), error_token(1, "second"), done(DoneStatus::Error)}),
       "Token error: 'Login failed for user 'sa'.' on server SQL1 executing  on line 1 (code: 18456, state: 1, class: 16)"},
      {cat({loginack(), envchange(B().u8(20).u16(13).u8(0).u16(11433).u16(3).utf16("db2")), done(0)}),
       "Server requested a connection to an alternative address: `db2:11433`"},
      {cat({loginack()}), "Protocol error: Never got DONE token."},
      {cat({error_token(4060, "Cannot open database")}),
       "Token error: 'Cannot open database' on server SQL1 executing  on line 1 (code: 4060, state: 1, class: 16)"},
      {cat({loginack(0x75000000), done(0)}), "Protocol error: Login ACK: Invalid TDS version"},
  };
  for (const auto& c : cases) {
    auto s = connect({prelogin_reply(), c.reply});
    ASSERT_FALSE(s.client) << c.text;
    EXPECT_EQ(s.client.error().to_string(), c.text);
  }
  // The server closes instead of answering the PRELOGIN.
  auto gone = connect({});
  ASSERT_FALSE(gone.client);
  EXPECT_EQ(gone.client.error().to_string(), "An error occured during the attempt of performing I/O: failed to fill whole buffer");
  // A PRELOGIN reply split over two packets.
  auto split_reply = connect({prelogin_reply(), login_ok()}, Config(), 12);
  EXPECT_TRUE(split_reply.client) << split_reply.client.error().to_string();
  // Asking On of a server that does not support encryption fails.
  Bytes wire = cat({packets(prelogin_reply(2))});
  auto t = std::make_unique<detail::MemoryTransport>(wire);
  auto r = Client::connect_over(Config().encryption(EncryptionLevel::On), std::move(t));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Protocol error: Server does not allow the requested encryption level.");
}

TEST(Client, EndlessPreloginReplyIsRefused) {
  // Twenty 4000-byte packets, each with its status byte cleared so none ends the message; the
  // client stops with an error instead of buffering without end.
  Bytes wire;
  for (int i = 0; i < 20; ++i) {
    Bytes p = packets(Bytes(4000, 0xFF), 4096);
    p[1] = 0;  // never the end of the message
    wire.insert(wire.end(), p.begin(), p.end());
  }
  auto r = Client::connect_over(Config().encryption(EncryptionLevel::NotSupported),
                                std::make_unique<detail::MemoryTransport>(wire));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Protocol error: prelogin reply too long");
}

TEST(Client, PacketSizeChangeCutsLaterRequests) {
  // The ENVCHANGE sets the packet size to 8000, so the 10000-byte body is cut into 7992 bytes
  // (8000 minus the 8-byte header) with status 0, and 2008 with status 1, both under one packet
  // id.
  auto s = connect({prelogin_reply(), login_ok({env_packet_size("8000", "4096")}), done(0)});
  ASSERT_TRUE(s.client) << s.client.error().to_string();
  std::size_t before = s.written->size();
  // 22 bytes of headers + 2 * 4989 = 10000 bytes of body.
  auto q = s.client->simple_query(std::string(4989, 'x'));
  ASSERT_TRUE(q);
  auto sent = split(Bytes(s.written->begin() + before, s.written->end()));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].payload.size(), 7992u);
  EXPECT_EQ(sent[0].status, 0);
  EXPECT_EQ(sent[1].payload.size(), 2008u);
  EXPECT_EQ(sent[1].status, 1);
  EXPECT_EQ(sent[0].id, sent[1].id);
}

TEST(Client, PacketIdsWrapAfter255) {
  // PRELOGIN, LOGIN7 and 300 one-packet batches make 302 packets, and packet i carries id i modulo
  // 256, so the id goes from 255 back to 0.
  std::vector<Bytes> replies = {prelogin_reply(), login_ok()};
  for (int i = 0; i < 300; ++i) replies.push_back(done(0));
  auto s = connect(replies);
  ASSERT_TRUE(s.client);
  for (int i = 0; i < 300; ++i) {
    auto q = s.client->simple_query("x");
    ASSERT_TRUE(q) << i << ": " << q.error().to_string();
  }
  auto sent = split(*s.written);
  ASSERT_EQ(sent.size(), 302u);
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(sent[i].id, static_cast<std::uint8_t>(i)) << i;
}

TEST(Client, UnreadRepliesAreDrainedBeforeTheNextRequest) {
  Bytes big_rows;
  for (int i = 0; i < 500; ++i) big_rows.insert(big_rows.end(), kRow2.begin(), kRow2.end());
  Bytes first = cat({kMeta2, big_rows, done(DoneStatus::Count, 500)});
  Bytes second = cat({colmetadata({col(B().raw({0x26, 4}), "z")}), B().u8(0xD1).u8(4).u32(9), done(DoneStatus::Count, 1)});
  // Packets of 512 bytes spread the 500-row reply over many packets, and reads of 1, 100 and 65536
  // bytes vary where a read stops. The next query must skip the rest of the first reply to reach
  // its own.
  for (std::size_t chunk : {1u, 100u, 65536u}) {
    auto s = connect({prelogin_reply(), login_ok(), first, second, second}, Config(), 512, chunk);
    ASSERT_TRUE(s.client);
    {
      auto q = s.client->simple_query("SELECT big");
      ASSERT_TRUE(q);
      auto m = q->next();  // only the metadata is read; the rest stays on the wire
      ASSERT_TRUE(m && *m);
    }
    auto q2 = s.client->simple_query("SELECT z");
    ASSERT_TRUE(q2) << q2.error().to_string();
    auto items = drain(*q2);
    ASSERT_FALSE(items.error) << items.error->to_string();
    ASSERT_EQ(items.kinds, (std::vector<QK>{QK::Metadata, QK::Row, QK::Done}));
    EXPECT_EQ(items.items[1].as_row().get<std::int32_t>(0).value(), 9);
    EXPECT_EQ(items.items[0].as_metadata().columns->at(0).name, "z");
    // A reply read to its last packet but not decoded to its last token.
    {
      auto q3 = s.client->simple_query("SELECT z");
      ASSERT_TRUE(q3);
    }
  }
}

TEST(Client, BadFrameWhileDrainingIsALostConnection) {
  // The first reply's second packet has an invalid status byte; it is met while draining.
  Bytes first = cat({kMeta2, kRow2, kRow2, done(DoneStatus::Count, 2)});
  Bytes wire = cat({packets(prelogin_reply()), packets(login_ok()), packets(first, 64)});
  // The status byte of the first reply's second packet: past the framed PRELOGIN and login
  // replies, one full 64-byte packet, then the type byte.
  wire[packets(prelogin_reply()).size() + packets(login_ok()).size() + 64 + 1] = 0x09;
  auto client = Client::connect_over(Config().encryption(EncryptionLevel::NotSupported),
                                     std::make_unique<detail::MemoryTransport>(wire));
  ASSERT_TRUE(client) << client.error().to_string();
  {
    auto q = client->simple_query("a");
    ASSERT_TRUE(q);
  }
  // The first query read only its first packet, so the bad header is met while skipping the rest
  // of that reply, and the request fails as an I/O error.
  auto q = client->simple_query("b");
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().is_io());
  EXPECT_EQ(q.error().to_string(),
            "An error occured during the attempt of performing I/O: Protocol error: header: invalid packet status");
}

TEST(Client, QueryStreamItemOrder) {
  // One reply for four statements. 0x79 is a return-status token that yields no item, and the last
  // DONE carries 0xFE, read as DONEPROC.
  Bytes reply = cat({info_token("Changed database context to 'x'."), done(0), kMeta2, kRow2, done(DoneStatus::Count | DoneStatus::More, 1),
                     error_token(8134, "Divide by zero error encountered."), done(DoneStatus::Error | DoneStatus::More),
                     colmetadata({col(B().raw({0x26, 4}), "c")}), B().u8(0xD1).u8(4).u32(3), done(DoneStatus::Count, 1),
                     B().u8(0x79).u32(0), done(0, 0, 0xFE)});
  auto s = connect({prelogin_reply(), login_ok(), reply});
  ASSERT_TRUE(s.client);
  auto q = s.client->query("USE x; SELECT 1, 2; SELECT 1/0; SELECT 3", {});
  ASSERT_TRUE(q);
  auto items = drain(*q);
  EXPECT_EQ(items.kinds, (std::vector<QK>{QK::Info, QK::Done, QK::Metadata, QK::Row, QK::Done, QK::Done, QK::Metadata,
                                          QK::Row, QK::Done, QK::DoneProc}));
  // The divide-by-zero error is not an item: the stream yields every later item first and then
  // ends with that error.
  ASSERT_TRUE(items.error);
  EXPECT_EQ(items.error->kind(), Error::Kind::Server);
  EXPECT_EQ(items.error->server_error().code, 8134u);
  // result_index counts result sets: 0 for SELECT 1, 2 and 1 for SELECT 3, since the failed
  // statement produced none.
  EXPECT_EQ(items.items[2].as_metadata().result_index, 0u);
  EXPECT_EQ(items.items[3].as_row().result_index(), 0u);
  EXPECT_EQ(items.items[6].as_metadata().result_index, 1u);
  EXPECT_EQ(items.items[7].as_row().result_index(), 1u);
  const auto& row = items.items[3].as_row();
  ASSERT_EQ(row.cells().size(), 2u);
  EXPECT_EQ(row.cells()[1].first->name, "b");
  EXPECT_EQ(row.columns()[0].type, ColumnType::Int4);
  EXPECT_TRUE(items.items[4].as_done().has_count());
  EXPECT_EQ(items.items[4].as_done().done_rows, 1u);
  EXPECT_EQ(items.items[0].as_info().message, "Changed database context to 'x'.");
}

TEST(Client, RowsOfAReplyWithoutMetadataAreAnError) {
  // The first reply has metadata but no rows. The second has a row with no metadata of its own,
  // and the earlier request's metadata does not carry over.
  auto s = connect({prelogin_reply(), login_ok(), cat({kMeta2, done(0)}), cat({kRow2, done(0)})});
  ASSERT_TRUE(s.client);
  { auto q = s.client->simple_query("a"); ASSERT_TRUE(q); drain(*q); }
  auto q = s.client->simple_query("b");
  ASSERT_TRUE(q);
  auto items = drain(*q);
  ASSERT_TRUE(items.error);
  EXPECT_EQ(items.error->to_string(), "Protocol error: row received before any column metadata");
}

TEST(Client, FirstItemErrorFailsTheRequest) {
  // Byte 0x04 is no token type, and simple_query reads the first item itself, so the request fails
  // at once.
  auto s = connect({prelogin_reply(), login_ok(), B().u8(0x04)});
  ASSERT_TRUE(s.client);
  auto q = s.client->simple_query("x");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().to_string(), "Protocol error: invalid token type 4");
  // A server error as first token does not fail the request: it comes last.
  auto s2 = connect({prelogin_reply(), login_ok(), cat({error_token(1, "e"), done(DoneStatus::Error)}), B()});
  auto q2 = s2.client->simple_query("x");
  ASSERT_TRUE(q2);
  auto items = drain(*q2);
  EXPECT_EQ(items.kinds, (std::vector<QK>{QK::Done}));
  ASSERT_TRUE(items.error);
  // The connection ends before any reply: the request fails with an I/O error.
  auto s3 = connect({prelogin_reply(), login_ok()});
  auto q3 = s3.client->simple_query("x");
  ASSERT_FALSE(q3);
  EXPECT_TRUE(q3.error().is_io());
  // An empty reply is a stream that ends at once.
  auto s4 = connect({prelogin_reply(), login_ok(), B()});
  auto q4 = s4.client->simple_query("x");
  ASSERT_TRUE(q4);
  EXPECT_TRUE(drain(*q4).kinds.empty());
}

TEST(Client, TransactionDescriptorTravelsWithLaterRequests) {
  // ENVCHANGE type 8 begins a transaction with a new 8-byte descriptor; type 9 commits it, with an
  // empty new value and that descriptor as the old value.
  Bytes begin = cat({envchange(B().u8(8).u8(8).raw({9, 8, 7, 6, 5, 4, 3, 2}).u8(0)), done(0)});
  Bytes commit = cat({envchange(B().u8(9).u8(0).u8(8).raw({9, 8, 7, 6, 5, 4, 3, 2})), done(0)});
  auto s = connect({prelogin_reply(), login_ok(), begin, done(0), commit, done(0)});
  ASSERT_TRUE(s.client);
  auto run = [&](const char* sql) {
    auto q = s.client->simple_query(sql);
    ASSERT_TRUE(q);
    drain(*q);
  };
  run("BEGIN TRAN");
  std::size_t before = s.written->size();
  run("x");
  Bytes w(s.written->begin() + before, s.written->end());
  // The descriptor sits after the 8-byte packet header, the 4-byte total length, the 4-byte header
  // length and the 2-byte header type, so at request bytes 18 to 25.
  EXPECT_EQ(Bytes(w.begin() + 8 + 10, w.begin() + 8 + 18), (Bytes{9, 8, 7, 6, 5, 4, 3, 2}));
  run("COMMIT");
  before = s.written->size();
  run("y");
  Bytes w2(s.written->begin() + before, s.written->end());
  // After the commit the field goes back to eight zero bytes.
  EXPECT_EQ(Bytes(w2.begin() + 8 + 10, w2.begin() + 8 + 18), Bytes(8, 0));
}

TEST(Client, LoginFieldTooLongSendsNothing) {
  Bytes wire = packets(prelogin_reply());
  auto t = std::make_unique<detail::MemoryTransport>(wire);
  auto written = t->written_handle();
  // A 33000-character database name cannot be encoded into LOGIN7, so connect fails with an
  // encoding error before writing LOGIN7.
  auto r = Client::connect_over(Config().encryption(EncryptionLevel::NotSupported).database(std::string(33000, 'd')),
                                std::move(t));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Encoding);
  EXPECT_EQ(split(*written).size(), 1u);  // only the PRELOGIN went out
}
