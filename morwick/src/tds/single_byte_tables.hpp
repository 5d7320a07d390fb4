/*
 * Declares ten tables, one per single-byte Windows code page, each mapping bytes 0x80-0xFF (index
 * byte minus 0x80) to a UTF-16 unit; decode_text treats a 0 entry as undefined.
 */
#pragma once
namespace morwick::tds {
extern const char16_t k_windows_874[128];
extern const char16_t k_windows_1250[128];
extern const char16_t k_windows_1251[128];
extern const char16_t k_windows_1252[128];
extern const char16_t k_windows_1253[128];
extern const char16_t k_windows_1254[128];
extern const char16_t k_windows_1255[128];
extern const char16_t k_windows_1256[128];
extern const char16_t k_windows_1257[128];
extern const char16_t k_windows_1258[128];
}  // namespace morwick::tds
