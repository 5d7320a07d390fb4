/*
 * Checks decoding of column TYPE_INFO and row cells for every supported type, the errors bad cells
 * raise, code page selection and strict text decoding, and how much memory a PLP value reserves.
 * decode_cell wraps one column in a reply made of COLMETADATA, a ROW token 0xD1 and DONE, decodes
 * it with decode_reply, and returns four things: the column type, the NULL the metadata implies,
 * the decoded cell and any error text. The type table compares all of these for each case, while
 * the error table compares only the text. One test watches the libraries loaded into the process
 * to see when ICU comes in.
 */
#include <link.h>

#include <string_view>

#include <gtest/gtest.h>

#include "reply_reader.hpp"
#include "tds/column_data.hpp"
#include "tds/text_codec.hpp"

using namespace morwick;
using namespace morwick::tds;
using namespace mwtest;
using CK = ColumnData::Kind;

namespace {
// Decodes one column (TYPE_INFO bytes) and one ROW cell through a reply cut into tiny packets.
struct Cell {
  // These two are filled from the metadata whenever any token decoded, so they stay empty only if
  // the reply failed before COLMETADATA was read.
  std::optional<ColumnType> type;
  std::optional<ColumnData> value;
  // The value a NULL in this column would take, which depends on the TYPE_INFO alone.
  std::optional<ColumnData> null_value;
  // Empty means no error, which is what the success tests compare against.
  std::string error;
};

Cell decode_cell(const Bytes& type_info, const Bytes& data, std::size_t ps = 9) {
  // The ROW token gets the cell bytes with no framing of its own, so data must be exactly what the
  // column's decoder consumes; any mismatch makes the cell and DONE bytes run into each other.
  auto d = decode_reply(cat({colmetadata({col(type_info, "c")}), B().u8(0xD1).raw(data), done(0)}), ps, 2);
  Cell c;
  // Tokens come out in order, so index 0 is the metadata and index 1 the row; a failure inside the
  // row still leaves the metadata, which is why each is checked on its own.
  if (!d.tokens.empty()) {
    const auto& meta = d.tokens[0].as<std::shared_ptr<const TokenColMetaData>>()->columns.at(0);
    c.type = meta.base.ty.column_type();
    c.null_value = meta.base.null_value();
  }
  if (d.tokens.size() > 1) c.value = d.tokens[1].as<TokenRow>().data.at(0);
  // The error is kept as text next to whatever decoded before it.
  if (d.error) c.error = d.error->to_string();
  return c;
}

Bytes chars(std::initializer_list<std::uint8_t> v) { return Bytes(v); }
}  // namespace

TEST(Columns, EveryTypeDecodes) {
  // The GUID's first three groups arrive byte-reversed relative to Uuid::bytes. Wire 00 11 22 33
  // is stored as 33 22 11 00, 44 55 as 55 44 and 66 77 as 77 66, and the last eight bytes keep
  // their order.
  Bytes guid_wire = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  Uuid guid;
  Bytes gw = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66, 0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  std::copy(gw.begin(), gw.end(), guid.bytes.begin());
  // Money types count units of 1/10000: the 8-byte money reads its high u32 0 and low u32 12345 as
  // 1.2345, smallmoney reads -10000 as -1.0, and moneyn 4 reads 0x2710 = 10000 as 1.0.
  struct Case {
    const char* what;
    // A declared size of 0xFFFF switches cells to PLP form: a u64 total (all ones is NULL, all
    // ones less one is an unknown length), then u32-length chunks ending with a zero-length chunk.
    // A total of 2^60 followed by a single one-byte chunk still decodes.
    Bytes ti, data;
    // A nullable type with a standard size reports the fixed type, as intn 4 gives Int4, whereas
    // the odd size intn 3 stays Intn.
    ColumnType type;
    // The width of a nullable cell comes from its own length byte rather than the declared size.
    // floatn 4 with an 8-byte cell decodes as f64, and datetimen 8 with a 4-byte cell decodes as
    // smalldatetime. A zero length byte gives NULL.
    ColumnData value;
    // The NULL Kind is fixed by the metadata. intn 3 nulls as I64 although its one-byte cell is a
    // u8, floatn 8 nulls as F64 next to an f32 cell, and the 0x1F null type pairs a Bit-kind value
    // with an I32-kind NULL.
    ColumnData null;
  } cases[] = {
      {"null", {0x1F}, {}, ColumnType::Null, ColumnData::null(CK::Bit), ColumnData::null(CK::I32)},
      {"tinyint", {0x30}, {200}, ColumnType::Int1, ColumnData::u8(200), ColumnData::null(CK::U8)},
      {"bit", {0x32}, {2}, ColumnType::Bit, ColumnData::bit(true), ColumnData::null(CK::Bit)},
      {"smallint", {0x34}, {0xFE, 0xFF}, ColumnType::Int2, ColumnData::i16(-2), ColumnData::null(CK::I16)},
      {"int", {0x38}, {1, 0, 0, 0}, ColumnType::Int4, ColumnData::i32(1), ColumnData::null(CK::I32)},
      {"bigint", {0x7F}, B().u64(1ull << 40), ColumnType::Int8, ColumnData::i64(1ll << 40), ColumnData::null(CK::I64)},
      {"real", {0x3B}, {0, 0, 0x80, 0x3F}, ColumnType::Float4, ColumnData::f32(1.0f), ColumnData::null(CK::F32)},
      {"float", {0x3E}, {0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, ColumnType::Float8, ColumnData::f64(1.0), ColumnData::null(CK::F64)},
      {"money", {0x3C}, B().u32(0).u32(12345), ColumnType::Money, ColumnData::f64(1.2345), ColumnData::null(CK::F64)},
      {"smallmoney", {0x7A}, B().u32(static_cast<std::uint32_t>(-10000)), ColumnType::Money4, ColumnData::f64(-1.0), ColumnData::null(CK::F32)},
      {"datetime", {0x3D}, B().u32(2).u32(300), ColumnType::Datetime, ColumnData::datetime({2, 300}), ColumnData::null(CK::DateTime)},
      {"smalldatetime", {0x3A}, B().u16(1).u16(90), ColumnType::Datetime4, ColumnData::smalldatetime({1, 90}), ColumnData::null(CK::SmallDateTime)},
      {"intn 4", {0x26, 4}, {4, 7, 0, 0, 0}, ColumnType::Int4, ColumnData::i32(7), ColumnData::null(CK::I32)},
      {"intn 4 null", {0x26, 4}, {0}, ColumnType::Int4, ColumnData::null(CK::I32), ColumnData::null(CK::I32)},
      {"intn 8 null", {0x26, 8}, {0}, ColumnType::Int8, ColumnData::null(CK::I64), ColumnData::null(CK::I64)},
      {"intn 3", {0x26, 3}, {1, 9}, ColumnType::Intn, ColumnData::u8(9), ColumnData::null(CK::I64)},
      {"intn 2", {0x26, 2}, {2, 1, 0}, ColumnType::Int2, ColumnData::i16(1), ColumnData::null(CK::I16)},
      {"intn 1", {0x26, 1}, {1, 5}, ColumnType::Int1, ColumnData::u8(5), ColumnData::null(CK::U8)},
      {"bitn", {0x68, 1}, {1, 0}, ColumnType::Bitn, ColumnData::bit(false), ColumnData::null(CK::Bit)},
      {"bitn null", {0x68, 1}, {0}, ColumnType::Bitn, ColumnData::null(CK::Bit), ColumnData::null(CK::Bit)},
      {"floatn 4 null", {0x6D, 4}, {0}, ColumnType::Float4, ColumnData::null(CK::F32), ColumnData::null(CK::F32)},
      {"floatn 4 real 8", {0x6D, 4}, {8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}, ColumnType::Float4, ColumnData::f64(1.0), ColumnData::null(CK::F32)},
      {"floatn 8", {0x6D, 8}, {4, 0, 0, 0x80, 0x3F}, ColumnType::Float8, ColumnData::f32(1.0f), ColumnData::null(CK::F64)},
      {"moneyn 4", {0x6E, 4}, {4, 0x10, 0x27, 0, 0}, ColumnType::Money, ColumnData::f64(1.0), ColumnData::null(CK::F64)},
      {"moneyn null", {0x6E, 8}, {0}, ColumnType::Money, ColumnData::null(CK::F64), ColumnData::null(CK::F64)},
      {"datetimen 4", {0x6F, 8}, {4, 1, 0, 90, 0}, ColumnType::Datetimen, ColumnData::smalldatetime({1, 90}), ColumnData::null(CK::DateTime)},
      {"datetimen null 8", {0x6F, 8}, {0}, ColumnType::Datetimen, ColumnData::null(CK::DateTime), ColumnData::null(CK::DateTime)},
      {"datetimen null 4", {0x6F, 4}, {0}, ColumnType::Datetimen, ColumnData::null(CK::SmallDateTime), ColumnData::null(CK::DateTime)},
      {"guid", {0x24, 16}, cat({{16}, guid_wire}), ColumnType::Guid, ColumnData::guid(guid), ColumnData::null(CK::Guid)},
      {"date", {0x28}, {3, 0x10, 0x27, 0}, ColumnType::Daten, ColumnData::date({10000}), ColumnData::null(CK::Date)},
      {"time 7", {0x29, 7}, {5, 0, 0, 0, 0, 1}, ColumnType::Timen, ColumnData::time({1ull << 32, 7}), ColumnData::null(CK::Time)},
      {"time 0", {0x29, 0}, {3, 1, 0, 1}, ColumnType::Timen, ColumnData::time({65537, 0}), ColumnData::null(CK::Time)},
      {"time 3", {0x29, 3}, {4, 1, 0, 0, 0}, ColumnType::Timen, ColumnData::time({1, 3}), ColumnData::null(CK::Time)},
      {"datetime2", {0x2A, 3}, {7, 1, 0, 0, 0, 2, 0, 0}, ColumnType::Datetime2, ColumnData::datetime2({{2}, {1, 3}}), ColumnData::null(CK::DateTime2)},
      {"datetimeoffset", {0x2B, 0}, {8, 1, 0, 0, 2, 0, 0, 0x78, 0}, ColumnType::DatetimeOffsetn, ColumnData::datetimeoffset({{{2}, {1, 0}}, 120}), ColumnData::null(CK::DateTimeOffset)},
      {"decimal", {0x6A, 5, 9, 2}, {5, 1, 0x39, 0x30, 0, 0}, ColumnType::Decimaln, ColumnData::numeric(Numeric::new_with_scale(12345, 2)), ColumnData::null(CK::Numeric)},
      {"numeric neg", {0x6C, 5, 9, 2}, {5, 0, 0x39, 0x30, 0, 0}, ColumnType::Numericn, ColumnData::numeric(Numeric::new_with_scale(-12345, 2)), ColumnData::null(CK::Numeric)},
      {"numeric 13", {0x6C, 13, 28, 0}, cat({{13, 1}, B().u64(7).u32(0)}), ColumnType::Numericn, ColumnData::numeric(Numeric::new_with_scale(7, 0)), ColumnData::null(CK::Numeric)},
      {"numeric 17", {0x6C, 17, 38, 0}, cat({{17, 1}, B().u64(1).u64(1)}), ColumnType::Numericn, ColumnData::numeric(Numeric::new_with_scale((Int128(1) << 64) + 1, 0)), ColumnData::null(CK::Numeric)},
      {"numeric scale 38", {0x6C, 17, 38, 38}, cat({{17, 1}, B().u64(5).u64(0)}), ColumnType::Numericn, ColumnData::numeric(Numeric::new_with_scale(5, 38)), ColumnData::null(CK::Numeric)},
      {"numeric 10^38 - 1", {0x6C, 17, 38, 0}, cat({{17, 0}, B().u64(0x098A223FFFFFFFFFull).u64(0x4B3B4CA85A86C47Aull)}), ColumnType::Numericn,
       ColumnData::numeric(Numeric::new_with_scale(-((static_cast<Int128>(0x4B3B4CA85A86C47Aull) << 64) | 0x098A223FFFFFFFFFull), 0)), ColumnData::null(CK::Numeric)},
      {"numeric null", {0x6C, 5, 9, 2}, {0}, ColumnType::Numericn, ColumnData::null(CK::Numeric), ColumnData::null(CK::Numeric)},
      {"varbinary", {0xA5, 0x10, 0}, {2, 0, 0xAB, 0xCD}, ColumnType::BigVarBin, ColumnData::binary({0xAB, 0xCD}), ColumnData::null(CK::Binary)},
      {"binary null", {0xAD, 0x10, 0}, {0xFF, 0xFF}, ColumnType::BigBinary, ColumnData::null(CK::Binary), ColumnData::null(CK::Binary)},
      {"varbinary(max) chunks", {0xA5, 0xFF, 0xFF}, B().u64(5).u32(3).raw({1, 2, 3}).u32(2).raw({4, 5}).u32(0), ColumnType::BigVarBin, ColumnData::binary({1, 2, 3, 4, 5}), ColumnData::null(CK::Binary)},
      {"varbinary(max) unknown", {0xA5, 0xFF, 0xFF}, B().u64(0xFFFFFFFFFFFFFFFEull).u32(1).raw({9}).u32(0), ColumnType::BigVarBin, ColumnData::binary({9}), ColumnData::null(CK::Binary)},
      {"varbinary(max) null", {0xA5, 0xFF, 0xFF}, B().u64(~0ull), ColumnType::BigVarBin, ColumnData::null(CK::Binary), ColumnData::null(CK::Binary)},
      {"varbinary(max) huge total", {0xA5, 0xFF, 0xFF}, B().u64(1ull << 60).u32(1).raw({9}).u32(0), ColumnType::BigVarBin, ColumnData::binary({9}), ColumnData::null(CK::Binary)},
      {"varchar 1252", cat({{0xA7, 0x10, 0}, kLatin1}), {1, 0, 0xE9}, ColumnType::BigVarChar, ColumnData::string("é"), ColumnData::null(CK::String)},
      {"char", cat({{0xAF, 0x10, 0}, kLatin1}), {2, 0, 'o', 'k'}, ColumnType::BigChar, ColumnData::string("ok"), ColumnData::null(CK::String)},
      {"varchar(max)", cat({{0xA7, 0xFF, 0xFF}, kLatin1}), B().u64(5).u32(3).raw({'a', 'b', 'c'}).u32(2).raw({'d', 'e'}).u32(0), ColumnType::BigVarChar, ColumnData::string("abcde"), ColumnData::null(CK::String)},
      {"nvarchar", cat({{0xE7, 0x10, 0}, kLatin1}), B().u16(4).utf16("hé"), ColumnType::NVarchar, ColumnData::string("hé"), ColumnData::null(CK::String)},
      {"nchar null", cat({{0xEF, 0x10, 0}, kLatin1}), {0xFF, 0xFF}, ColumnType::NChar, ColumnData::null(CK::String), ColumnData::null(CK::String)},
      {"nvarchar(max)", cat({{0xE7, 0xFF, 0xFF}, kLatin1}), B().u64(4).u32(1).raw({'x'}).u32(3).raw({0, 'y', 0}).u32(0), ColumnType::NVarchar, ColumnData::string("xy"), ColumnData::null(CK::String)},
      {"text", cat({B().u8(0x23).u32(0x7FFFFFFF), kLatin1, B().u8(2).usvar("dbo").usvar("t")}), cat({{16}, Bytes(16, 0), Bytes(8, 0), B().u32(2).raw({'h', 0xE9})}), ColumnType::Text, ColumnData::string("hé"), ColumnData::null(CK::String)},
      {"text null", cat({B().u8(0x23).u32(0x7FFFFFFF), kLatin1, B().u8(0)}), {0}, ColumnType::Text, ColumnData::null(CK::String), ColumnData::null(CK::String)},
      {"ntext", cat({B().u8(0x63).u32(0x7FFFFFFF), kLatin1, B().u8(1).usvar("t")}), cat({{1, 0xAA}, Bytes(8, 0), B().u32(4).utf16("ok")}), ColumnType::NText, ColumnData::string("ok"), ColumnData::null(CK::String)},
      {"image", B().u8(0x22).u32(0x7FFFFFFF).u8(0), cat({{1, 0xAA}, Bytes(8, 0), B().u32(1).raw({7})}), ColumnType::Image, ColumnData::binary({7}), ColumnData::null(CK::Binary)},
      {"xml", {0xF1, 0}, B().u64(0xFFFFFFFFFFFFFFFEull).u32(8).utf16("<a/>").u32(0), ColumnType::Xml, ColumnData::xml({"<a/>", nullptr}), ColumnData::null(CK::Xml)},
      {"xml schema", B().raw({0xF1, 1}).bvar("db").bvar("dbo").usvar("coll"), B().u64(~0ull), ColumnType::Xml, ColumnData::null(CK::Xml), ColumnData::null(CK::Xml)},
  };
  // ASSERT stops at the first case with an error or no value, since the remaining fields would
  // mean nothing; the what field names the case in each message.
  for (const auto& c : cases) {
    auto cell = decode_cell(c.ti, c.data);
    ASSERT_EQ(cell.error, "") << c.what;
    ASSERT_TRUE(cell.value) << c.what;
    EXPECT_EQ(*cell.type, c.type) << c.what;
    // debug_string prints the decoded value beside a mismatch.
    EXPECT_EQ(*cell.value, c.value) << c.what << ": " << cell.value->debug_string();
    EXPECT_EQ(*cell.null_value, c.null) << c.what;
  }
}

TEST(Columns, XmlSchemaIsSharedWithValues) {
  // The column carries an XML schema whose collection is "coll", and the cell is an unknown-length
  // PLP with one two-byte chunk, the UTF-16 for "a".
  auto d = decode_reply(cat({colmetadata({col(B().raw({0xF1, 1}).bvar("db").bvar("dbo").usvar("coll"), "x")}),
                             B().u8(0xD1).u64(0xFFFFFFFFFFFFFFFEull).u32(2).utf16("a").u32(0), done(0)}));
  ASSERT_FALSE(d.error);
  const auto& x = *d.tokens[1].as<TokenRow>().data[0].get<XmlData>();
  ASSERT_TRUE(x.schema);
  EXPECT_EQ(x.schema->collection, "coll");
  // Comparing raw pointers proves the row's XmlData holds the very schema object of the column
  // metadata rather than a copy of it.
  EXPECT_EQ(x.schema.get(), d.tokens[0].as<std::shared_ptr<const TokenColMetaData>>()->columns[0].base.ty.schema.get());
}

TEST(Columns, BadCellsAreErrors) {
  struct Case {
    // Same TYPE_INFO and cell layout as the type table; text is the exact rendering of the error
    // the reply stops with.
    Bytes ti, data;
    std::string text;
  } cases[] = {
      {{0x68, 1}, {2, 0, 0}, "Protocol error: bitn: length of 2 is invalid"},
      {{0x6D, 8}, {3, 0, 0, 0}, "Protocol error: floatn: length of 3 is invalid"},
      {{0x24, 16}, {3, 0, 0, 0}, "Protocol error: guid: length of 3 is invalid"},
      {{0x28}, {2, 0, 0}, "Protocol error: daten: length of 2 is invalid"},
      {{0x6E, 8}, {5, 0, 0, 0, 0, 0}, "Protocol error: money: length of 5 is invalid"},
      {{0x6F, 8}, {6, 0, 0, 0, 0, 0, 0}, "Protocol error: datetimen: length of 8 is invalid"},
      {{0x29, 7}, {4, 0, 0, 0, 0}, "Protocol error: timen: invalid length 7"},
      {{0x2A, 7}, {2, 0, 0}, "Protocol error: timen: invalid length 7"},
      {{0x29, 9}, {5, 0, 0, 0, 0, 0}, "Protocol error: timen: invalid length 9"},
      {{0x26, 4}, {3, 0, 0, 0}, "Protocol error: intn: length of 3 is invalid"},
      {{0x6C, 5, 9, 2}, {5, 2, 0, 0, 0, 0}, "Protocol error: decimal: invalid sign"},
      {{0x6C, 5, 9, 2}, {7, 1, 0, 0, 0, 0, 0, 0}, "Protocol error: decimal/numeric: invalid length of 7 received"},
      {{0x6C, 5, 9, 39}, {5, 1, 0, 0, 0, 0}, "Protocol error: decimal: invalid scale 39"},
      // 10^38 and 2^128 - 1: more digits than decimal(38) holds; the latter would wrap negative.
      {{0x6C, 17, 38, 0}, cat({{17, 1}, B().u64(0x098A224000000000ull).u64(0x4B3B4CA85A86C47Aull)}),
       "Protocol error: decimal: value has more than 38 digits"},
      {{0x6C, 17, 38, 0}, cat({{17, 0}, B().u64(~0ull).u64(~0ull)}), "Protocol error: decimal: value has more than 38 digits"},
      {cat({{0xE7, 0x10, 0}, kLatin1}), {5, 0, 1, 2, 3, 4, 5}, "Protocol error: nvarchar: invalid plp length"},
      {cat({{0xE7, 0x10, 0}, kLatin1}), B().u16(2).u16(0xD800), "UTF-16 error"},
      {cat({B().u8(0x63).u32(0x7FFFFFFF), kLatin1, B().u8(0)}), cat({{1, 0}, Bytes(8, 0), B().u32(3).raw({1, 0, 2})}), "Protocol error: ntext: length of 3 is invalid"},
      {cat({{0xA7, 0x10, 0}, collation(0x0411, 192)}), {1, 0, 0x81}, "Encoding error: invalid sequence"},
      {cat({{0xA7, 0x10, 0}, collation(0x270F, 0)}), {1, 0, 'a'}, "Encoding error: encoding: unspported encoding (LCID: 0x270f, sort ID: 0)"},
      {cat({{0xA7, 0x10, 0}, collation(0x0409, 1)}), {1, 0, 'a'}, "Encoding error: encoding: unspported encoding (LCID: 0x409, sort ID: 1)"},
      {{0xA5, 0x10, 0}, {0x10, 0, 1}, "An error occured during the attempt of performing I/O: No more packets in the wire"},
      // A chunk past what a value may hold fails before its bytes are waited for.
      {{0xA5, 0xFF, 0xFF}, B().u64(10).u32(0x7FFFFFFF).raw({1, 2}), "Protocol error: a value is larger than 1 GiB"},
      {{0xA5, 0xFF, 0xFF}, B().u64(2).u32(4).raw({1, 2, 3, 4}).u32(0), "Protocol error: a value is longer than its announced length"},
  };
  // The cases cover odd byte counts in UTF-16 data (nvarchar 5, ntext 3), a lone 0xD800 surrogate,
  // a decimal sign byte other than 0 or 1, a scale over 38, and values of 10^38 and above. They
  // also cover a lone 0x81 under the Shift_JIS collation, collations with no known code page, a
  // varbinary announcing 16 bytes with one present, and PLP chunks that outgrow the 1 GiB limit or
  // the announced total.
  for (const auto& c : cases) {
    auto cell = decode_cell(c.ti, c.data);
    // EXPECT rather than ASSERT, so every case reports even after one fails.
    EXPECT_EQ(cell.error, c.text);
  }
}

TEST(Collations, CodePages) {
  // With sort ID 0 the locale decides, as 1049 gives windows-1251. A sort ID in the table decides
  // on its own, such as 52 with locale 0x1234 or 80 with locale 0. An unknown locale such as 9999,
  // or locale 1033 (0x409) with sort ID 1, gives "None", the same pair BadCellsAreErrors reports
  // as an unsupported encoding.
  struct Case {
    std::uint32_t info;
    std::uint8_t sort;
    std::string name;
  } cases[] = {
      {0x00D00409, 0, "windows-1252"}, {0x1234, 52, "windows-1252"}, {1081, 0, "UTF-16LE"}, {1049, 0, "windows-1251"},
      {1050, 0, "windows-1250"},       {0, 80, "windows-1250"},     {0, 152, "windows-1257"}, {0, 124, "windows-1253"},
      {0, 196, "Big5"},                {0, 128, "windows-1254"},    {0, 136, "windows-1255"}, {0, 144, "windows-1256"},
      {0, 192, "Shift_JIS"},           {0, 198, "gb18030"},         {0, 204, "windows-874"},  {0, 194, "EUC-KR"},
      {1066, 0, "windows-1258"},       {1041, 0, "Shift_JIS"},      {1042, 0, "EUC-KR"},      {2052, 0, "gb18030"},
      {1028, 0, "Big5"},               {1054, 0, "windows-874"},    {1037, 0, "windows-1255"}, {1032, 0, "windows-1253"},
      {9999, 0, "None"},               {1033, 1, "None"},
  };
  // The sort ID is streamed as an int because a uint8_t would print as a character.
  for (const auto& c : cases) EXPECT_EQ((Collation{c.info, c.sort}).to_string(), c.name) << c.info << "/" << int(c.sort);
}

TEST(Collations, StrictDecoding) {
  struct Case {
    CodePage cp;
    Bytes in;
    std::string out;  // empty = invalid sequence
  } cases[] = {
      {CodePage::Windows1252, {0x80, 0x81, 0xE9}, "\u20AC\u0081é"},
      {CodePage::Windows1251, {0xC0, 0xFF}, "Ая"},
      {CodePage::Windows1253, {0xAA}, ""},
      {CodePage::Windows874, {0xDB}, ""},
      {CodePage::Windows1255, {0xE0}, "א"},
      {CodePage::ShiftJis, {0x82, 0xA0}, "あ"},
      {CodePage::ShiftJis, {0x81}, ""},
      {CodePage::EucKr, {0xB0, 0xA1}, "가"},
      {CodePage::Gb18030, {0xC4, 0xE3}, "你"},
      {CodePage::Big5, {0xA4, 0x40}, "一"},
      {CodePage::Utf16Le, {0x41, 0x00}, "A"},
      {CodePage::Utf16Le, {0x41}, ""},
  };
  // Strict decoding refuses rather than replaces: 0xAA in windows-1253, 0xDB in windows-874, a
  // lone Shift_JIS 0x81 and a single UTF-16LE byte all fail. windows-1252, by contrast, maps 0x80
  // to U+20AC and passes 0x81 through as U+0081.
  for (const auto& c : cases) {
    auto r = decode_text(c.cp, c.in.data(), c.in.size());
    if (c.out.empty()) {
      ASSERT_FALSE(r) << code_page_name(c.cp);
      EXPECT_EQ(r.error().to_string(), "Encoding error: invalid sequence");
    } else {
      // The message after << is evaluated only when the assertion fails, so r.error() is reached
      // only when r holds an error.
      ASSERT_TRUE(r) << code_page_name(c.cp) << ": " << r.error().to_string();
      EXPECT_EQ(*r, c.out) << code_page_name(c.cp);
    }
  }
}

// Each case runs in a process of its own, so nothing before this one has decoded a text.
TEST(Collations, UnicodeConvertersLoadOnlyForAMultiByteCodePage) {
  // dl_iterate_phdr calls the lambda once per loaded object, and returning 0 lets the walk go on.
  // The callback cannot capture, so found travels through the data pointer and is set by any path
  // containing libicuuc.so.
  const auto icu_mapped = [] {
    bool found = false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
          if (info->dlpi_name && std::string_view(info->dlpi_name).find("libicuuc.so") != std::string_view::npos)
            *static_cast<bool*>(data) = true;
          return 0;
        },
        &found);
    return found;
  };
  const Bytes latin{0xE9};
  // A single-byte code page decodes without ICU being mapped into the process.
  ASSERT_TRUE(decode_text(CodePage::Windows1252, latin.data(), latin.size()));
  EXPECT_FALSE(icu_mapped());
  const Bytes kana{0x82, 0xA0};
  // The first multi-byte decode is what loads libicuuc.so, so the converters come in lazily on
  // first need.
  auto r = decode_text(CodePage::ShiftJis, kana.data(), kana.size());
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, "あ");
  EXPECT_TRUE(icu_mapped());
}

TEST(Columns, PlpReservationIsBounded) {
  // A declared total of 2^60 bytes with one real byte must not try to allocate the total.
  SliceReader r(B().u64(1ull << 60).u32(1).raw({7}).u32(0));
  auto v = decode_plp(r, 0xFFFF);
  // The outer result carries errors and the inner optional is empty for NULL, so both must hold
  // for a value.
  ASSERT_TRUE(v && *v);
  EXPECT_EQ(**v, (Bytes{7}));
  // Capacity stays within kPlpReserveCap although the total announced 2^60 bytes.
  EXPECT_LE((*v)->capacity(), kPlpReserveCap);
}
