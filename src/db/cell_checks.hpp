#pragma once
// Checks on what a server sends before it enters a reply. A cell that is copied into the JSON as
// a number must be a number of its type (a server, or anyone on an unencrypted link, could
// otherwise write JSON of its own into the reply), and every text must be UTF-8.
#include <cstddef>
#include <string>
#include <string_view>

namespace db {

// `text` is a JSON integer ("-" the only sign, no leading zeros) within a signed integer of
// `bits` bits (16, 32 or 64).
bool is_signed_integer_text(std::string_view text, int bits);

// `text` is a JSON integer within the signed or the unsigned 64-bit range.
bool is_integer_text_64(std::string_view text);

// The PostgreSQL type name of a cell whose text cannot be its type's value (a bool other than
// "t" or "f", an integer out of its range or not an integer); null when the cell is sound or its
// type has no check here.
const char* malformed_postgres_cell(std::string_view text, unsigned type_oid);

// The failure of a run given a cell its type cannot hold: names the type and the column and
// shows the start of the text.
std::string malformed_cell_text(std::string_view type_name, std::string_view column, std::string_view text);

// Every ill-formed UTF-8 sequence from byte `from` on becomes U+FFFD. ASCII bytes are never part
// of an ill-formed sequence, so JSON written there stays the same JSON with valid strings.
void repair_utf8_from(std::string& text, std::size_t from);

// `text` as UTF-8: itself when valid, else with U+FFFD in place of each ill-formed sequence.
std::string valid_utf8(std::string_view text);

}  // namespace db
