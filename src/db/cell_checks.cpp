/*
 * Validates server text before it enters a reply: the integer checks first test the JSON integer
 * form and then let std::from_chars prove the value fits the type, malformed_postgres_cell applies
 * them by type OID, and the UTF-8 helpers put U+FFFD in place of ill-formed bytes.
 */
#include "db/cell_checks.hpp"

#include <charconv>
#include <cstdint>

#include "base/utf8.hpp"
#include "db/text.hpp"

namespace db {
namespace {

// The JSON grammar of an integer: optional "-", then "0" or a digit 1-9 followed by digits.
bool is_json_integer_form(std::string_view text) {
    // Empty text or a lone "-" fails, and "0" or "-0" pass only alone, so "01" fails.
    std::size_t i = text.starts_with('-') ? 1 : 0;
    if (i >= text.size()) return false;
    if (text[i] == '0') return i + 1 == text.size();
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9') return false;
    return true;
}

template <typename T>
bool parses_whole_as(std::string_view text) {
    T value{};
    const auto end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Text out of range, such as "32768" for 16 bits, sets result_out_of_range, and stopping
    // before the end fails too.
    return ec == std::errc() && ptr == end;
}

}  // namespace

bool is_signed_integer_text(std::string_view text, int bits) {
    if (!is_json_integer_form(text)) return false;
    switch (bits) {
        case 16: return parses_whole_as<std::int16_t>(text);
        case 32: return parses_whole_as<std::int32_t>(text);
        // Any width other than 16 or 32 is checked as 64 bits.
        default: return parses_whole_as<std::int64_t>(text);
    }
}

bool is_integer_text_64(std::string_view text) {
    if (!is_json_integer_form(text)) return false;
    // Non-negative text is tried against the unsigned range, so "18446744073709551615" passes
    // while "-9223372036854775809" fails.
    return text.starts_with('-') ? parses_whole_as<std::int64_t>(text) : parses_whole_as<std::uint64_t>(text);
}

const char* malformed_postgres_cell(std::string_view text, unsigned type_oid) {
    switch (type_oid) {
        case 16: return text == "t" || text == "f" ? nullptr : "bool";
        case 20: return is_signed_integer_text(text, 64) ? nullptr : "int8";
        case 21: return is_signed_integer_text(text, 16) ? nullptr : "int2";
        case 23: return is_signed_integer_text(text, 32) ? nullptr : "int4";
        default: return nullptr;
    }
}

std::string malformed_cell_text(std::string_view type_name, std::string_view column, std::string_view text) {
    std::string out = "the server sent a value that is not a valid ";
    out.append(type_name);
    out.append(" in column \"");
    // Both texts are made valid UTF-8 before clipping, so the message itself is valid.
    out.append(utf8::clip(valid_utf8(column), 64));
    out.append("\": \"");
    out.append(utf8::clip(valid_utf8(text), 40));
    out.append("\"");
    return out;
}

void repair_utf8_from(std::string& text, std::size_t from) {
    const std::string_view tail = std::string_view(text).substr(from);
    // Bytes before from are left untouched; if from splits a character, that character's remaining
    // bytes count as ill-formed.
    if (is_valid_utf8(tail)) return;
    std::string repaired = utf8::lossy(tail);
    text.resize(from);
    text.append(repaired);
}

std::string valid_utf8(std::string_view text) {
    return is_valid_utf8(text) ? std::string(text) : utf8::lossy(text);
}

}  // namespace db
