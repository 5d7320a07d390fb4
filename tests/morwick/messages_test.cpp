/*
 * Checks outgoing message bytes and the prelogin reply decoder. The tests cover the prelogin
 * request and reply, the encryption negotiation table, the Login7 record with its password
 * scrambling, length limits and FEDAUTH extension, and the SQL batch, RPC and parameter encodings.
 * Most tests compare whole buffers or read offsets and lengths back out of them with get_u16le and
 * get_u32le.
 */
#include <gtest/gtest.h>

#include "tds/column_data.hpp"
#include "tds/messages.hpp"
#include "wire_builder.hpp"

using namespace morwick;
using namespace morwick::tds;
using mwtest::B;

TEST(Prelogin, RequestBytes) {
  PreloginMessage m = PreloginMessage::new_();
  m.encryption = EncryptionLevel::Off;
  // The instance name does not appear in the expected bytes, so the request leaves it out.
  m.instance_name = "ignored";
  Bytes out;
  m.encode(out);
  // Each option entry is five bytes: a token, a big-endian offset and a big-endian length. The
  // table ends with 0xFF, and four entries plus the terminator put the first data at 0x15 = 21.
  Bytes want = {0x00, 0x00, 0x15, 0x00, 0x06, 0x01, 0x00, 0x1B, 0x00, 0x01, 0x03, 0x00, 0x1C, 0x00, 0x04, 0x04,
                0x00, 0x20, 0x00, 0x01, 0xFF, 0x00, 0x03, 0x0C, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(out, want);

  // Requesting federated auth adds a fifth entry for token 0x06 and shifts every offset by five,
  // which puts its one byte at 0x26 and grows the message from 33 to 39 bytes.
  m.fed_auth_required = true;
  out.clear();
  m.encode(out);
  ASSERT_EQ(out.size(), 39u);
  EXPECT_EQ(Bytes(out.begin() + 20, out.begin() + 25), (Bytes{0x06, 0x00, 0x26, 0x00, 0x01}));
  EXPECT_EQ(out[0x26], 0x01);
  EXPECT_EQ(get_driver_version(), 199680u);
}

// The table takes five bytes per option plus the 0xFF terminator, so the first data starts at 5n +
// 1 and each later offset adds the previous option's size; two options of 6 and 1 bytes get
// offsets 11 and 17.
Bytes prelogin_reply(std::initializer_list<std::pair<std::uint8_t, Bytes>> opts) {
  B b;
  std::uint16_t off = static_cast<std::uint16_t>(opts.size() * 5 + 1);
  for (const auto& [tok, data] : opts) {
    b.u8(tok).u16be(off).u16be(static_cast<std::uint16_t>(data.size()));
    off = static_cast<std::uint16_t>(off + data.size());
  }
  b.u8(0xFF);
  for (const auto& o : opts) b.raw(o.second);
  return b;
}

TEST(Prelogin, ReplyDecoding) {
  Bytes nonce(32, 0x5A);
  // Token 0x01 value 3 decodes as Required, and 0x02 with a single zero byte leaves instance_name
  // unset. 0x06 value 1 sets fed_auth_required, and 0x07 carries the 32-byte nonce.
  auto m = PreloginMessage::decode(prelogin_reply({{0x00, {15, 0, 7, 0xD0, 0, 0}},
                                                   {0x01, {3}},
                                                   {0x02, {0}},
                                                   {0x05, Bytes(20, 1)},
                                                   {0x06, {1}},
                                                   {0x07, nonce}}));
  ASSERT_TRUE(m) << m.error().to_string();
  EXPECT_EQ(m->encryption, EncryptionLevel::Required);
  EXPECT_FALSE(m->instance_name.has_value());
  EXPECT_TRUE(m->fed_auth_required);
  ASSERT_TRUE(m->nonce);
  EXPECT_EQ((*m->nonce)[0], 0x5A);

  // Without an encryption option the reply reports NotSupported.
  auto none = PreloginMessage::decode(prelogin_reply({{0x00, {15, 0, 7, 0xD0, 0, 0}}}));
  ASSERT_TRUE(none);
  EXPECT_EQ(none->encryption, EncryptionLevel::NotSupported);

  struct Case {
    Bytes payload;
    std::string text;
  } cases[] = {
      {{}, "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {prelogin_reply({{0x01, {4}}}), "Protocol error: invalid encryption value: 4"},
      {prelogin_reply({{0x09, {4}}}), "Protocol error: unsupported prelogin token: 9"},
      {prelogin_reply({{0x03, {1, 2}}}), "Protocol error: should never happen"},
      {prelogin_reply({{0x07, Bytes(31, 0)}}), "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {prelogin_reply({{0x02, {'a', 'b'}}}), "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
      {Bytes{0x01, 0x00, 0x06}, "An error occured during the attempt of performing I/O: failed to fill whole buffer"},
  };
  // An empty payload, a 31-byte nonce, the instance name "ab" and a table cut off mid-entry all
  // fail as a read past the end. An encryption value of 4 and token 9 fail as protocol errors
  // instead.
  for (const auto& c : cases) {
    auto r = PreloginMessage::decode(c.payload);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().to_string(), c.text);
  }
}

TEST(Prelogin, NegotiationTable) {
  using E = EncryptionLevel;
  const E levels[] = {E::Off, E::On, E::NotSupported, E::Required};
  // rows: client Off, On, NotSupported, Required; columns: server Off, On, NotSupported, Required; -1 = fails
  const int table[4][4] = {{0, 1, 1, 1}, {-1, 1, -1, 1}, {1, 1, 2, 1}, {1, 1, 1, 1}};
  for (int c = 0; c < 4; ++c)
    for (int s = 0; s < 4; ++s) {
      PreloginMessage reply;
      reply.encryption = levels[s];
      // Read off the table: Required on either side gives On, and client On fails against server
      // Off or NotSupported. Client Off gets Off only from server Off, NotSupported stays
      // NotSupported only when both sides say so, and every other pair ends On.
      auto r = reply.negotiated_encryption(levels[c]);
      if (table[c][s] < 0) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), "Protocol error: Server does not allow the requested encryption level.");
      } else {
        ASSERT_TRUE(r);
        EXPECT_EQ(*r, levels[table[c][s]]) << c << "," << s;
      }
    }
}

// Reads the little-endian u16 at byte i, the form of every Login7 offset and length checked here.
std::uint16_t at16(const Bytes& b, std::size_t i) { return get_u16le(&b[i]); }

TEST(Login7, SqlLoginLayoutAndPasswordScramble) {
  LoginMessage m = LoginMessage::new_();
  m.username = "sa";
  m.password = "a";
  m.server_name = "db1";
  m.db_name = "master";
  Bytes out;
  ASSERT_TRUE(m.encode(out));
  // The leading u32 is the record's total length and must equal the buffer size.
  ASSERT_EQ(get_u32le(&out[0]), out.size());
  EXPECT_EQ(Bytes(out.begin() + 4, out.begin() + 8), (Bytes{0x04, 0x00, 0x00, 0x74}));
  EXPECT_EQ(get_u32le(&out[8]), 4096u);
  EXPECT_EQ(out[24], 0x60);
  EXPECT_EQ(out[25], 0x03);
  EXPECT_EQ(out[26], 0x00);
  EXPECT_EQ(out[27], 0x08);
  // host name empty at 94, user name "sa" at 94, password at 98, app name at 100
  EXPECT_EQ(at16(out, 36), 94);
  EXPECT_EQ(at16(out, 38), 0);
  EXPECT_EQ(at16(out, 40), 94);
  EXPECT_EQ(at16(out, 42), 2);
  EXPECT_EQ(at16(out, 44), 98);
  EXPECT_EQ(at16(out, 46), 1);
  // 'a' = 0x61 0x00: nibbles swapped then XOR 0xA5 -> 0xB3 0xA5
  EXPECT_EQ(out[98], 0xB3);
  EXPECT_EQ(out[99], 0xA5);
  EXPECT_EQ(at16(out, 48), 100);
  EXPECT_EQ(at16(out, 50), 7);  // "morwick"
  // Lengths count characters and offsets count bytes. The seven-character app name at 100 takes 14
  // bytes, so the server name "db1" starts at 114, and its 6 bytes put the database "master" at
  // 120.
  EXPECT_EQ(at16(out, 52), 114);
  EXPECT_EQ(at16(out, 54), 3);
  EXPECT_EQ(at16(out, 58), 0);  // no extension
  EXPECT_EQ(at16(out, 68), 120);
  EXPECT_EQ(at16(out, 70), 6);
  EXPECT_EQ(Bytes(out.begin() + 72, out.begin() + 78), (Bytes{0, 0, 0, 0, 0x2A, 0}));
  EXPECT_EQ(get_u32le(&out[90]), 0u);
  // 120 plus the 12 bytes of "master" gives 132.
  EXPECT_EQ(out.size(), 132u);

  LoginMessage empty = LoginMessage::new_();
  empty.username = "u";
  Bytes e;
  ASSERT_TRUE(empty.encode(e));
  EXPECT_EQ(at16(e, 46), 0);             // cchPassword 0
  EXPECT_EQ(at16(e, 44), at16(e, 48));   // ibPassword == ibAppName
  EXPECT_EQ(at16(e, 70), 0);             // no database
  // readonly sets and clears the 0x20 bit of type_flags.
  empty.readonly(true);
  EXPECT_EQ(empty.type_flags, 0x20);
  empty.readonly(false);
  EXPECT_EQ(empty.type_flags, 0x00);
}

TEST(Login7, AccessTokenExtension) {
  for (bool with_nonce : {false, true}) {
    LoginMessage m = LoginMessage::new_();
    FedAuthExtension fa{"tok", with_nonce, std::nullopt};
    if (with_nonce) fa.nonce = std::array<std::uint8_t, 32>{};
    m.fed_auth = fa;
    Bytes out;
    ASSERT_TRUE(m.encode(out));
    // With fed_auth set the byte at 27 reads 0x18 instead of the 0x08 of the SQL login.
    EXPECT_EQ(out[27], 0x18);
    EXPECT_EQ(at16(out, 42), 0);  // no user name
    EXPECT_EQ(at16(out, 46), 0);  // no password
    // The field at 56 gives the offset of a u32 that points just past itself, at the first
    // feature; its length at 58 is 4.
    std::size_t ib = at16(out, 56);
    EXPECT_EQ(at16(out, 58), 4);
    EXPECT_EQ(get_u32le(&out[ib]), ib + 4);
    EXPECT_EQ(out[ib + 4], 0x02);  // FEDAUTH
    // The feature length counts the options byte and the u32 token length (5), the token "tok" as
    // UTF-16 (6), and the 32-byte nonce when present.
    EXPECT_EQ(get_u32le(&out[ib + 5]), 5u + 6u + (with_nonce ? 32u : 0u));
    EXPECT_EQ(out[ib + 9], with_nonce ? 0x03 : 0x02);  // echo is the lowest bit
    EXPECT_EQ(get_u32le(&out[ib + 10]), 6u);
    EXPECT_EQ(out.back(), 0xFF);
    // ib + 4 (pointer) + 1 (feature id) + 4 (feature length) + 5 = ib + 14, then the token, the
    // nonce and the 0xFF terminator.
    EXPECT_EQ(out.size(), ib + 14 + 6 + (with_nonce ? 32u : 0u) + 1);
  }
}

TEST(Login7, FieldTooLongForItsSlotIsRefused) {
  LoginMessage m = LoginMessage::new_();
  // A 40000-character database name is refused with an Encoding error before anything is appended.
  m.db_name = std::string(40000, 'd');
  Bytes out = {1, 2, 3};
  auto r = m.encode(out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), Error::Kind::Encoding);
  EXPECT_EQ(r.error().to_string(), "Encoding error: login: the database name is too long");
  EXPECT_EQ(out, (Bytes{1, 2, 3}));  // nothing appended

  LoginMessage p = LoginMessage::new_();
  p.password = std::string(70000, 'p');
  // A 70000-character password is refused the same way.
  EXPECT_FALSE(p.encode(out));
  // A long token is fine: it lives in the extension with a 32-bit length.
  LoginMessage t = LoginMessage::new_();
  t.fed_auth = FedAuthExtension{std::string(9000, 't'), false, std::nullopt};
  EXPECT_TRUE(t.encode(out));
}

TEST(Requests, SqlBatchBytes) {
  BatchRequest req{"SELECT 1", {}};
  Bytes body;
  req.encode(body);
  // The leading u32 0x16 is this 22-byte prefix's own length; the text follows as UTF-16LE, two
  // bytes per ASCII character.
  Bytes want = {0x16, 0, 0, 0, 0x12, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0};
  for (char c : std::string("SELECT 1")) {
    want.push_back(static_cast<std::uint8_t>(c));
    want.push_back(0);
  }
  EXPECT_EQ(body, want);

  std::array<std::uint8_t, 8> tx = {1, 2, 3, 4, 5, 6, 7, 8};
  Bytes withtx;
  BatchRequest{"x", tx}.encode(withtx);
  // The 8 bytes passed as tx land at bytes 10 to 17 of the prefix.
  EXPECT_EQ(Bytes(withtx.begin() + 10, withtx.begin() + 18), Bytes(tx.begin(), tx.end()));

  Bytes emoji;
  BatchRequest{"\xF0\x9F\x98\x80", {}}.encode(emoji);
  // U+1F600 is written as the surrogate pair D83D DE00, each unit little-endian, right after the
  // 22-byte prefix.
  EXPECT_EQ(Bytes(emoji.begin() + 22, emoji.end()), (Bytes{0x3D, 0xD8, 0x00, 0xDE}));
}

TEST(Requests, SpExecuteSqlRpcBytes) {
  TokenRpcRequest req;
  req.params.push_back({"stmt", 0, ColumnData::string("SELECT 1")});
  req.params.push_back({"params", 0, ColumnData::string("")});
  Bytes body;
  ASSERT_TRUE(req.encode(body));
  B want;
  want.raw({0x16, 0, 0, 0, 0x12, 0, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01, 0, 0, 0});
  // After the same prefix come 0xFFFF and the procedure number 0x000A in place of a name, then two
  // zero bytes.
  want.raw({0xFF, 0xFF, 0x0A, 0x00, 0x00, 0x00});
  // Each parameter starts with its name length in characters, the UTF-16 name and a zero status
  // byte. Then comes type 0xE7 with max length 0x1F40 = 8000 bytes and five zero bytes where a
  // column's TYPE_INFO holds its collation, and finally the value length in bytes, 16 for the
  // eight characters.
  want.u8(4).utf16("stmt").u8(0).raw({0xE7, 0x40, 0x1F, 0, 0, 0, 0, 0}).u16(16).utf16("SELECT 1");
  want.u8(6).utf16("params").u8(0).raw({0xE7, 0x40, 0x1F, 0, 0, 0, 0, 0}).u16(0);
  EXPECT_EQ(body, want.b);
}

TEST(Requests, ParameterValueEncodings) {
  struct Case {
    ColumnData v;
    Bytes want;
    std::string type;
  } cases[] = {
      {ColumnData::null(ColumnData::Kind::I32), {0x1F}, "int"},
      {ColumnData::u8(7), {0x26, 1, 1, 7}, "tinyint"},
      {ColumnData::i16(-2), {0x26, 2, 2, 0xFE, 0xFF}, "smallint"},
      {ColumnData::i32(1), {0x26, 4, 4, 1, 0, 0, 0}, "int"},
      {ColumnData::i64(1), {0x26, 8, 8, 1, 0, 0, 0, 0, 0, 0, 0}, "bigint"},
      {ColumnData::f32(1.0f), {0x6D, 4, 4, 0, 0, 0x80, 0x3F}, "float(24)"},
      {ColumnData::f64(1.0), {0x6D, 8, 8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, "float(53)"},
      {ColumnData::bit(true), {0x68, 1, 1, 1}, "bit"},
      {ColumnData::string(""), {0xE7, 0x40, 0x1F, 0, 0, 0, 0, 0, 0, 0}, "nvarchar(4000)"},
      {ColumnData::binary({1, 2}), {0xA5, 0x40, 0x1F, 2, 0, 1, 2}, "varbinary(8000)"},
      {ColumnData::numeric(Numeric::new_with_scale(-5, 0)), {0x6C, 5, 1, 0, 5, 0, 5, 0, 0, 0}, "numeric(1,0)"},
      {ColumnData::date({1}), {0x28, 3, 1, 0, 0}, "date"},
      {ColumnData::time({1, 7}), {0x29, 7, 5, 1, 0, 0, 0, 0}, "time"},
      {ColumnData::datetime({1, 2}), {0x6F, 8, 8, 1, 0, 0, 0, 2, 0, 0, 0}, "datetime"},
      {ColumnData::smalldatetime({1, 2}), {0x6F, 4, 4, 1, 0, 2, 0}, "smalldatetime"},
      {ColumnData::datetime2({{1}, {1, 0}}), {0x2A, 0, 6, 1, 0, 0, 1, 0, 0}, "datetime2"},
      {ColumnData::datetimeoffset({{{1}, {1, 0}}, -60}), {0x2B, 0, 8, 1, 0, 0, 1, 0, 0, 0xC4, 0xFF}, "datetimeoffset"},
  };
  // Fixed-size values go out as a nullable type code, a max length and the actual length, so
  // tinyint 7 is 0x26 1 1 7. Numeric -5 is 0x6C, length 5, precision 1, scale 0, then a 5-byte
  // cell with sign 0 for negative and 5 as a little-endian u32. A typed NULL is the single byte
  // 0x1F.
  for (const auto& c : cases) {
    Bytes out;
    ASSERT_TRUE(encode_column(out, c.v));
    EXPECT_EQ(out, c.want) << c.v.debug_string();
    EXPECT_EQ(c.v.type_name(), c.type) << c.v.debug_string();
  }
  Uuid u;
  for (int i = 0; i < 16; ++i) u.bytes[i] = static_cast<std::uint8_t>(i);
  Bytes g;
  ASSERT_TRUE(encode_column(g, ColumnData::guid(u)));
  // The GUID's first three groups are byte-reversed on output, mirroring the decoding in the
  // column tests.
  EXPECT_EQ(g, (Bytes{0x24, 16, 16, 3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15}));

  Bytes xml;
  ASSERT_TRUE(encode_column(xml, ColumnData::xml(XmlData{"<a/>", nullptr})));
  B wx;
  // XML is written as PLP with an unknown total, one 8-byte chunk holding "<a/>" in UTF-16, and
  // the zero terminator.
  wx.raw({0xF1, 0}).u64(0xFFFFFFFFFFFFFFFEull).u32(8).utf16("<a/>").u32(0);
  EXPECT_EQ(xml, wx.b);

  std::string long_text(4001, 'x');
  Bytes lt;
  // 4001 characters exceed nvarchar(4000), so the value switches to the max form. That form is
  // size 0xFFFF, the unknown total at byte 8, one chunk of 4001 × 2 = 8002 bytes whose length sits
  // at 16, and the zero terminator, 20 + 8002 + 4 bytes in all.
  ASSERT_TRUE(encode_column(lt, ColumnData::string(long_text)));
  EXPECT_EQ(Bytes(lt.begin(), lt.begin() + 3), (Bytes{0xE7, 0xFF, 0xFF}));
  EXPECT_EQ(get_u64le(&lt[8]), 0xFFFFFFFFFFFFFFFEull);
  EXPECT_EQ(get_u32le(&lt[16]), 8002u);
  EXPECT_EQ(lt.size(), 20u + 8002u + 4u);
  EXPECT_EQ(ColumnData::string(long_text).type_name(), "nvarchar(max)");
  EXPECT_EQ(ColumnData::string(std::string(4000, 'x')).type_name(), "nvarchar(4000)");
  // Precision counts the five digits of 12345, so scale 3 gives numeric(5,3).
  EXPECT_EQ(ColumnData::numeric(Numeric::new_with_scale(12345, 3)).type_name(), "numeric(5,3)");
  EXPECT_EQ(ColumnData::null(ColumnData::Kind::Numeric).type_name(), "numeric");

  Bytes bad;
  // A time scale of 8 is refused when encoding.
  auto r = encode_column(bad, ColumnData::time({1, 8}));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Protocol error: timen: invalid scale 8");
}
