// Numeric, date-time and cell value helpers that do not touch the wire.
#include <fmt/format.h>

#include "morwick/types.hpp"
#include "tds/wire.hpp"

namespace morwick {

namespace {
// Computes 10^scale by repeated multiplication. It is used as the divisor that splits a scaled
// value; scale 2 gives 100.
Int128 pow10(unsigned n) {
  Int128 v = 1;
  for (unsigned i = 0; i < n; ++i) v *= 10;
  return v;
}
// Digits come out least significant first and are reversed at the end. Zero is handled separately
// because the loop would produce an empty string.
std::string u128_to_string(unsigned __int128 v) {
  if (v == 0) return "0";
  std::string s;
  while (v > 0) {
    s.push_back(static_cast<char>('0' + static_cast<int>(v % 10)));
    v /= 10;
  }
  return std::string(s.rbegin(), s.rend());
}
// The negation is done in unsigned arithmetic, so the most negative Int128 also gets its magnitude
// without signed overflow.
unsigned __int128 magnitude(Int128 v) {
  return v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
}
}  // namespace

// Division truncates toward zero. A value of -12345 at scale 2 gives an integer part of -123 and a
// decimal part of -45, so both parts carry the sign.
Int128 Numeric::int_part() const { return value_ / pow10(scale_); }
Int128 Numeric::dec_part() const { return value_ % pow10(scale_); }

// Precision is the digit count of the integer part plus the scale. For example, 123.45 (value
// 12345, scale 2) gives 3 + 2 = 5.
std::uint8_t Numeric::precision() const {
  Int128 ip = int_part();
  // A zero integer part still counts as one digit, so 0.05 at scale 2 has precision 3.
  if (ip == 0) return static_cast<std::uint8_t>(1 + scale_);
  return static_cast<std::uint8_t>(u128_to_string(magnitude(ip)).size() + scale_);
}

// Maps precision to the byte length of the value. Precision 1–9 takes 5 bytes, 10–19 takes 9 and
// 20–28 takes 13. Anything larger takes 17.
std::uint8_t Numeric::len() const {
  auto p = precision();
  if (p >= 1 && p <= 9) return 5;
  if (p >= 10 && p <= 19) return 9;
  if (p >= 20 && p <= 28) return 13;
  return 17;
}

std::string Numeric::debug_string() const {
  std::string ip = u128_to_string(magnitude(int_part()));
  // Both parts are printed as magnitudes. The decimal part is then left-padded with zeros to scale
  // digits, so 5 at scale 2 becomes "05".
  std::string dp = u128_to_string(magnitude(dec_part()));
  while (dp.size() < scale_) dp.insert(dp.begin(), '0');
  // The sign is taken from the whole value because the integer part loses it when it is zero.
  // Value -5 at scale 2 prints "-0.05".
  return std::string(value_ < 0 ? "-" : "") + ip + "." + dp;
}

// Scales 0–2 need 3 bytes, 3–4 need 4 and 5–7 need 5. Any scale above 7 is a protocol error.
Result<std::uint8_t> Time::len() const {
  if (scale <= 2) return 3;
  if (scale <= 4) return 4;
  if (scale <= 7) return 5;
  return std::unexpected(Error::protocol(fmt::format("timen: invalid scale {}", scale)));
}

// Bytes are printed in their stored order as two lowercase hex digits each. The dashes before
// bytes 4, 6, 8 and 10 form the 8-4-4-4-12 groups.
std::string Uuid::to_string() const {
  std::string s;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
    s += fmt::format("{:02x}", bytes[i]);
  }
  return s;
}

const char* column_type_name(ColumnType t) {
  // Indexed by the enum's numeric value, so this array must list names in the same order as
  // ColumnType declares them.
  static const char* const names[] = {
      "Null", "Bit", "Int1", "Int2", "Int4", "Int8", "Datetime4", "Float4", "Float8", "Money", "Datetime", "Money4",
      "Guid", "Intn", "Bitn", "Decimaln", "Numericn", "Floatn", "Datetimen", "Daten", "Timen", "Datetime2",
      "DatetimeOffsetn", "BigVarBin", "BigVarChar", "BigBinary", "BigChar", "NVarchar", "NChar", "Xml", "Udt",
      "Text", "Image", "NText", "SSVariant"};
  return names[static_cast<int>(t)];
}

const char* column_data_kind_name(ColumnData::Kind k) {
  // Same rule as above: the order must match ColumnData::Kind.
  static const char* const names[] = {"U8", "I16", "I32", "I64", "F32", "F64", "Bit", "String", "Guid",
                                      "Binary", "Numeric", "Xml", "DateTime", "SmallDateTime", "Time", "Date",
                                      "DateTime2", "DateTimeOffset"};
  return names[static_cast<int>(k)];
}

std::string ColumnData::type_name() const {
  switch (kind_) {
    case Kind::U8: return "tinyint";
    case Kind::I16: return "smallint";
    case Kind::I32: return "int";
    case Kind::I64: return "bigint";
    case Kind::F32: return "float(24)";
    case Kind::F64: return "float(53)";
    case Kind::Bit: return "bit";
    case Kind::String: {
      auto s = get<std::string>();
      // Sizes here are UTF-8 byte counts of the std::string. When get answers nothing the string
      // case falls back to nvarchar(4000), while the binary case below falls to varbinary(max).
      if (!s || s->size() <= 4000) return "nvarchar(4000)";
      if (s->size() <= 0x40000000) return "nvarchar(max)";
      return "ntext(max)";
    }
    case Kind::Guid: return "uniqueidentifier";
    case Kind::Binary: {
      auto b = get<std::vector<std::uint8_t>>();
      return b && b->size() <= 8000 ? "varbinary(8000)" : "varbinary(max)";
    }
    case Kind::Numeric: {
      auto n = get<morwick::Numeric>();
      // Without a value the precision and scale are unknown, so the bare type name is given.
      if (!n) return "numeric";
      return fmt::format("numeric({},{})", n->precision(), n->scale());
    }
    case Kind::Xml: return "xml";
    case Kind::DateTime: return "datetime";
    case Kind::SmallDateTime: return "smalldatetime";
    case Kind::Time: return "time";
    case Kind::Date: return "date";
    case Kind::DateTime2: return "datetime2";
    case Kind::DateTimeOffset: return "datetimeoffset";
  }
  // Only reached for a kind value outside the enumerators listed in the switch.
  return "sql_variant";
}

namespace {
// Wraps the text in double quotes and puts a backslash before each quote and backslash. For
// example, a"b becomes "a\"b"; other bytes are copied unchanged.
std::string escape_debug(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}
// Doubled braces are literal braces in fmt, giving output such as Time { increments: 5, scale: 7
// }.
std::string time_debug(const Time& t) { return fmt::format("Time {{ increments: {}, scale: {} }}", t.increments, t.scale); }
std::string dt2_debug(const DateTime2& d) {
  return fmt::format("DateTime2 {{ date: Date({}), time: {} }}", d.date.days, time_debug(d.time));
}
}  // namespace

std::string ColumnData::debug_string() const {
  std::string inner;
  // Null cells are reported before visiting, as "Kind(None)". Other cells become
  // "Kind(Some(inner))", for example I32(Some(7)).
  if (is_null()) return std::string(column_data_kind_name(kind_)) + "(None)";
  std::visit(
      [&](const auto& v) {
        using T = std::decay_t<decltype(v)>;
        // The uint8_t case converts to unsigned so it prints as a number rather than a character.
        // bool is tested before the integral case because bool is itself integral.
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, std::uint8_t>) inner = std::to_string(unsigned(v));
        else if constexpr (std::is_same_v<T, bool>) inner = v ? "true" : "false";
        else if constexpr (std::is_integral_v<T>) inner = std::to_string(v);
        else if constexpr (std::is_floating_point_v<T>) inner = fmt::format("{}", v);
        else if constexpr (std::is_same_v<T, std::string>) inner = escape_debug(v);
        else if constexpr (std::is_same_v<T, Uuid>) inner = v.to_string();
        else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
          inner = "[";
          // At most 64 bytes are listed, followed by ", .." when there are more.
          for (std::size_t i = 0; i < v.size() && i < 64; ++i) inner += (i ? ", " : "") + std::to_string(v[i]);
          if (v.size() > 64) inner += ", ..";
          inner += "]";
        } else if constexpr (std::is_same_v<T, morwick::Numeric>) inner = v.debug_string();
        else if constexpr (std::is_same_v<T, XmlData>) inner = "XmlData { data: " + escape_debug(v.text) + " }";
        else if constexpr (std::is_same_v<T, morwick::DateTime>)
          inner = fmt::format("DateTime {{ days: {}, seconds_fragments: {} }}", v.days, v.seconds_fragments);
        else if constexpr (std::is_same_v<T, morwick::SmallDateTime>)
          inner = fmt::format("SmallDateTime {{ days: {}, seconds_fragments: {} }}", v.days, v.seconds_fragments);
        else if constexpr (std::is_same_v<T, morwick::Time>) inner = time_debug(v);
        else if constexpr (std::is_same_v<T, morwick::Date>) inner = fmt::format("Date({})", v.days);
        else if constexpr (std::is_same_v<T, morwick::DateTime2>) inner = dt2_debug(v);
        else if constexpr (std::is_same_v<T, morwick::DateTimeOffset>)
          inner = fmt::format("DateTimeOffset {{ datetime2: {}, offset: {} }}", dt2_debug(v.datetime2), v.offset);
      },
      value_);
  return std::string(column_data_kind_name(kind_)) + "(Some(" + inner + "))";
}

}  // namespace morwick
