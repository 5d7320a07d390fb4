/*
 * Decodes the column descriptions found in COLMETADATA and RETURNVALUE tokens. It also maps each
 * decoded type to its public ColumnType, its SQL Server type name and a typed null cell.
 * TypeInfo::decode reads the type byte and then whatever that type carries: a length prefix, a
 * collation, precision and scale, or an XML schema. BaseMetaDataColumn::decode wraps this with the
 * column flags and, for the large text and image types, their table-name parts. The three mapping
 * methods switch first on the TypeInfo variant, then on the fixed or variable wire type, and use
 * the length where one wire byte serves several types.
 */
#include "tds/type_info.hpp"

namespace morwick::tds {

// Recognizes exactly the bytes listed in FixedLenType; anything else yields nullopt, so decode
// goes on to the variable-length set.
std::optional<FixedLenType> fixed_len_type_from(std::uint8_t b) {
  switch (b) {
    case 0x1F: case 0x30: case 0x32: case 0x34: case 0x38: case 0x3A: case 0x3B: case 0x3C: case 0x3D:
    case 0x3E: case 0x7A: case 0x7F:
      return static_cast<FixedLenType>(b);
    default:
      return std::nullopt;
  }
}

// Recognizes every byte in VarLenType, including UDT and sql_variant, which TypeInfo::decode then
// rejects.
std::optional<VarLenType> var_len_type_from(std::uint8_t b) {
  switch (b) {
    case 0x24: case 0x26: case 0x28: case 0x29: case 0x2A: case 0x2B: case 0x62: case 0x63: case 0x68:
    case 0x6A: case 0x6C: case 0x6D: case 0x6E: case 0x6F: case 0x22: case 0x23: case 0xA5: case 0xA7:
    case 0xAD: case 0xAF: case 0xE7: case 0xEF: case 0xF0: case 0xF1:
      return static_cast<VarLenType>(b);
    default:
      return std::nullopt;
  }
}

namespace {
// Five bytes on the wire: a little-endian four-byte info word, then a sort id byte.
Result<Collation> read_collation(ByteReader& r) {
  Collation c;
  MW_TRY(info, r.u32le());
  MW_TRY(sort, r.u8());
  c.info = info;
  c.sort_id = sort;
  return c;
}
// The type byte appears in decimal in the message, for example 98 for 0x62.
Error unsupported_type(std::uint8_t b) {
  return Error::protocol("invalid or unsupported column type: " + std::to_string(b));
}
}  // namespace

// Fixed-length types are checked first and carry nothing after their byte. The width of the length
// prefix depends on the type. DATEN has none and is fixed at 3. The Big and N character and binary
// types use two bytes, IMAGE, TEXT and NTEXT use four, and every other type uses one. For example,
// NVARCHAR is its byte, a two-byte length, then a five-byte collation.
Result<TypeInfo> TypeInfo::decode(ByteReader& r) {
  MW_TRY(b, r.u8());
  if (auto f = fixed_len_type_from(b)) return TypeInfo::fixed_len(*f);
  auto vt = var_len_type_from(b);
  // sql_variant and CLR types have no description here; the column cannot be read.
  if (!vt || *vt == VarLenType::Udt || *vt == VarLenType::SSVariant) return std::unexpected(unsupported_type(b));
  if (*vt == VarLenType::Xml) {
    // A present byte of 1 is followed by the database, owner and collection names. Any other value
    // means no schema, and nothing more is read.
    MW_TRY(present, r.u8());
    std::shared_ptr<const XmlSchema> schema;
    if (present == 1) {
      MW_TRY(db, r.b_varchar());
      MW_TRY(owner, r.b_varchar());
      MW_TRY(coll, r.us_varchar());
      schema = std::make_shared<const XmlSchema>(XmlSchema{std::move(db), std::move(owner), std::move(coll)});
    }
    return TypeInfo::xml(std::move(schema));
  }
  std::size_t len = 0;
  switch (*vt) {
    case VarLenType::Daten:
      len = 3;
      break;
    case VarLenType::BigVarBin: case VarLenType::BigVarChar: case VarLenType::BigBinary: case VarLenType::BigChar:
    case VarLenType::NVarchar: case VarLenType::NChar: {
      MW_TRY(l, r.u16le());
      len = l;
      break;
    }
    case VarLenType::Image: case VarLenType::Text: case VarLenType::NText: {
      MW_TRY(l, r.u32le());
      len = l;
      break;
    }
    default: {
      MW_TRY(l, r.u8());
      len = l;
      break;
    }
  }
  // Only character types carry a collation, and it comes after the length.
  std::optional<Collation> coll;
  switch (*vt) {
    case VarLenType::BigVarChar: case VarLenType::BigChar: case VarLenType::NVarchar: case VarLenType::NChar:
    case VarLenType::Text: case VarLenType::NText: {
      MW_TRY(c, read_collation(r));
      coll = c;
      break;
    }
    default:
      break;
  }
  // Precision and scale follow the length byte for DECIMALN and NUMERICN only; these two get the
  // VarLenSizedPrecision variant.
  if (*vt == VarLenType::Decimaln || *vt == VarLenType::Numericn) {
    MW_TRY(p, r.u8());
    MW_TRY(s, r.u8());
    return TypeInfo::precision_type(*vt, len, p, s);
  }
  return TypeInfo::var_len(*vt, len, coll);
}

// A variable-length INTN of length 1, 2, 4 or 8 maps to the fixed type of the same width, and a
// FLOATN of 4 or 8 does the same. Any other length gives the generic n type, so an INTN of length
// 4 becomes Int4 while length 3 becomes Intn. Values outside the enums fall through to Null.
ColumnType TypeInfo::column_type() const {
  switch (variant) {
    case Variant::FixedLen:
      switch (fixed) {
        case FixedLenType::Null: return ColumnType::Null;
        case FixedLenType::Int1: return ColumnType::Int1;
        case FixedLenType::Bit: return ColumnType::Bit;
        case FixedLenType::Int2: return ColumnType::Int2;
        case FixedLenType::Int4: return ColumnType::Int4;
        case FixedLenType::Datetime4: return ColumnType::Datetime4;
        case FixedLenType::Float4: return ColumnType::Float4;
        case FixedLenType::Money: return ColumnType::Money;
        case FixedLenType::Datetime: return ColumnType::Datetime;
        case FixedLenType::Float8: return ColumnType::Float8;
        case FixedLenType::Money4: return ColumnType::Money4;
        case FixedLenType::Int8: return ColumnType::Int8;
      }
      return ColumnType::Null;
    case Variant::VarLenSizedPrecision:
      return var.type == VarLenType::Decimaln ? ColumnType::Decimaln : ColumnType::Numericn;
    case Variant::Xml:
      return ColumnType::Xml;
    case Variant::VarLenSized:
      break;
  }
  switch (var.type) {
    case VarLenType::Guid: return ColumnType::Guid;
    case VarLenType::Intn:
      switch (var.len) {
        case 1: return ColumnType::Int1;
        case 2: return ColumnType::Int2;
        case 4: return ColumnType::Int4;
        case 8: return ColumnType::Int8;
        default: return ColumnType::Intn;
      }
    case VarLenType::Daten: return ColumnType::Daten;
    case VarLenType::Timen: return ColumnType::Timen;
    case VarLenType::Datetime2: return ColumnType::Datetime2;
    case VarLenType::DatetimeOffsetn: return ColumnType::DatetimeOffsetn;
    case VarLenType::SSVariant: return ColumnType::SSVariant;
    case VarLenType::NText: return ColumnType::NText;
    case VarLenType::Bitn: return ColumnType::Bitn;
    case VarLenType::Decimaln: return ColumnType::Decimaln;
    case VarLenType::Numericn: return ColumnType::Numericn;
    case VarLenType::Floatn:
      return var.len == 4 ? ColumnType::Float4 : var.len == 8 ? ColumnType::Float8 : ColumnType::Floatn;
    case VarLenType::Money: return ColumnType::Money;
    case VarLenType::Datetimen: return ColumnType::Datetimen;
    case VarLenType::Image: return ColumnType::Image;
    case VarLenType::Text: return ColumnType::Text;
    case VarLenType::BigVarBin: return ColumnType::BigVarBin;
    case VarLenType::BigVarChar: return ColumnType::BigVarChar;
    case VarLenType::BigBinary: return ColumnType::BigBinary;
    case VarLenType::BigChar: return ColumnType::BigChar;
    case VarLenType::NVarchar: return ColumnType::NVarchar;
    case VarLenType::NChar: return ColumnType::NChar;
    case VarLenType::Udt: return ColumnType::Udt;
    case VarLenType::Xml: return ColumnType::Xml;
  }
  return ColumnType::Null;
}

// Returns an empty string for a value outside the enums.
const char* TypeInfo::type_name() const {
  switch (variant) {
    case Variant::FixedLen:
      switch (fixed) {
        case FixedLenType::Null: return "null";
        case FixedLenType::Int1: return "tinyint";
        case FixedLenType::Bit: return "bit";
        case FixedLenType::Int2: return "smallint";
        case FixedLenType::Int4: return "int";
        case FixedLenType::Datetime4: return "smalldatetime";
        case FixedLenType::Float4: return "real";
        case FixedLenType::Money: return "money";
        case FixedLenType::Datetime: return "datetime";
        case FixedLenType::Float8: return "float";
        case FixedLenType::Money4: return "smallmoney";
        case FixedLenType::Int8: return "bigint";
      }
      return "";
    case Variant::VarLenSizedPrecision:
      return var.type == VarLenType::Decimaln ? "decimal" : "numeric";
    case Variant::Xml:
      return "xml";
    case Variant::VarLenSized:
      break;
  }
  switch (var.type) {
    case VarLenType::Guid: return "uniqueidentifier";
    case VarLenType::Intn:
      // Length 4 and any unexpected length both give "int".
      return var.len == 1 ? "tinyint" : var.len == 2 ? "smallint" : var.len == 8 ? "bigint" : "int";
    case VarLenType::Daten: return "date";
    case VarLenType::Timen: return "time";
    case VarLenType::Datetime2: return "datetime2";
    case VarLenType::DatetimeOffsetn: return "datetimeoffset";
    case VarLenType::SSVariant: return "sql_variant";
    case VarLenType::NText: return "ntext";
    case VarLenType::Bitn: return "bit";
    case VarLenType::Decimaln: return "decimal";
    case VarLenType::Numericn: return "numeric";
    case VarLenType::Floatn: return var.len == 4 ? "real" : "float";
    case VarLenType::Money: return var.len == 4 ? "smallmoney" : "money";
    case VarLenType::Datetimen: return var.len == 4 ? "smalldatetime" : "datetime";
    case VarLenType::Image: return "image";
    case VarLenType::Text: return "text";
    case VarLenType::BigVarBin: return "varbinary";
    case VarLenType::BigVarChar: return "varchar";
    case VarLenType::BigBinary: return "binary";
    case VarLenType::BigChar: return "char";
    case VarLenType::NVarchar: return "nvarchar";
    case VarLenType::NChar: return "nchar";
    case VarLenType::Udt: return "udt";
    case VarLenType::Xml: return "xml";
  }
  return "";
}

// The four-byte user type is discarded. For TEXT, NTEXT and IMAGE, a part count and that many
// two-byte-length names follow the type info. They are read only to keep the reader aligned and
// are not stored.
Result<BaseMetaDataColumn> BaseMetaDataColumn::decode(ByteReader& r) {
  MW_TRYV(r.u32le());  // user type, not used
  MW_TRY(flags, r.u16le());
  MW_TRY(ty, TypeInfo::decode(r));
  if (ty.variant == TypeInfo::Variant::VarLenSized &&
      (ty.var.type == VarLenType::Text || ty.var.type == VarLenType::NText || ty.var.type == VarLenType::Image)) {
    MW_TRY(parts, r.u8());
    for (unsigned i = 0; i < parts; ++i) MW_TRYV(r.us_varchar());
  }
  BaseMetaDataColumn c;
  c.flags = flags;
  c.ty = std::move(ty);
  return c;
}

// Chooses the ColumnData kind from the wire type. The money widths follow the float widths (Money
// to F64, Money4 to F32), the NULL type gives an I32 null, and an INTN length other than 1, 2 or 4
// gives I64.
ColumnData BaseMetaDataColumn::null_value() const {
  using K = ColumnData::Kind;
  switch (ty.variant) {
    case TypeInfo::Variant::FixedLen:
      switch (ty.fixed) {
        case FixedLenType::Null: return ColumnData::null(K::I32);
        case FixedLenType::Int1: return ColumnData::null(K::U8);
        case FixedLenType::Bit: return ColumnData::null(K::Bit);
        case FixedLenType::Int2: return ColumnData::null(K::I16);
        case FixedLenType::Int4: return ColumnData::null(K::I32);
        case FixedLenType::Datetime4: return ColumnData::null(K::SmallDateTime);
        case FixedLenType::Float4: return ColumnData::null(K::F32);
        case FixedLenType::Money: return ColumnData::null(K::F64);
        case FixedLenType::Datetime: return ColumnData::null(K::DateTime);
        case FixedLenType::Float8: return ColumnData::null(K::F64);
        case FixedLenType::Money4: return ColumnData::null(K::F32);
        case FixedLenType::Int8: return ColumnData::null(K::I64);
      }
      return ColumnData::null(K::I32);
    case TypeInfo::Variant::VarLenSizedPrecision:
      return ColumnData::null(K::Numeric);
    case TypeInfo::Variant::Xml:
      return ColumnData::null(K::Xml);
    case TypeInfo::Variant::VarLenSized:
      break;
  }
  switch (ty.var.type) {
    case VarLenType::Guid: return ColumnData::null(K::Guid);
    case VarLenType::Intn:
      switch (ty.var.len) {
        case 1: return ColumnData::null(K::U8);
        case 2: return ColumnData::null(K::I16);
        case 4: return ColumnData::null(K::I32);
        default: return ColumnData::null(K::I64);
      }
    case VarLenType::Daten: return ColumnData::null(K::Date);
    case VarLenType::Timen: return ColumnData::null(K::Time);
    case VarLenType::Datetime2: return ColumnData::null(K::DateTime2);
    case VarLenType::DatetimeOffsetn: return ColumnData::null(K::DateTimeOffset);
    case VarLenType::Bitn: return ColumnData::null(K::Bit);
    case VarLenType::Decimaln: case VarLenType::Numericn: return ColumnData::null(K::Numeric);
    case VarLenType::Floatn: return ColumnData::null(ty.var.len == 4 ? K::F32 : K::F64);
    case VarLenType::Money: return ColumnData::null(K::F64);
    case VarLenType::Datetimen: return ColumnData::null(K::DateTime);
    case VarLenType::Image: case VarLenType::BigVarBin: case VarLenType::BigBinary: return ColumnData::null(K::Binary);
    case VarLenType::Xml: return ColumnData::null(K::Xml);
    // The remaining types, the character and text ones among them, get a String null.
    default: return ColumnData::null(K::String);
  }
}

}  // namespace morwick::tds
