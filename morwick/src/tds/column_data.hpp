#pragma once
// Decoding one cell by its column's wire type, and encoding a value as an RPC parameter.
#include "morwick/types.hpp"
#include "tds/type_info.hpp"
#include "tds/wire.hpp"

namespace morwick::tds {

inline constexpr std::uint64_t kPlpNull = 0xFFFFFFFFFFFFFFFFull;
inline constexpr std::uint64_t kPlpUnknownLen = 0xFFFFFFFFFFFFFFFEull;
// The most that a declared PLP total may reserve before any chunk has arrived.
inline constexpr std::size_t kPlpReserveCap = 1 << 20;
// The longest value read in chunks: a server that sends chunks without end fails here instead of
// filling the memory.
inline constexpr std::uint64_t kPlpMaxValue = std::uint64_t{1} << 30;

Result<ColumnData> decode_column(ByteReader& r, const TypeInfo& ty);
// Length-prefixed or PLP bytes for a declared length; nullopt for NULL.
Result<std::optional<Bytes>> decode_plp(ByteReader& r, std::size_t declared_len);
// Writes TYPE_INFO and data of one value (the form RPC parameters take).
Result<void> encode_column(Bytes& out, const ColumnData& value);

Result<std::optional<Numeric>> decode_numeric(ByteReader& r, std::uint8_t scale);
Result<Time> decode_time(ByteReader& r, std::uint8_t scale, std::size_t rlen);
Result<DateTime2> decode_datetime2(ByteReader& r, std::uint8_t scale, std::size_t time_len);
void encode_numeric(Bytes& out, const Numeric& n);
Result<void> encode_time(Bytes& out, const Time& t);
void encode_date(Bytes& out, const Date& d);
void encode_xml(Bytes& out, const XmlData& x);

}  // namespace morwick::tds
