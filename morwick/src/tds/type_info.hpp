#pragma once
// Column descriptions of COLMETADATA: flags, wire type (TYPE_INFO) and collation.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "morwick/types.hpp"
#include "tds/wire.hpp"

namespace morwick::tds {

enum class FixedLenType : std::uint8_t {
  Null = 0x1F, Int1 = 0x30, Bit = 0x32, Int2 = 0x34, Int4 = 0x38, Datetime4 = 0x3A, Float4 = 0x3B,
  Money = 0x3C, Datetime = 0x3D, Float8 = 0x3E, Money4 = 0x7A, Int8 = 0x7F,
};

enum class VarLenType : std::uint8_t {
  Guid = 0x24, Intn = 0x26, Daten = 0x28, Timen = 0x29, Datetime2 = 0x2A, DatetimeOffsetn = 0x2B,
  SSVariant = 0x62, NText = 0x63, Bitn = 0x68, Decimaln = 0x6A, Numericn = 0x6C, Floatn = 0x6D, Money = 0x6E,
  Datetimen = 0x6F, Image = 0x22, Text = 0x23, BigVarBin = 0xA5, BigVarChar = 0xA7, BigBinary = 0xAD,
  BigChar = 0xAF, NVarchar = 0xE7, NChar = 0xEF, Udt = 0xF0, Xml = 0xF1,
};

std::optional<FixedLenType> fixed_len_type_from(std::uint8_t b);
std::optional<VarLenType> var_len_type_from(std::uint8_t b);

struct VarLenContext {
  VarLenType type;
  std::size_t len = 0;
  std::optional<Collation> collation;
};

struct TypeInfo {
  enum class Variant { FixedLen, VarLenSized, VarLenSizedPrecision, Xml };
  Variant variant = Variant::FixedLen;
  FixedLenType fixed = FixedLenType::Null;  // FixedLen
  VarLenContext var{VarLenType::Intn, 0, {}};  // VarLenSized; VarLenSizedPrecision uses type and len
  std::uint8_t precision = 0;                 // VarLenSizedPrecision
  std::uint8_t scale = 0;                     // VarLenSizedPrecision
  std::shared_ptr<const XmlSchema> schema;    // Xml
  std::size_t xml_size = 0xFFFFFFFFFFFFFFFEull;

  static TypeInfo fixed_len(FixedLenType t) {
    TypeInfo ti;
    ti.variant = Variant::FixedLen;
    ti.fixed = t;
    return ti;
  }
  static TypeInfo var_len(VarLenType t, std::size_t len, std::optional<Collation> c = std::nullopt) {
    TypeInfo ti;
    ti.variant = Variant::VarLenSized;
    ti.var = {t, len, c};
    return ti;
  }
  static TypeInfo precision_type(VarLenType t, std::size_t len, std::uint8_t p, std::uint8_t s) {
    TypeInfo ti;
    ti.variant = Variant::VarLenSizedPrecision;
    ti.var = {t, len, {}};
    ti.precision = p;
    ti.scale = s;
    return ti;
  }
  static TypeInfo xml(std::shared_ptr<const XmlSchema> s) {
    TypeInfo ti;
    ti.variant = Variant::Xml;
    ti.schema = std::move(s);
    return ti;
  }

  static Result<TypeInfo> decode(ByteReader& r);
  ColumnType column_type() const;
  // The type's name in SQL Server's own terms: the wire type and, where one wire type serves
  // several, its length ("int" and "bigint" are both INTN; "smallmoney" is a MONEYN of 4 bytes).
  const char* type_name() const;
};

// Column flag bits. Bit 2 (the low bit of the two-bit updateable field) and bits 6 to 9 are
// defined by the protocol and may be set by a real server; they are read and ignored.
namespace ColumnFlag {
inline constexpr std::uint16_t Nullable = 1 << 0;
inline constexpr std::uint16_t CaseSensitive = 1 << 1;
inline constexpr std::uint16_t Updateable = 1 << 3;
inline constexpr std::uint16_t UpdateableUnknown = 1 << 4;
inline constexpr std::uint16_t Identity = 1 << 5;
inline constexpr std::uint16_t Computed = 1 << 7;
inline constexpr std::uint16_t FixedLenClrType = 1 << 10;
inline constexpr std::uint16_t SparseColumnSet = 1 << 11;
inline constexpr std::uint16_t Encrypted = 1 << 12;
inline constexpr std::uint16_t Hidden = 1 << 13;
inline constexpr std::uint16_t Key = 1 << 14;
inline constexpr std::uint16_t NullableUnknown = 1 << 15;
}  // namespace ColumnFlag

struct BaseMetaDataColumn {
  std::uint16_t flags = 0;
  TypeInfo ty;

  static Result<BaseMetaDataColumn> decode(ByteReader& r);
  ColumnData null_value() const;
};

struct MetaDataColumn {
  BaseMetaDataColumn base;
  std::string col_name;
};

struct TokenColMetaData {
  std::vector<MetaDataColumn> columns;
};

}  // namespace morwick::tds
