/*
 * Validates and repairs UTF-8 with one scanner, sequence_at, that accepts only well-formed
 * sequences. is_valid stops at the first failure, lossy replaces each maximal ill-formed prefix
 * with one U+FFFD, and clip counts code points to cut.
 */
#include "base/utf8.hpp"

namespace utf8 {
namespace {

// Length of the well-formed sequence at `i`, or 0; `bad` receives how many bytes form the
// maximal ill-formed prefix (at least 1) when it is not well formed.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    bad = 1;
    if (b0 < 0x80) return 1;
    std::size_t n = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    // C0, C1 and F5 up start no valid sequence and fail at once with bad = 1.
    if (b0 >= 0xC2 && b0 <= 0xDF) n = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        // Narrowing the second byte rules out overlong forms (E0, F0), surrogates (ED) and code
        // points above U+10FFFF (F4).
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < n; ++k) {
        if (i + k >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[i + k]);
        const unsigned char min = k == 1 ? lo : 0x80;
        const unsigned char max = k == 1 ? hi : 0xBF;
        if (b < min || b > max) return 0;
        // bad grows only past accepted bytes: for E2 82 41 the prefix E2 82 becomes one U+FFFD and
        // 41 is then read as ASCII.
        bad = k + 1;
    }
    return n;
}

}  // namespace

bool is_valid(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(bytes, i, bad);
        if (n == 0) {
            out.append("\xEF\xBF\xBD");
            i += bad;
        } else {
            out.append(bytes.substr(i, n));
            i += n;
        }
    }
    return out;
}

std::string clip(std::string_view text, std::size_t max_chars) {
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size() && chars < max_chars; ++chars) {
        std::size_t bad = 0;
        const std::size_t n = sequence_at(text, i, bad);
        // An ill-formed byte advances by one and counts as one character.
        i += n == 0 ? 1 : n;
    }
    // When the loop consumed all the text, it fit and gets no ellipsis, even at exactly max_chars
    // characters.
    if (i >= text.size()) return std::string(text);
    return std::string(text.substr(0, i)) + "\xE2\x80\xA6";
}

}  // namespace utf8
