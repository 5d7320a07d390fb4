/*
 * Byte and code-point helpers for the scanners and cell writers: hex output, and Unicode class
 * tests that answer ASCII inline and ask the lazily loaded Unicode library for the rest. It also
 * holds a forgiving UTF-8 decoder for scanning, a strict validator for cells, number-shape checks
 * and white-space trimming. For times of day, append_time and append_fraction share put_fraction's
 * rule of the shortest exact fraction.
 */
#include "db/text.hpp"

#include <cstring>

#include "db/unicode_library.hpp"

namespace db {

void append_hex(std::string& out, std::string_view bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    // Reserves 2 + 2n up front: 3 bytes give "0x" plus 6 digits, 8 characters in all.
    out.reserve(out.size() + 2 + 2 * bytes.size());
    out.append("0x");
    for (unsigned char b : bytes) {
        // High nibble first, so the byte 0x1F is written as "1F".
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0xF]);
    }
}

std::string hex_encode(std::string_view bytes) {
    std::string out;
    append_hex(out, bytes);
    return out;
}

bool is_white_space(char32_t c) {
    if (c < 0x80) return (c >= 0x09 && c <= 0x0D) || c == 0x20;
    switch (c) {
        case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F:
        case 0x3000:
            return true;
        default:
            return c >= 0x2000 && c <= 0x200A;
    }
}

// Without the Unicode library every code point past ASCII counts as a letter: that is how the
// engines' own scanners read such characters in a name.
bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const auto* classes = unicode::classes();
    return !classes || classes->has_binary_property(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_word_char(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (is_alphabetic(c)) return true;
    const auto type = unicode::classes()->char_type(static_cast<UChar32>(c));
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

// Only the lead byte's length bits and the continuation bytes' 10xxxxxx tag are checked. Overlong
// forms and surrogates decode as given, unlike in is_valid_utf8.
char32_t next_char(std::string_view text, std::size_t& i) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
        ++i;
        return b0;
    }
    int length = 0;
    char32_t value = 0;
    if ((b0 & 0xE0) == 0xC0) {
        length = 2;
        value = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        length = 3;
        value = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        length = 4;
        value = b0 & 0x07;
    } else {
        ++i;
        return 0xFFFD;
    }
    // A truncated sequence or a bad continuation byte uses up only the lead byte, so the bytes
    // after it are scanned again on their own. For example, "\xE2A" yields U+FFFD and then 'A'.
    if (i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    for (int k = 1; k < length; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        value = (value << 6) | (b & 0x3F);
    }
    i += length;
    return value;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        // Plain ASCII, eight bytes at a time: most text cells are nothing else.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, bytes.data() + i, 8);
            // A set high bit anywhere in the word means a non-ASCII byte among these eight, so the
            // byte-by-byte path takes over from i.
            if (word & 0x8080808080808080ull) break;
            i += 8;
        }
        if (i >= n) break;
        const auto b0 = static_cast<unsigned char>(bytes[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length;
        char32_t value;
        // Leads 0xC0 and 0xC1 are rejected because every 2-byte value they start is overlong;
        // leads past 0xF4 would pass U+10FFFF.
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
            value = b0 & 0x1F;
        } else if ((b0 & 0xF0) == 0xE0) {
            length = 3;
            value = b0 & 0x0F;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            value = b0 & 0x07;
        } else {
            return false;
        }
        if (i + length > n) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(bytes[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            value = (value << 6) | (b & 0x3F);
        }
        // Rejects overlong 3- and 4-byte forms, UTF-16 surrogates and values past U+10FFFF. For
        // example, E0 80 80 decodes to 0, which is below 0x800, so it fails.
        if ((length == 3 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
            (length == 4 && (value < 0x10000 || value > 0x10FFFF)))
            return false;
        i += length;
    }
    return true;
}

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Advances `i` past a run of digits; false when there is none.
bool skip_digits(std::string_view text, std::size_t& i) {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    return i > start;
}

}  // namespace

// "-12.50" passes. "12.", ".5", "-" and "" fail, because skip_digits needs at least one digit on
// each side of the point.
bool is_decimal_text(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    if (!skip_digits(text, i)) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!skip_digits(text, i)) return false;
    }
    return i == text.size();
}

bool is_json_number(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    // A leading zero stands alone, as in JSON. For "012" the 0 is taken, then '1' is neither '.',
    // 'e' nor the end, so the check fails.
    if (i < text.size() && text[i] == '0') ++i;
    else if (!skip_digits(text, i)) return false;
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!skip_digits(text, i)) return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!skip_digits(text, i)) return false;
    }
    return i == text.size();
}

std::string_view trim_ws(std::string_view text) {
    std::size_t start = 0;
    // Trims the front one decoded character at a time. A malformed byte decodes as U+FFFD, which
    // is not white space, so it stops the trim.
    while (start < text.size()) {
        std::size_t next = start;
        if (!is_white_space(next_char(text, next))) break;
        start = next;
    }
    std::size_t end = text.size();
    while (end > start) {
        // Step back to the start of the last character.
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
        std::size_t probe = begin;
        // The last character must be white space and must decode exactly up to end. If a malformed
        // tail makes next_char stop short of end, the trim stops rather than cut into a character.
        if (!is_white_space(next_char(text, probe)) || probe != end) break;
        end = begin;
    }
    return text.substr(start, end - start);
}

char* put_fraction(char* p, std::uint32_t nanos) {
    if (nanos == 0) return p;
    std::uint32_t value = nanos;
    int digits = 9;
    // 500000000 ns gives ".500"; 1500000 ns is not a whole number of milliseconds but is of
    // microseconds, so value 1500 with 6 digits gives ".001500".
    if (nanos % 1000000 == 0) {
        value = nanos / 1000000;
        digits = 3;
    } else if (nanos % 1000 == 0) {
        value = nanos / 1000;
        digits = 6;
    }
    *p = '.';
    // Digits are written right to left from p[digits] down to p[1], padded with zeros to the
    // chosen width; p[0] holds the point.
    for (int k = digits; k >= 1; --k) {
        p[k] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return p + digits + 1;
}

void append_fraction(std::string& out, std::uint32_t nanos) {
    // Ten bytes hold the point and at most nine digits; no terminator is written.
    char buffer[10];
    const char* end = put_fraction(buffer, nanos);
    out.append(buffer, static_cast<std::size_t>(end - buffer));
}

std::size_t append_time(std::string& out, std::string_view text) {
    if (text.size() < 8 || text[2] != ':' || text[5] != ':') return 0;
    for (std::size_t i : {0, 1, 3, 4, 6, 7})
        if (text[i] < '0' || text[i] > '9') return 0;
    std::size_t i = 8;
    std::uint32_t nanos = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::uint32_t scale = 100000000;
        // Once nine digits have been read, scale is 0, so further digits add nothing but are still
        // counted in the returned length. For example, "12:00:00.1234567891" appends
        // "12:00:00.123456789" and returns 19. A bare "." is taken and writes no fraction.
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            nanos += static_cast<std::uint32_t>(text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
    }
    out.append(text.substr(0, 8));
    append_fraction(out, nanos);
    return i;
}

}  // namespace db
