#pragma once
// Column types, collations and cell values as the client decodes them from the wire.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morwick/error.hpp"

namespace morwick {

enum class ColumnType : std::uint8_t {
  Null, Bit, Int1, Int2, Int4, Int8, Datetime4, Float4, Float8, Money, Datetime, Money4, Guid, Intn, Bitn,
  Decimaln, Numericn, Floatn, Datetimen, Daten, Timen, Datetime2, DatetimeOffsetn, BigVarBin, BigVarChar,
  BigBinary, BigChar, NVarchar, NChar, Xml, Udt, Text, Image, NText, SSVariant,
};
const char* column_type_name(ColumnType t);

// The code pages in which non-Unicode text arrives (WHATWG names).
enum class CodePage : std::uint8_t {
  Windows874, Windows1250, Windows1251, Windows1252, Windows1253, Windows1254, Windows1255, Windows1256,
  Windows1257, Windows1258, ShiftJis, EucKr, Gb18030, Big5, Utf16Le,
};
const char* code_page_name(CodePage cp);

struct Collation {
  std::uint32_t info = 0;
  std::uint8_t sort_id = 0;

  std::uint16_t lcid() const { return static_cast<std::uint16_t>(info & 0xFFFF); }
  // The code page of non-Unicode text in this collation, or an Encoding error.
  Result<CodePage> encoding() const;
  // The code page's name, or "None" when it has none.
  std::string to_string() const;
  bool operator==(const Collation&) const = default;
};

using Int128 = __int128;

// An exact decimal: value / 10^scale.
class Numeric {
 public:
  Numeric() = default;
  // The scale must be at most 38.
  static Numeric new_with_scale(Int128 value, std::uint8_t scale) { return Numeric(value, scale); }
  Int128 value() const { return value_; }
  std::uint8_t scale() const { return scale_; }
  Int128 int_part() const;
  Int128 dec_part() const;
  std::uint8_t precision() const;
  std::uint8_t len() const;
  // "123.45" (debug form: integer part, ".", decimal part padded to the scale).
  std::string debug_string() const;
  bool operator==(const Numeric&) const = default;

 private:
  Numeric(Int128 v, std::uint8_t s) : value_(v), scale_(s) {}
  Int128 value_ = 0;
  std::uint8_t scale_ = 0;
};

// Wire forms of the date and time types; nothing is rounded.
struct Date {
  std::uint32_t days = 0;  // since 0001-01-01, below 2^24
  bool operator==(const Date&) const = default;
};
struct Time {
  std::uint64_t increments = 0;  // units of 10^-scale seconds since midnight
  std::uint8_t scale = 0;        // 0..7
  // Wire length by scale (3, 4 or 5 bytes), or a Protocol error for a scale above 7.
  Result<std::uint8_t> len() const;
  bool operator==(const Time&) const = default;
};
struct DateTime {
  std::int32_t days = 0;                // since 1900-01-01
  std::uint32_t seconds_fragments = 0;  // 1/300 s since midnight
  bool operator==(const DateTime&) const = default;
};
struct SmallDateTime {
  std::uint16_t days = 0;               // since 1900-01-01
  std::uint16_t seconds_fragments = 0;  // minutes since midnight
  bool operator==(const SmallDateTime&) const = default;
};
struct DateTime2 {
  Date date;
  Time time;
  bool operator==(const DateTime2&) const = default;
};
struct DateTimeOffset {
  DateTime2 datetime2;  // UTC
  std::int16_t offset = 0;  // minutes east of UTC
  bool operator==(const DateTimeOffset&) const = default;
};

struct XmlSchema {
  std::string db_name;
  std::string owner;
  std::string collection;
  bool operator==(const XmlSchema&) const = default;
};

struct XmlData {
  std::string text;  // UTF-8
  std::shared_ptr<const XmlSchema> schema;
  void set_schema(std::shared_ptr<const XmlSchema> s) { schema = std::move(s); }
  bool operator==(const XmlData& o) const { return text == o.text; }
};

// A UUID in RFC 4122 byte order.
struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  std::string to_string() const;  // lower case, hyphenated
  bool operator==(const Uuid&) const = default;
};

// One cell value. Every kind may hold no value (SQL NULL).
class ColumnData {
 public:
  enum class Kind : std::uint8_t {
    U8, I16, I32, I64, F32, F64, Bit, String, Guid, Binary, Numeric, Xml, DateTime, SmallDateTime, Time,
    Date, DateTime2, DateTimeOffset,
  };
  using Value = std::variant<std::monostate, std::uint8_t, std::int16_t, std::int32_t, std::int64_t, float,
                             double, bool, std::string, Uuid, std::vector<std::uint8_t>, morwick::Numeric,
                             XmlData, morwick::DateTime, morwick::SmallDateTime, morwick::Time, morwick::Date,
                             morwick::DateTime2, morwick::DateTimeOffset>;

  ColumnData() = default;
  static ColumnData null(Kind k) { return ColumnData(k, std::monostate{}); }
  static ColumnData u8(std::uint8_t v) { return ColumnData(Kind::U8, v); }
  static ColumnData i16(std::int16_t v) { return ColumnData(Kind::I16, v); }
  static ColumnData i32(std::int32_t v) { return ColumnData(Kind::I32, v); }
  static ColumnData i64(std::int64_t v) { return ColumnData(Kind::I64, v); }
  static ColumnData f32(float v) { return ColumnData(Kind::F32, v); }
  static ColumnData f64(double v) { return ColumnData(Kind::F64, v); }
  static ColumnData bit(bool v) { return ColumnData(Kind::Bit, v); }
  static ColumnData string(std::string v) { return ColumnData(Kind::String, std::move(v)); }
  static ColumnData guid(Uuid v) { return ColumnData(Kind::Guid, v); }
  static ColumnData binary(std::vector<std::uint8_t> v) { return ColumnData(Kind::Binary, std::move(v)); }
  static ColumnData numeric(morwick::Numeric v) { return ColumnData(Kind::Numeric, v); }
  static ColumnData xml(XmlData v) { return ColumnData(Kind::Xml, std::move(v)); }
  static ColumnData datetime(morwick::DateTime v) { return ColumnData(Kind::DateTime, v); }
  static ColumnData smalldatetime(morwick::SmallDateTime v) { return ColumnData(Kind::SmallDateTime, v); }
  static ColumnData time(morwick::Time v) { return ColumnData(Kind::Time, v); }
  static ColumnData date(morwick::Date v) { return ColumnData(Kind::Date, v); }
  static ColumnData datetime2(morwick::DateTime2 v) { return ColumnData(Kind::DateTime2, v); }
  static ColumnData datetimeoffset(morwick::DateTimeOffset v) { return ColumnData(Kind::DateTimeOffset, v); }

  Kind kind() const { return kind_; }
  bool is_null() const { return std::holds_alternative<std::monostate>(value_); }
  template <class T>
  const T* get() const { return std::get_if<T>(&value_); }
  const Value& value() const { return value_; }

  // The SQL type declaration of this value as an sp_executesql parameter.
  std::string type_name() const;
  // "I32(Some(5))", "String(None)": used in conversion error texts.
  std::string debug_string() const;
  bool operator==(const ColumnData&) const = default;

 private:
  ColumnData(Kind k, Value v) : kind_(k), value_(std::move(v)) {}
  Kind kind_ = Kind::I32;
  Value value_;
};

const char* column_data_kind_name(ColumnData::Kind k);

}  // namespace morwick
