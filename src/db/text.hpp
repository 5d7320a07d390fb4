#pragma once
// Small text helpers shared by the database layer's scanners and cell conversions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace db {

// "0x" followed by two upper-case hexadecimal digits per byte ("0x" alone for no bytes).
std::string hex_encode(std::string_view bytes);
void append_hex(std::string& out, std::string_view bytes);

// The Unicode White_Space property.
bool is_white_space(char32_t c);
// Unicode Alphabetic.
bool is_alphabetic(char32_t c);
// Alphabetic or numeric (Unicode general categories Nd, Nl, No) or "_".
bool is_word_char(char32_t c);

// Decodes the UTF-8 scalar value at `i` and advances `i` past it; a malformed byte counts as
// one U+FFFD so scanning never stops or loops.
char32_t next_char(std::string_view text, std::size_t& i);

bool is_valid_utf8(std::string_view bytes);

// An exact decimal as the PostgreSQL and MySQL servers write one: an optional "-", digits, and
// optionally "." and more digits ("0.0000000000", "-12.50"; never an exponent).
bool is_decimal_text(std::string_view text);
// A JSON number ("-0", "1e+100", "3.4e38"): a float's text that can be copied into a reply as is.
bool is_json_number(std::string_view text);

// Trims Unicode white space at both ends.
std::string_view trim_ws(std::string_view text);

// The fraction of a time of day: nothing for 0 ns, else "." and 3, 6 or 9 digits, the fewest
// that show the value exactly.
void append_fraction(std::string& out, std::uint32_t nanos);
// The same fraction written at `p` (room for 10 characters); returns the end of what it wrote.
char* put_fraction(char* p, std::uint32_t nanos);

// Reads "HH:MM:SS[.digits]" at the start of `text` and appends it with the fraction rule above;
// returns the number of bytes read, or 0 (appending nothing) when the text is not such a time.
std::size_t append_time(std::string& out, std::string_view text);

}  // namespace db
