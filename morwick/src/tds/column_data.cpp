/*
 * Decodes TDS column values from a ByteReader into ColumnData and encodes ColumnData back into
 * wire form with a type prefix. decode_column dispatches on the TypeInfo variant. Fixed-length
 * types are read directly; variable-length types read a length byte first, where 0 means null;
 * decimals go through decode_numeric, and XML goes through PLP chunks. Strings, binaries and XML
 * share decode_plp, which reads either a 2-byte length or the chunked form for large declared
 * sizes. Non-Unicode text is converted through the collation's code page, and the other text types
 * are converted from UTF-16LE. encode_column writes a prefix and the value for each kind, and
 * every null is written as the single byte 0x1F.
 */
#include "tds/column_data.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "tds/text_codec.hpp"

namespace morwick::tds {

namespace {
using K = ColumnData::Kind;

Error bad_len(const char* what, std::size_t n) {
  return Error::protocol(fmt::format("{}: length of {} is invalid", what, n));
}

// A length of 4 is a signed count of ten-thousandths. A length of 8 is a signed high word followed
// by an unsigned low word, so high 0 and low 12345 give 1.2345, and high 1 and low 0 give
// 429496.7296.
Result<ColumnData> decode_money(ByteReader& r, std::size_t len) {
  switch (len) {
    case 0: return ColumnData::null(K::F64);
    case 4: {
      MW_TRY(v, r.i32le());
      return ColumnData::f64(static_cast<double>(v) / 10000.0);
    }
    case 8: {
      MW_TRY(high, r.i32le());
      MW_TRY(low, r.u32le());
      double v = static_cast<double>(high) * 4294967296.0 + static_cast<double>(low);
      return ColumnData::f64(v / 10000.0);
    }
    default: return std::unexpected(bad_len("money", len));
  }
}

// rlen is the number of bytes actually present and len is the declared size. A null takes its kind
// from the declared size, and a present value takes its layout from rlen.
Result<ColumnData> decode_datetimen(ByteReader& r, std::size_t rlen, std::size_t len) {
  if (rlen == 0 && len == 4) return ColumnData::null(K::SmallDateTime);
  if (rlen == 0 && len == 8) return ColumnData::null(K::DateTime);
  if (rlen == 4) {
    MW_TRY(days, r.u16le());
    MW_TRY(mins, r.u16le());
    return ColumnData::smalldatetime({days, mins});
  }
  if (rlen == 8) {
    MW_TRY(days, r.i32le());
    MW_TRY(frag, r.u32le());
    return ColumnData::datetime({days, frag});
  }
  return std::unexpected(Error::protocol(fmt::format("datetimen: length of {} is invalid", len)));
}

Result<std::string> decode_in_collation(const std::optional<Collation>& c, const Bytes& data) {
  if (!c) return std::unexpected(Error::encoding("no collation for non-Unicode text"));
  MW_TRY(cp, c->encoding());
  return decode_text(cp, data.data(), data.size());
}

// Each UTF-16 code unit is 2 bytes, so an odd count is rejected before conversion, and the
// converter is given the number of units.
Result<std::string> utf16_cell(const Bytes& data) {
  if (data.size() % 2 != 0) return std::unexpected(Error::protocol("nvarchar: invalid plp length"));
  std::string s;
  if (!utf16le_to_utf8(data.data(), data.size() / 2, s)) return std::unexpected(Error::utf16());
  return s;
}

// Works on a raw pointer so that decode_string can convert bytes in place in the reader's buffer.
// BigVarChar and BigChar go through the collation's code page, and every other type is treated as
// UTF-16LE.
Result<std::string> text_cell(const VarLenContext& ctx, const std::uint8_t* p, std::size_t n) {
  if (ctx.type == VarLenType::BigVarChar || ctx.type == VarLenType::BigChar) {
    if (!ctx.collation) return std::unexpected(Error::encoding("no collation for non-Unicode text"));
    MW_TRY(cp, ctx.collation->encoding());
    return decode_text(cp, p, n);
  }
  if (n % 2 != 0) return std::unexpected(Error::protocol("nvarchar: invalid plp length"));
  std::string s;
  if (!utf16le_to_utf8(p, n / 2, s)) return std::unexpected(Error::utf16());
  return s;
}

// A declared length up to 0xFFFE uses a 2-byte actual length, with 0xFFFF as null. Larger declared
// lengths use the PLP form.
Result<ColumnData> decode_string(ByteReader& r, const VarLenContext& ctx) {
  if (ctx.len <= 0xFFFE) {
    // A short value whose bytes are all buffered is converted where it lies: no copy of its
    // own for the name column of every row.
    MW_TRY(len, r.u16le());
    if (len == 0xFFFF) return ColumnData::null(K::String);
    // peek returns a pointer only if all len bytes are buffered. take runs before the error check,
    // so the reader ends up past the cell whether or not conversion succeeded.
    if (const std::uint8_t* p = r.peek(len)) {
      auto s = text_cell(ctx, p, len);
      r.take(len);
      if (!s) return std::unexpected(std::move(s).error());
      return ColumnData::string(std::move(*s));
    }
    MW_TRY(data, r.bytes(len));
    MW_TRY(s, text_cell(ctx, data.data(), data.size()));
    return ColumnData::string(std::move(s));
  }
  MW_TRY(data, decode_plp(r, ctx.len));
  if (!data) return ColumnData::null(K::String);
  if (ctx.type == VarLenType::BigVarChar || ctx.type == VarLenType::BigChar) {
    MW_TRY(s, decode_in_collation(ctx.collation, *data));
    return ColumnData::string(std::move(s));
  }
  MW_TRY(s, utf16_cell(*data));
  return ColumnData::string(std::move(s));
}

// Legacy text, ntext and image: text pointer, timestamp, then a 4-byte length and the data.
Result<std::optional<Bytes>> decode_legacy(ByteReader& r) {
  // A zero-length text pointer marks null, and nothing else follows it. Otherwise the pointer and
  // the 8-byte timestamp are skipped.
  MW_TRY(ptr_len, r.u8());
  if (ptr_len == 0) return std::optional<Bytes>();
  MW_TRYV(r.skip(ptr_len));
  MW_TRYV(r.skip(8));
  MW_TRY(len, r.u32le());
  MW_TRY(data, r.bytes(len));
  return std::optional<Bytes>(std::move(data));
}

// The first three groups (4, 2 and 2 bytes) are byte-reversed on the wire and the last 8 bytes are
// kept in order. order maps each output index to a wire index, so wire bytes 78 56 34 12 become 12
// 34 56 78.
Uuid guid_from_wire(const std::uint8_t* w) {
  static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  Uuid u;
  for (int i = 0; i < 16; ++i) u.bytes[i] = w[order[i]];
  return u;
}

// Fixed-length types carry no length prefix. Datetime4 passes rlen 4, so the 4-byte branch of
// decode_datetimen is taken and the declared 8 never matters.
Result<ColumnData> decode_fixed(ByteReader& r, FixedLenType t) {
  switch (t) {
    case FixedLenType::Null: return ColumnData::null(K::Bit);
    case FixedLenType::Int1: { MW_TRY(v, r.u8()); return ColumnData::u8(v); }
    case FixedLenType::Bit: { MW_TRY(v, r.u8()); return ColumnData::bit(v != 0); }
    case FixedLenType::Int2: { MW_TRY(v, r.u16le()); return ColumnData::i16(static_cast<std::int16_t>(v)); }
    case FixedLenType::Int4: { MW_TRY(v, r.i32le()); return ColumnData::i32(v); }
    case FixedLenType::Int8: { MW_TRY(v, r.u64le()); return ColumnData::i64(static_cast<std::int64_t>(v)); }
    case FixedLenType::Float4: { MW_TRY(v, r.f32le()); return ColumnData::f32(v); }
    case FixedLenType::Float8: { MW_TRY(v, r.f64le()); return ColumnData::f64(v); }
    case FixedLenType::Money: return decode_money(r, 8);
    case FixedLenType::Money4: return decode_money(r, 4);
    case FixedLenType::Datetime: return decode_datetimen(r, 8, 8);
    case FixedLenType::Datetime4: return decode_datetimen(r, 4, 8);
  }
  return std::unexpected(Error::protocol("invalid fixed-length type"));
}

// Every branch reads the actual length byte first. A zero selects null, and the null's kind comes
// from the declared ctx.len: for example, Intn declared with length 2 gives an I16 null.
Result<ColumnData> decode_var(ByteReader& r, const VarLenContext& ctx) {
  switch (ctx.type) {
    case VarLenType::Intn: {
      MW_TRY(rlen, r.u8());
      switch (rlen) {
        case 0:
          return ColumnData::null(ctx.len == 4 ? K::I32 : ctx.len == 2 ? K::I16 : ctx.len == 1 ? K::U8 : K::I64);
        case 1: { MW_TRY(v, r.u8()); return ColumnData::u8(v); }
        case 2: { MW_TRY(v, r.u16le()); return ColumnData::i16(static_cast<std::int16_t>(v)); }
        case 4: { MW_TRY(v, r.i32le()); return ColumnData::i32(v); }
        case 8: { MW_TRY(v, r.u64le()); return ColumnData::i64(static_cast<std::int64_t>(v)); }
        default: return std::unexpected(bad_len("intn", rlen));
      }
    }
    case VarLenType::Bitn: {
      MW_TRY(rlen, r.u8());
      if (rlen == 0) return ColumnData::null(K::Bit);
      if (rlen != 1) return std::unexpected(bad_len("bitn", rlen));
      MW_TRY(v, r.u8());
      return ColumnData::bit(v != 0);
    }
    case VarLenType::Floatn: {
      MW_TRY(rlen, r.u8());
      switch (rlen) {
        case 0: return ColumnData::null(ctx.len == 4 ? K::F32 : K::F64);
        case 4: { MW_TRY(v, r.f32le()); return ColumnData::f32(v); }
        case 8: { MW_TRY(v, r.f64le()); return ColumnData::f64(v); }
        default: return std::unexpected(bad_len("floatn", rlen));
      }
    }
    case VarLenType::Money: {
      MW_TRY(rlen, r.u8());
      return decode_money(r, rlen);
    }
    case VarLenType::Datetimen: {
      MW_TRY(rlen, r.u8());
      return decode_datetimen(r, rlen, ctx.len);
    }
    case VarLenType::Guid: {
      MW_TRY(rlen, r.u8());
      if (rlen == 0) return ColumnData::null(K::Guid);
      if (rlen != 16) return std::unexpected(bad_len("guid", rlen));
      std::uint8_t w[16];
      MW_TRYV(r.read_exact(w, 16));
      return ColumnData::guid(guid_from_wire(w));
    }
    case VarLenType::Daten: {
      MW_TRY(rlen, r.u8());
      if (rlen == 0) return ColumnData::null(K::Date);
      if (rlen != 3) return std::unexpected(bad_len("daten", rlen));
      std::uint8_t d[3];
      MW_TRYV(r.read_exact(d, 3));
      // The date is a 3-byte little-endian day count, so bytes 01 02 03 give 0x030201.
      return ColumnData::date({std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16)});
    }
    case VarLenType::Timen: {
      MW_TRY(rlen, r.u8());
      if (rlen == 0) return ColumnData::null(K::Time);
      MW_TRY(t, decode_time(r, static_cast<std::uint8_t>(ctx.len), rlen));
      return ColumnData::time(t);
    }
    case VarLenType::Datetime2: {
      MW_TRY(rlen, r.u8());
      if (rlen == 0) return ColumnData::null(K::DateTime2);
      // rlen includes the 3 date bytes, so the time length is rlen - 3. A value below 3 passes
      // 0xFF, which matches no branch of decode_time and is rejected.
      std::size_t tl = rlen >= 3 ? rlen - 3u : 0xFFu;
      MW_TRY(v, decode_datetime2(r, static_cast<std::uint8_t>(ctx.len), tl));
      return ColumnData::datetime2(v);
    }
    case VarLenType::DatetimeOffsetn: {
      MW_TRY(rlen, r.u8());
      if (rlen == 0) return ColumnData::null(K::DateTimeOffset);
      // Here rlen also includes 2 offset bytes. The uint8 cast wraps a short rlen, for example 4
      // becomes 255, and decode_time then rejects it.
      std::size_t tl = static_cast<std::uint8_t>(rlen - 5);
      MW_TRY(v, decode_datetime2(r, static_cast<std::uint8_t>(ctx.len), tl));
      MW_TRY(off, r.u16le());
      return ColumnData::datetimeoffset({v, static_cast<std::int16_t>(off)});
    }
    case VarLenType::BigVarBin:
    case VarLenType::BigBinary: {
      // decode_plp chooses between the 2-byte length and the chunked form from the declared
      // length.
      MW_TRY(data, decode_plp(r, ctx.len));
      if (!data) return ColumnData::null(K::Binary);
      return ColumnData::binary(std::move(*data));
    }
    case VarLenType::BigVarChar:
    case VarLenType::BigChar:
    case VarLenType::NVarchar:
    case VarLenType::NChar:
      return decode_string(r, ctx);
    case VarLenType::Text: {
      MW_TRY(data, decode_legacy(r));
      if (!data) return ColumnData::null(K::String);
      MW_TRY(s, decode_in_collation(ctx.collation, *data));
      return ColumnData::string(std::move(s));
    }
    case VarLenType::NText: {
      MW_TRY(data, decode_legacy(r));
      if (!data) return ColumnData::null(K::String);
      // An odd byte count is not UTF-16; reading only the whole code units would leave a byte
      // behind and desynchronise the rest of the reply.
      if (data->size() % 2 != 0) return std::unexpected(bad_len("ntext", data->size()));
      std::string s;
      if (!utf16le_to_utf8(data->data(), data->size() / 2, s)) return std::unexpected(Error::utf16());
      return ColumnData::string(std::move(s));
    }
    case VarLenType::Image: {
      MW_TRY(data, decode_legacy(r));
      if (!data) return ColumnData::null(K::Binary);
      return ColumnData::binary(std::move(*data));
    }
    default:
      return std::unexpected(
          Error::protocol("invalid or unsupported column type: " + std::to_string(static_cast<unsigned>(ctx.type))));
  }
}
}  // namespace

// The short form mirrors decode_string. The long form reads a 64-bit total (kPlpNull means null),
// then u32 chunks up to a zero-length terminator. For example, total 6 with chunks of 4 and 2
// followed by 0 yields 6 bytes, and a further chunk would exceed the total.
Result<std::optional<Bytes>> decode_plp(ByteReader& r, std::size_t declared_len) {
  if (declared_len <= 0xFFFE) {
    MW_TRY(len, r.u16le());
    if (len == 0xFFFF) return std::optional<Bytes>();
    MW_TRY(data, r.bytes(len));
    return std::optional<Bytes>(std::move(data));
  }
  MW_TRY(total, r.u64le());
  if (total == kPlpNull) return std::optional<Bytes>();
  Bytes out;
  // The declared total comes from the server: reserve at most a bounded amount up front and let
  // the buffer grow with the chunks that really arrive.
  if (total != kPlpUnknownLen) out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(total, kPlpReserveCap)));
  for (;;) {
    MW_TRY(chunk, r.u32le());
    if (chunk == 0) break;
    // Sizes are checked before r.bytes, so an oversized chunk is rejected without being read.
    if (out.size() + chunk > kPlpMaxValue || (total != kPlpUnknownLen && out.size() + chunk > total))
      return std::unexpected(Error::protocol(out.size() + chunk > kPlpMaxValue
                                                 ? "a value is larger than 1 GiB"
                                                 : "a value is longer than its announced length"));
    MW_TRY(data, r.bytes(chunk));
    out.insert(out.end(), data.begin(), data.end());
  }
  return std::optional<Bytes>(std::move(out));
}

// 10^38 - 1, the largest magnitude of decimal(38, s).
constexpr unsigned __int128 kMaxDecimalMagnitude = [] {
  unsigned __int128 v = 1;
  for (int i = 0; i < 38; ++i) v *= 10;
  return v - 1;
}();

// The length byte counts 1 sign byte plus 4, 8, 12 or 16 magnitude bytes, so only 5, 9, 13 and 17
// are accepted. A zero length is null. The magnitude is stored little-endian.
Result<std::optional<Numeric>> decode_numeric(ByteReader& r, std::uint8_t scale) {
  MW_TRY(len, r.u8());
  if (len == 0) return std::optional<Numeric>();
  MW_TRY(sign, r.u8());
  if (sign > 1) return std::unexpected(Error::protocol("decimal: invalid sign"));
  unsigned __int128 mag = 0;
  switch (len) {
    case 5: { MW_TRY(v, r.u32le()); mag = v; break; }
    case 9: { MW_TRY(v, r.u64le()); mag = v; break; }
    case 13: {
      MW_TRY(lo, r.u64le());
      MW_TRY(hi, r.u32le());
      mag = (static_cast<unsigned __int128>(hi) << 64) | lo;
      break;
    }
    case 17: {
      MW_TRY(lo, r.u64le());
      MW_TRY(hi, r.u64le());
      mag = (static_cast<unsigned __int128>(hi) << 64) | lo;
      break;
    }
    default: return std::unexpected(Error::protocol(fmt::format("decimal/numeric: invalid length of {} received", len)));
  }
  // SQL Server allows scales up to 38, which still fit; anything above cannot be a decimal.
  if (scale > 38) return std::unexpected(Error::protocol(fmt::format("decimal: invalid scale {}", scale)));
  // At most 38 digits: a larger magnitude is no decimal, and above 2^127 it would wrap negative.
  if (mag > kMaxDecimalMagnitude) return std::unexpected(Error::protocol("decimal: value has more than 38 digits"));
  // Sign 0 means negative and is negated in unsigned two's complement. For example, sign 0,
  // magnitude 12345 and scale 2 give -123.45.
  unsigned __int128 v = sign == 0 ? static_cast<unsigned __int128>(0) - mag : mag;
  return std::optional<Numeric>(Numeric::new_with_scale(static_cast<Int128>(v), scale));
}

// n is the time scale, and it fixes the byte count: scales 0-2 use 3 bytes, 3-4 use 4, and 5-7 use
// 5. Any other combination fails. With scale 7 and 5 bytes, the value is the low u32 plus the
// fifth byte shifted left by 32.
Result<Time> decode_time(ByteReader& r, std::uint8_t n, std::size_t rlen) {
  std::uint64_t inc = 0;
  if (n <= 2 && rlen == 3) {
    MW_TRY(lo, r.u16le());
    MW_TRY(hi, r.u8());
    inc = lo + (std::uint64_t(hi) << 16);
  } else if ((n == 3 || n == 4) && rlen == 4) {
    MW_TRY(v, r.u32le());
    inc = v;
  } else if (n >= 5 && n <= 7 && rlen == 5) {
    MW_TRY(lo, r.u32le());
    MW_TRY(hi, r.u8());
    inc = lo + (std::uint64_t(hi) << 32);
  } else {
    return std::unexpected(Error::protocol(fmt::format("timen: invalid length {}", n)));
  }
  return Time{inc, n};
}

// On the wire the time comes first and the 3-byte date follows it.
Result<DateTime2> decode_datetime2(ByteReader& r, std::uint8_t scale, std::size_t time_len) {
  MW_TRY(t, decode_time(r, scale, time_len));
  std::uint8_t d[3];
  MW_TRYV(r.read_exact(d, 3));
  return DateTime2{Date{std::uint32_t(d[0]) | (std::uint32_t(d[1]) << 8) | (std::uint32_t(d[2]) << 16)}, t};
}

Result<ColumnData> decode_column(ByteReader& r, const TypeInfo& ty) {
  switch (ty.variant) {
    case TypeInfo::Variant::FixedLen: return decode_fixed(r, ty.fixed);
    case TypeInfo::Variant::VarLenSized: return decode_var(r, ty.var);
    case TypeInfo::Variant::VarLenSizedPrecision: {
      MW_TRY(n, decode_numeric(r, ty.scale));
      if (!n) return ColumnData::null(K::Numeric);
      return ColumnData::numeric(*n);
    }
    case TypeInfo::Variant::Xml: {
      MW_TRY(data, decode_plp(r, ty.xml_size));
      if (!data) return ColumnData::null(K::Xml);
      MW_TRY(s, utf16_cell(*data));
      XmlData x;
      x.text = std::move(s);
      x.schema = ty.schema;
      return ColumnData::xml(std::move(x));
    }
  }
  return std::unexpected(Error::protocol("invalid type info"));
}

// Writes the length byte, then the sign byte (1 for zero or positive, 0 for negative, matching
// decode_numeric), then the magnitude. Precision picks the width: 1-9 gives 4 bytes, 10-19 gives
// 8, 20-28 gives 12, and anything else gives 16.
void encode_numeric(Bytes& out, const Numeric& n) {
  put_u8(out, n.len());
  Int128 v = n.value();
  put_u8(out, v < 0 ? 0 : 1);
  unsigned __int128 mag = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                : static_cast<unsigned __int128>(v);
  auto p = n.precision();
  std::uint64_t lo = static_cast<std::uint64_t>(mag), hi = static_cast<std::uint64_t>(mag >> 64);
  if (p >= 1 && p <= 9) put_u32le(out, static_cast<std::uint32_t>(lo));
  else if (p >= 10 && p <= 19) put_u64le(out, lo);
  else if (p >= 20 && p <= 28) { put_u64le(out, lo); put_u32le(out, static_cast<std::uint32_t>(hi)); }
  else { put_u64le(out, lo); put_u64le(out, hi); }
}

// The byte count comes from t.len(), and its error is passed on. The 3-byte form writes the low 16
// bits and then bits 16-23. The 5-byte form writes the low 32 bits and then bits 32-39.
Result<void> encode_time(Bytes& out, const Time& t) {
  MW_TRY(len, t.len());
  if (len == 3) { put_u16le(out, t.increments & 0xFFFF); put_u8(out, (t.increments >> 16) & 0xFF); }
  else if (len == 4) put_u32le(out, static_cast<std::uint32_t>(t.increments));
  else { put_u32le(out, static_cast<std::uint32_t>(t.increments)); put_u8(out, (t.increments >> 32) & 0xFF); }
  return {};
}

// Three little-endian bytes; any bits above the 24th are dropped.
void encode_date(Bytes& out, const Date& d) {
  put_u8(out, d.days & 0xFF);
  put_u8(out, (d.days >> 8) & 0xFF);
  put_u8(out, (d.days >> 16) & 0xFF);
}

// Writes a PLP of unknown total with a single chunk. The chunk length is written as a placeholder,
// filled in with the UTF-16 byte count once the text is written, and followed by a zero
// terminator.
void encode_xml(Bytes& out, const XmlData& x) {
  put_u64le(out, kPlpUnknownLen);
  std::size_t at = out.size();
  put_u32le(out, 0);
  std::size_t before = out.size();
  put_utf16le(out, x.text);
  std::size_t written = out.size() - before;
  put_u32le(out, 0);
  patch_u32le(out, at, static_cast<std::uint32_t>(written));
}

Result<void> encode_column(Bytes& out, const ColumnData& v) {
  if (v.is_null()) {
    put_u8(out, 0x1F);
    return {};
  }
  switch (v.kind()) {
    // Each fixed-size kind writes a three-byte literal prefix and then the value little-endian.
    case K::U8: put_bytes(out, "\x26\x01\x01", 3); put_u8(out, *v.get<std::uint8_t>()); break;
    case K::I16: put_bytes(out, "\x26\x02\x02", 3); put_u16le(out, static_cast<std::uint16_t>(*v.get<std::int16_t>())); break;
    case K::I32: put_bytes(out, "\x26\x04\x04", 3); put_u32le(out, static_cast<std::uint32_t>(*v.get<std::int32_t>())); break;
    case K::I64: put_bytes(out, "\x26\x08\x08", 3); put_u64le(out, static_cast<std::uint64_t>(*v.get<std::int64_t>())); break;
    case K::F32: {
      put_bytes(out, "\x6D\x04\x04", 3);
      // The float's bit pattern is copied with memcpy so that its IEEE bytes go out unchanged.
      float f = *v.get<float>();
      std::uint32_t u;
      std::memcpy(&u, &f, 4);
      put_u32le(out, u);
      break;
    }
    case K::F64: {
      put_bytes(out, "\x6D\x08\x08", 3);
      double d = *v.get<double>();
      std::uint64_t u;
      std::memcpy(&u, &d, 8);
      put_u64le(out, u);
      break;
    }
    case K::Bit: put_bytes(out, "\x68\x01\x01", 3); put_u8(out, *v.get<bool>() ? 1 : 0); break;
    case K::Guid: {
      put_bytes(out, "\x24\x10\x10", 3);
      static constexpr int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
      const auto& u = v.get<Uuid>()->bytes;
      std::uint8_t w[16];
      for (int i = 0; i < 16; ++i) w[order[i]] = u[i];
      put_bytes(out, w, 16);
      break;
    }
    case K::String: {
      const std::string& s = *v.get<std::string>();
      put_u8(out, 0xE7);
      // Each UTF-8 byte yields at most one UTF-16 unit, so 4000 bytes give at most 8000 bytes of
      // UTF-16, which fits the 2-byte length patched in afterwards.
      if (s.size() <= 4000) {
        put_u16le(out, 8000);
        put_bytes(out, "\0\0\0\0\0", 5);
        std::size_t at = out.size();
        put_u16le(out, 0);
        std::size_t units = put_utf16le(out, s);
        patch_u16le(out, at, static_cast<std::uint16_t>(units * 2));
      } else {
        put_u16le(out, 0xFFFF);
        put_bytes(out, "\0\0\0\0\0", 5);
        put_u64le(out, kPlpUnknownLen);
        std::size_t at = out.size();
        put_u32le(out, 0);
        std::size_t units = put_utf16le(out, s);
        // For an empty string the chunk length stays 0, which already ends the PLP, so no second
        // terminator is written.
        if (units > 0) put_u32le(out, 0);
        patch_u32le(out, at, static_cast<std::uint32_t>(units * 2));
      }
      break;
    }
    case K::Binary: {
      const auto& b = *v.get<std::vector<std::uint8_t>>();
      put_u8(out, 0xA5);
      // Up to 8000 bytes use a 2-byte length. Larger values are sent as one PLP chunk holding the
      // whole value, followed by a zero terminator.
      if (b.size() <= 8000) {
        put_u16le(out, 8000);
        put_u16le(out, static_cast<std::uint16_t>(b.size()));
        put_bytes(out, b.data(), b.size());
      } else {
        put_u16le(out, 0xFFFF);
        put_u64le(out, kPlpUnknownLen);
        put_u32le(out, static_cast<std::uint32_t>(b.size()));
        put_bytes(out, b.data(), b.size());
        put_u32le(out, 0);
      }
      break;
    }
    case K::Numeric: {
      const Numeric& n = *v.get<Numeric>();
      put_u8(out, 0x6C);
      // len, precision and scale form the type prefix. encode_numeric then writes len again as the
      // value's own length, ahead of the sign and the magnitude.
      put_u8(out, n.len());
      put_u8(out, n.precision());
      put_u8(out, n.scale());
      encode_numeric(out, n);
      break;
    }
    case K::Xml:
      put_u8(out, 0xF1);
      put_u8(out, 0);
      encode_xml(out, *v.get<XmlData>());
      break;
    case K::DateTime: {
      const auto& d = *v.get<DateTime>();
      put_bytes(out, "\x6F\x08\x08", 3);
      // The signed day count is written through a uint32 cast, which keeps the two's-complement
      // bits that the decoder reads back with i32le.
      put_u32le(out, static_cast<std::uint32_t>(d.days));
      put_u32le(out, d.seconds_fragments);
      break;
    }
    case K::SmallDateTime: {
      const auto& d = *v.get<SmallDateTime>();
      put_bytes(out, "\x6F\x04\x04", 3);
      put_u16le(out, d.days);
      put_u16le(out, d.seconds_fragments);
      break;
    }
    case K::Date:
      put_bytes(out, "\x28\x03", 2);
      encode_date(out, *v.get<Date>());
      break;
    case K::Time: {
      const auto& t = *v.get<Time>();
      MW_TRY(len, t.len());
      put_u8(out, 0x29);
      put_u8(out, t.scale);
      put_u8(out, len);
      MW_TRYV(encode_time(out, t));
      break;
    }
    case K::DateTime2: {
      const auto& d = *v.get<DateTime2>();
      MW_TRY(len, d.time.len());
      put_u8(out, 0x2A);
      put_u8(out, d.time.scale);
      // The length counts the time bytes plus 3 date bytes. DateTimeOffset adds 2 more for the
      // offset. The write order of time, date and offset matches decode_datetime2.
      put_u8(out, static_cast<std::uint8_t>(len + 3));
      MW_TRYV(encode_time(out, d.time));
      encode_date(out, d.date);
      break;
    }
    case K::DateTimeOffset: {
      const auto& d = *v.get<DateTimeOffset>();
      MW_TRY(len, d.datetime2.time.len());
      put_u8(out, 0x2B);
      put_u8(out, d.datetime2.time.scale);
      put_u8(out, static_cast<std::uint8_t>(len + 5));
      MW_TRYV(encode_time(out, d.datetime2.time));
      encode_date(out, d.datetime2.date);
      put_u16le(out, static_cast<std::uint16_t>(d.offset));
      break;
    }
  }
  return {};
}

}  // namespace morwick::tds
