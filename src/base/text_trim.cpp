/*
 * Trims Unicode White_Space from both ends of a UTF-8 view by decoding code points forward from
 * the start and backward from the end. The backward walk finds a code point's start by skipping
 * continuation bytes, then decodes forward from there. Any malformed sequence stops either walk,
 * so invalid bytes at the edges stay in the result.
 */
#include "base/text_trim.hpp"

namespace text {
namespace {

// Decodes the code point that starts at `i`; `length` is 0 for a malformed sequence.
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    length = 0;
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    std::size_t n = 0;
    char32_t code = 0;
    if ((b0 & 0xE0) == 0xC0) { n = 2; code = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { n = 3; code = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { n = 4; code = b0 & 0x07; }
    else return 0;
    // A sequence cut off by the end of the view counts as malformed, which stops the trim there.
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        code = (code << 6) | (b & 0x3F);
    }
    length = n;
    return code;
}

// Start of the code point that ends just before `end` (a continuation run of at most 3 bytes).
std::size_t start_before(std::string_view s, std::size_t end) {
    std::size_t i = end - 1;
    while (i > 0 && end - i < 4 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) --i;
    return i;
}

}  // namespace

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim(std::string_view value) {
    std::size_t begin = 0;
    while (begin < value.size()) {
        std::size_t length = 0;
        const char32_t c = decode_at(value, begin, length);
        if (length == 0 || !is_white_space(c)) break;
        begin += length;
    }
    std::size_t end = value.size();
    while (end > begin) {
        const std::size_t start = start_before(value, end);
        std::size_t length = 0;
        const char32_t c = decode_at(value, start, length);
        // A decoded sequence must end exactly at `end`: for "a\x80" the walk backs up to 'a',
        // whose length 1 falls short of 2, so the stray byte is kept.
        if (length == 0 || start + length != end || !is_white_space(c)) break;
        end = start;
    }
    return value.substr(begin, end - begin);
}

}  // namespace text
