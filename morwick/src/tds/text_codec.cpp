/*
 * Works out which code page a collation's non-Unicode text uses and converts such bytes to UTF-8.
 * Collation::encoding chooses the page through the two lookup switches, and decode_text then takes
 * one of three routes. UTF-16LE bytes are converted directly, single-byte pages go through the
 * 128-entry tables, and multi-byte pages go through an ICU converter obtained from
 * unicode_converters. Every route fails with an invalid-sequence error instead of substituting
 * characters.
 */
#include "tds/text_codec.hpp"

#include <fmt/format.h>

#include <memory>

#include "tds/single_byte_tables.hpp"
#include "tds/unicode_converters.hpp"

namespace morwick {

namespace tds {
namespace {
// Code pages of non-Unicode collations: by sort id first, else by locale id.
std::optional<CodePage> code_page_by_sort_id(unsigned v) {
  switch (v) {
    // The ranges use the GNU case-range extension, and both bounds are inclusive.
    case 50 ... 54: case 71 ... 75: case 183 ... 186: case 210 ... 217: return CodePage::Windows1252;
    case 80 ... 98: return CodePage::Windows1250;
    case 152 ... 160: return CodePage::Windows1257;
    case 112 ... 114: case 120 ... 122: case 124: return CodePage::Windows1253;
    case 104 ... 108: return CodePage::Windows1251;
    case 196 ... 197: case 201 ... 202: return CodePage::Big5;
    case 128 ... 130: return CodePage::Windows1254;
    case 136 ... 138: return CodePage::Windows1255;
    case 144 ... 146: return CodePage::Windows1256;
    case 192 ... 193: case 200: return CodePage::ShiftJis;
    case 198 ... 199: case 203: return CodePage::Gb18030;
    case 204 ... 206: return CodePage::Windows874;
    case 194 ... 195: return CodePage::EucKr;
    default: return std::nullopt;
  }
}
std::optional<CodePage> code_page_by_lcid(unsigned v) {
  switch (v) {
    case 1027: case 1030 ... 1031: case 1033 ... 1036: case 1039 ... 1040: case 1043 ... 1044: case 1046 ... 1047: case 1053: case 1057: case 1067: case 1069 ... 1070: case 1074: case 1076 ... 1080: case 1083: case 1086: case 1089: case 1106: case 1110: case 1117 ... 1118: case 1122: case 1124: case 1128: case 1130 ... 1132: case 1134 ... 1136: case 1144: case 1146: case 1148: case 1150: case 1154 ... 1156: case 1158 ... 1160: case 2055: case 2057 ... 2058: case 2060: case 2064: case 2067 ... 2068: case 2070: case 2077: case 2094: case 2107 ... 2108: case 2110: case 2141: case 2143: case 2155: case 3079: case 3081 ... 3082: case 3084: case 3131: case 3179: case 4103: case 4105 ... 4106: case 4108: case 4155: case 5127: case 5129 ... 5130: case 5132: case 5179: case 6153 ... 6154: case 6156: case 6203: case 7177 ... 7178: case 7227: case 8201 ... 8202: case 8251: case 9225 ... 9226: case 9275: case 10249 ... 10250: case 11273 ... 11274: case 12297 ... 12298: case 13321 ... 13322: case 14346: case 15370: case 16393 ... 16394: case 17417 ... 17418: case 18441 ... 18442: case 19466: case 20490: case 21514: return CodePage::Windows1252;
    // These locale ids map to Utf16Le, so decode_text reads their bytes as UTF-16LE.
    case 1081 ... 1082: case 1093 ... 1103: case 1105: case 1107 ... 1108: case 1111: case 1114 ... 1115: case 1121: case 1123: case 1125: case 1153: case 2117: return CodePage::Utf16Le;
    case 1025: case 1056: case 1065: case 1152: case 1164: case 2049: case 3073: case 4097: case 5121: case 6145: case 7169: case 8193: case 9217: case 10241: case 11265: case 12289: case 13313: case 14337: case 15361: case 16385: return CodePage::Windows1256;
    case 1026: case 1049: case 1058 ... 1059: case 1064: case 1071: case 1087 ... 1088: case 1092: case 1104: case 1133: case 1157: case 2092: case 2115: case 2128: case 3098: case 7194: case 8218: return CodePage::Windows1251;
    case 1029: case 1038: case 1045: case 1048: case 1050 ... 1052: case 1060: case 1090: case 2074: case 4122: case 5146: case 6170: return CodePage::Windows1250;
    case 1061 ... 1063: case 2087: return CodePage::Windows1257;
    case 1028: case 3076: case 5124: return CodePage::Big5;
    case 1055: case 1068: case 1091: return CodePage::Windows1254;
    case 2052: case 4100: return CodePage::Gb18030;
    case 1032: return CodePage::Windows1253;
    case 1037: return CodePage::Windows1255;
    case 1041: return CodePage::ShiftJis;
    case 1042: return CodePage::EucKr;
    case 1054: return CodePage::Windows874;
    case 1066: return CodePage::Windows1258;
    default: return std::nullopt;
  }
}

const char16_t* single_byte_table(CodePage cp) {
  switch (cp) {
    case CodePage::Windows874: return k_windows_874;
    case CodePage::Windows1250: return k_windows_1250;
    case CodePage::Windows1251: return k_windows_1251;
    case CodePage::Windows1252: return k_windows_1252;
    case CodePage::Windows1253: return k_windows_1253;
    case CodePage::Windows1254: return k_windows_1254;
    case CodePage::Windows1255: return k_windows_1255;
    case CodePage::Windows1256: return k_windows_1256;
    case CodePage::Windows1257: return k_windows_1257;
    case CodePage::Windows1258: return k_windows_1258;
    // Returning nullptr for Utf16Le and the multi-byte pages sends decode_text on to its other
    // branches.
    default: return nullptr;
  }
}

// The system converter that matches each multi-byte code page.
const char* icu_name(CodePage cp) {
  // These strings go to the converter open call, and they differ from the labels that
  // code_page_name gives for messages.
  switch (cp) {
    case CodePage::ShiftJis: return "windows-31j";
    case CodePage::EucKr: return "windows-949";
    case CodePage::Gb18030: return "gb18030";
    case CodePage::Big5: return "Big5-HKSCS";
    default: return nullptr;
  }
}

Error invalid_sequence() { return Error::encoding("invalid sequence"); }

}  // namespace

Result<std::string> decode_text(CodePage cp, const std::uint8_t* p, std::size_t n) {
  std::string out;
  if (cp == CodePage::Utf16Le) {
    // An odd byte count cannot form whole UTF-16 units.
    if (n % 2 != 0) return std::unexpected(invalid_sequence());
    if (!utf16le_to_utf8(p, n / 2, out)) return std::unexpected(invalid_sequence());
    return out;
  }
  if (const char16_t* table = single_byte_table(cp)) {
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // Bytes below 0x80 pass through unchanged. A byte b from 0x80 up reads table[b - 0x80], so
      // 0x80 is entry 0 and 0xFF is entry 127, and a 0 entry marks a byte the page leaves
      // undefined.
      if (p[i] < 0x80) {
        out.push_back(static_cast<char>(p[i]));
        continue;
      }
      char16_t u = table[p[i] - 0x80];
      if (u == 0) return std::unexpected(invalid_sequence());
      append_utf8(out, u);
    }
    return out;
  }
  auto icu = unicode_converters();
  if (!icu)
    return std::unexpected(Error::encoding(std::string("no converter for ") + code_page_name(cp) + ": " + icu.error().message()));
  const UnicodeConverters& ucnv = **icu;
  UErrorCode status = U_ZERO_ERROR;
  auto closer = [&ucnv](UConverter* c) { ucnv.close(c); };
  // The converter is closed through the loaded functions on every return, the error returns
  // included.
  std::unique_ptr<UConverter, decltype(closer)> conv(ucnv.open(icu_name(cp), &status), closer);
  if (U_FAILURE(status) || !conv) return std::unexpected(Error::encoding(std::string("no converter for ") + code_page_name(cp)));
  // The stop callback makes an unmappable or malformed sequence set a failure status instead of
  // emitting a substitute.
  ucnv.set_to_unicode_callback(conv.get(), ucnv.stop_callback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) return std::unexpected(Error::encoding("converter set-up failed"));
  const char* src = reinterpret_cast<const char*>(p);
  const char* src_end = src + n;
  std::u16string buf;
  // The buffer holds 16 units more than the input byte count. If the output outgrew it, the
  // overflow status would also end in an invalid-sequence error.
  buf.resize(n + 16);
  char16_t* dst = buf.data();
  // All input goes in one call with flush set, so a multi-byte sequence cut off at the end is
  // reported as an error rather than held back.
  ucnv.to_unicode(conv.get(), reinterpret_cast<UChar**>(&dst), reinterpret_cast<UChar*>(buf.data() + buf.size()), &src,
                 src_end, nullptr, true, &status);
  if (U_FAILURE(status)) return std::unexpected(invalid_sequence());
  // to_unicode has advanced dst past the last unit it wrote, so the difference is the unit count.
  std::size_t units = static_cast<std::size_t>(dst - buf.data());
  Bytes le;
  le.reserve(units * 2);
  // The units are written back out as UTF-16LE bytes so that the same utf16le_to_utf8 step as the
  // first branch produces the result.
  for (std::size_t i = 0; i < units; ++i) put_u16le(le, static_cast<std::uint16_t>(buf[i]));
  if (!utf16le_to_utf8(le.data(), units, out)) return std::unexpected(invalid_sequence());
  return out;
}

}  // namespace tds

const char* code_page_name(CodePage cp) {
  switch (cp) {
    case CodePage::Windows874: return "windows-874";
    case CodePage::Windows1250: return "windows-1250";
    case CodePage::Windows1251: return "windows-1251";
    case CodePage::Windows1252: return "windows-1252";
    case CodePage::Windows1253: return "windows-1253";
    case CodePage::Windows1254: return "windows-1254";
    case CodePage::Windows1255: return "windows-1255";
    case CodePage::Windows1256: return "windows-1256";
    case CodePage::Windows1257: return "windows-1257";
    case CodePage::Windows1258: return "windows-1258";
    case CodePage::ShiftJis: return "Shift_JIS";
    case CodePage::EucKr: return "EUC-KR";
    case CodePage::Gb18030: return "gb18030";
    case CodePage::Big5: return "Big5";
    case CodePage::Utf16Le: return "UTF-16LE";
  }
  return "?";
}

Result<CodePage> Collation::encoding() const {
  // A nonzero sort id decides alone: an unknown sort id is an error even when the locale id would
  // map.
  auto cp = sort_id != 0 ? tds::code_page_by_sort_id(sort_id) : tds::code_page_by_lcid(lcid());
  if (!cp)
    return std::unexpected(
        Error::encoding(fmt::format("encoding: unspported encoding (LCID: {:#x}, sort ID: {})", lcid(), sort_id)));
  return *cp;
}

std::string Collation::to_string() const {
  auto cp = encoding();
  // A collation whose code page cannot be found prints as None.
  return cp ? code_page_name(*cp) : "None";
}

}  // namespace morwick
