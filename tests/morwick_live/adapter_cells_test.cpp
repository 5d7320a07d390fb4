// The SQL Server adapter's result sets and cells, from replies built by hand and read through the
// real wire client over memory.
#include <gtest/gtest.h>

#include "client/transport.hpp"
#include "db/sqlserver_cells.hpp"
#include "morwick/client.hpp"
#include "wire_builder.hpp"

using namespace mwtest;

namespace {
// The option table holds a big-endian offset and length for each entry: option 0 at offset 11 for
// 6 bytes, option 1 at 17 for 1 byte, then 0xFF. Offset 11 is the table's own size, two 5-byte
// entries plus the terminator.
Bytes prelogin_reply() {
  return B().u8(0).u16be(11).u16be(6).u8(1).u16be(17).u16be(1).u8(0xFF).raw({15, 0, 7, 0xD0, 0, 0}).u8(2);
}

// The sets of one reply, or the adapter's error.
std::expected<std::vector<models::QueryResult>, db::DbError> sets_of(const Bytes& reply, std::size_t ps = 4096) {
  // The wire holds the pre-login reply, the login reply and the query reply, in that order. Only
  // the query reply's packet size varies, and the transport hands out 3 bytes per read.
  Bytes wire = cat({packets(prelogin_reply()), packets(cat({loginack(), done(0)})), packets(reply, ps)});
  auto client = morwick::Client::connect_over(
      morwick::Config().encryption(morwick::EncryptionLevel::NotSupported),
      std::make_unique<morwick::detail::MemoryTransport>(wire, 3));
  EXPECT_TRUE(client);
  auto stream = client->simple_query("x");
  EXPECT_TRUE(stream) << stream.error().to_string();
  // An error anywhere in the stream returns the adapter's error instead of any sets.
  auto outcome = db::sqlserver::collect_sets(*stream);
  if (!outcome) return std::unexpected(std::move(outcome.error()));
  EXPECT_EQ(outcome->written.count(), 0u);  // a few sets stay records
  return std::move(outcome->results);
}

const Bytes kIntCol = col(B().raw({0x26, 4}), "a");
Bytes meta() { return colmetadata({kIntCol}); }
// The value is sent as its two's-complement bits, so row(-2) reads back as -2.
Bytes row(std::int32_t v) { return B().u8(0xD1).u8(4).u32(static_cast<std::uint32_t>(v)); }
// Count together with More marks a done whose count is used and that has more results after it.
Bytes counted(std::uint64_t n) { return done(morwick::DoneStatus::Count | morwick::DoneStatus::More, n); }

// The data bytes follow the 0xD1 row byte unchanged, so each case gives its own length prefix
// where the type needs one. The result is the first set's row JSON, or the error text.
std::string cell(const Bytes& type_info, const Bytes& data) {
  auto sets = sets_of(cat({colmetadata({col(type_info, "c")}), B().u8(0xD1).raw(data), done(0)}));
  if (!sets) return "error: " + sets.error().text;
  return sets->at(0).rows.json;
}
}  // namespace

// "count only" shows that a count with no metadata still forms a set with a message but no
// rows_affected. In "later counts" a second count adds a message while rows_affected keeps the
// first. A done without Count adds no message. "empty" still gives one set, and an info after the
// last row joins that set even without a done.
TEST(SqlServerSets, AssemblyOfMessagesAndCounts) {
  struct Case {
    const char* what;
    Bytes reply;
    std::vector<std::vector<std::string>> messages;  // per set
    std::vector<std::optional<std::uint64_t>> affected;
    std::vector<std::size_t> rows;
  } cases[] = {
      {"two sets", cat({meta(), row(1), counted(1), meta(), row(2), counted(1)}),
       {{"(1 row affected)"}, {"(1 row affected)"}}, {1, 1}, {1, 1}},
      {"info first", cat({info_token("a"), meta(), row(1), counted(1)}), {{"a", "(1 row affected)"}}, {1}, {1}},
      {"count only", counted(3), {{"(3 rows affected)"}}, {std::nullopt}, {0}},
      {"later counts", cat({meta(), row(1), counted(1), counted(5)}), {{"(1 row affected)", "(5 rows affected)"}}, {1}, {1}},
      {"zero", cat({meta(), counted(0)}), {{"(0 rows affected)"}}, {0}, {0}},
      {"no count", cat({meta(), row(1), done(morwick::DoneStatus::More), done(0, 0, 0xFE)}), {{}}, {std::nullopt}, {1}},
      {"empty", {}, {{}}, {std::nullopt}, {0}},
      {"info after rows", cat({meta(), row(1), info_token("late")}), {{"late"}}, {std::nullopt}, {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sets = sets_of(c.reply);
    ASSERT_TRUE(sets) << sets.error().text;
    ASSERT_EQ(sets->size(), c.messages.size());
    for (std::size_t i = 0; i < sets->size(); ++i) {
      EXPECT_EQ((*sets)[i].messages, c.messages[i]);
      EXPECT_EQ((*sets)[i].rows_affected, c.affected[i]);
      EXPECT_EQ((*sets)[i].rows.count, c.rows[i]);
      EXPECT_EQ((*sets)[i].duration_ms, 0u);
    }
  }
  auto two = sets_of(cat({meta(), row(1), row(-2), done(0)}));
  // Each row is a bracketed array; rows are joined by commas with no outer brackets.
  EXPECT_EQ(two->at(0).rows.json, "[1],[-2]");
  EXPECT_EQ(two->at(0).columns, (std::vector<std::string>{"a"}));
}

TEST(SqlServerSets, ErrorsFailTheWholeReply) {
  // A server error after a row discards that row and fails the reply, classed as Other.
  auto server = sets_of(cat({meta(), row(1), error_token(8134, "Divide by zero error encountered."), done(2)}));
  ASSERT_FALSE(server);
  EXPECT_EQ(server.error().text,
            "query failed: Token error: 'Divide by zero error encountered.' on server SQL1 executing  on line 1 "
            "(code: 8134, state: 1, class: 16)");
  EXPECT_EQ(server.error().error_class, db::DbErrorClass::Other);
  // A row cut short after its length byte runs out of wire and is classed ConnectionLost; rfind at
  // 0 checks the prefix.
  auto lost = sets_of(cat({meta(), row(1), B().u8(0xD1).u8(4)}));
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().error_class, db::DbErrorClass::ConnectionLost);
  EXPECT_EQ(lost.error().text.rfind("query failed: An error occured during the attempt of performing I/O: ", 0), 0u);
}

// 9007199254740993 is 2^53+1 and must print exactly, and 0x34 with FE FF is -2 little-endian.
// Money is two 32-bit halves, high first, so 123400 ten-thousandths prints as 12.34.
TEST(SqlServerSets, Cells) {
  // Decimal data is a length of 5, a sign byte (1 positive, 0 negative) and a 4-byte magnitude,
  // with the scale applied: 5 at scale 2 is "0.05" and 0x3039 at scale 0 is "12345". Decimals are
  // JSON strings, and the float bytes for 0.1f print as their double value.
  struct Case {
    // Datetime's 45291 days after 1900-01-01 is 2024-01-02. The date bytes 0x46, 0x46, 0x0B are
    // 738886 little-endian, also 2024-01-02, and time 0x008CA0 at scale 0 is 36000 s, 10:00. The
    // GUID prints its first three groups byte-reversed.
    Bytes ti, data;
    // A binary of length 0 prints "0x", not null. A zero length byte, an all-ones length, type
    // 0x1F with no data, an infinite float and a datetime beyond year 9999 each print null.
    std::string json;
  } cases[] = {
      {{0x26, 8}, cat({{8}, B().u64(9007199254740993ull)}), "[9007199254740993]"},
      {{0x26, 1}, {1, 255}, "[255]"},
      {{0x34}, {0xFE, 0xFF}, "[-2]"},
      {{0x6E, 8}, cat({{8}, B().u32(0).u32(123400)}), "[12.34]"},
      {{0x6A, 5, 5, 2}, {5, 1, 5, 0, 0, 0}, "[\"0.05\"]"},
      {{0x6A, 5, 5, 2}, {5, 1, 150, 0, 0, 0}, "[\"1.50\"]"},
      {{0x6A, 5, 5, 2}, {5, 0, 5, 0, 0, 0}, "[\"-0.05\"]"},
      {{0x6A, 5, 5, 3}, {5, 1, 0, 0, 0, 0}, "[\"0.000\"]"},
      {{0x6A, 5, 5, 0}, {5, 1, 0x39, 0x30, 0, 0}, "[\"12345\"]"},
      {{0x6D, 4}, {4, 0xCD, 0xCC, 0xCC, 0x3D}, "[0.10000000149011612]"},
      // 2024-01-02 03:04:05.1234567: 738886 days, 110451234567 ticks of 100 ns
      {{0x2A, 7}, cat({{8}, B().u32(static_cast<std::uint32_t>(110451234567ull & 0xFFFFFFFF)).u8(110451234567ull >> 32), {0x46, 0x46, 0x0B}}),
       "[\"2024-01-02 03:04:05.123456700\"]"},
      {{0x3D}, B().u32(45291).u32((3 * 3600 + 4 * 60 + 5) * 300), "[\"2024-01-02 03:04:05\"]"},
      // 2024-01-02 03:04:05 +05:30 is 2024-01-01 21:34:05 UTC
      {{0x2B, 0}, cat({{8}, B().u16(77645 & 0xFFFF).u8(77645 >> 16), {0x45, 0x46, 0x0B}, B().u16(330)}),
       "[\"2024-01-02T03:04:05+05:30\"]"},
      {{0x2B, 0}, cat({{8}, B().u16(0).u8(0), {0x46, 0x46, 0x0B}, B().u16(0)}), "[\"2024-01-02T00:00:00+00:00\"]"},
      {{0x29, 0}, {3, 0xA0, 0x8C, 0x00}, "[\"10:00:00\"]"},
      {{0x28}, {3, 0x46, 0x46, 0x0B}, "[\"2024-01-02\"]"},
      {{0x24, 16}, cat({{16}, Bytes{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}}),
       "[\"33221100-5544-7766-8899-aabbccddeeff\"]"},
      {{0xA5, 0x10, 0}, {1, 0, 255}, "[\"0xFF\"]"},
      {{0xA5, 0x10, 0}, {0, 0}, "[\"0x\"]"},
      {cat({{0xE7, 0x10, 0}, kLatin1}), B().u16(4).utf16("hé"), "[\"hé\"]"},
      {{0xF1, 0}, B().u64(0xFFFFFFFFFFFFFFFEull).u32(8).utf16("<a/>").u32(0), "[\"<a/>\"]"},
      {{0x32}, {1}, "[true]"},
      {{0x26, 4}, {0}, "[null]"},
      {{0xF1, 0}, B().u64(~0ull), "[null]"},
      {{0x1F}, {}, "[null]"},
      {{0x6D, 8}, cat({{8}, B().u64(0x7FF0000000000000ull)}), "[null]"},  // infinity
      {{0x3D}, B().u32(0x7FFFFFFF).u32(0), "[null]"},                      // beyond year 9999
  };
  for (const auto& c : cases) EXPECT_EQ(cell(c.ti, c.data), c.json);
}

TEST(SqlServerSets, DecodingFailuresAreNotLostConnections) {
  // Bad UTF-16 in a column name or in a message, and a decimal beyond 38 digits: the connection
  // is still in step, so nothing may reconnect or re-run the text.
  const Bytes bad_name = B().u8(0x81).u16(1).u32(0).u16(1).raw({0x26, 4}).u8(1).u16(0xD800);
  const Bytes bad_info = B().u8(0xAB).u16(14).u32(1).u8(0).u8(0).u16(1).u16(0xDC00).u8(0).u8(0).u32(1);
  // Precision 38 over 17 bytes: a sign byte, then 16 bytes of all ones, which is 2^128-1 with 39
  // digits and is rejected.
  const Bytes big_decimal = cat({colmetadata({col({0x6C, 17, 38, 0}, "d")}), B().u8(0xD1).u8(17).u8(1).u64(~0ull).u64(~0ull)});
  struct Case {
    const char* what;
    Bytes reply;
    std::string text;
  } cases[] = {
      {"column name", cat({meta(), row(1), counted(1), bad_name, done(0)}), "query failed: UTF-16 error"},
      {"message", cat({meta(), row(1), bad_info, done(0)}), "query failed: UTF-16 error"},
      {"decimal", cat({big_decimal, done(0)}), "query failed: Protocol error: decimal: value has more than 38 digits"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto sets = sets_of(c.reply);
    ASSERT_FALSE(sets);
    EXPECT_EQ(sets.error().text, c.text);
    // Each failure is classed Other, not ConnectionLost.
    EXPECT_EQ(sets.error().error_class, db::DbErrorClass::Other);
  }
}

// Each set names its columns' types as the server does; one wire type stands for several of them
// by its length (INTN of 8 bytes is bigint, MONEYN of 4 smallmoney).
TEST(SqlServerSets, ColumnTypesAreTheServersNames) {
  const Bytes collation = B().raw({0x09, 0x04, 0xD0, 0x00, 0x34});
  // Five collation bytes follow the 0xE7 type and its 16-bit maximum length; 0x26 and 0x6E are
  // told apart by their length byte.
  auto sets = sets_of(cat({colmetadata({col(B().raw({0x26, 8}), "a"), col(B().raw({0x26, 4}), "b"),
                                        col(B().raw({0x6E, 4}), "c"), col(B().raw({0x6F, 4}), "d"),
                                        col(B().raw({0xE7}).u16(100).raw(collation), "e"),
                                        col(B().raw({0xA5}).u16(16), "f"), col(B().raw({0x6A, 17, 38, 10}), "g"),
                                        col(B().raw({0x68, 1}), "h")}),
                           done(0)}));
  ASSERT_TRUE(sets) << sets.error().text;
  EXPECT_EQ(sets->at(0).column_types, (std::vector<std::string>{"bigint", "int", "smallmoney", "smalldatetime",
                                                                 "nvarchar", "varbinary", "decimal", "bit"}));
}
