#include "base/path_text.hpp"

#include "base/utf8.hpp"

namespace path_text {
namespace {

constexpr char32_t kFirstStandIn = 0x10FF80;  // stands for the byte 0x80; 0x10FFFF for 0xFF

// Length of the one well-formed UTF-8 sequence at the start of `s`, or 0 when it starts none.
std::size_t sequence_length(std::string_view s) {
    for (std::size_t n = 1; n <= 4 && n <= s.size(); ++n) {
        if (utf8::is_valid(s.substr(0, n))) return n;
    }
    return 0;
}

char32_t decode(std::string_view seq) {
    const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(seq[i])); };
    switch (seq.size()) {
        case 1: return b(0);
        case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
        case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
        default: return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
    }
}

bool is_stand_in(char32_t c) { return c >= kFirstStandIn && c <= 0x10FFFF; }

void append_stand_in(std::string& out, unsigned char byte) {
    const char32_t c = kFirstStandIn + (byte - 0x80u);
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
}

}  // namespace

std::string to_page(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t n = sequence_length(bytes.substr(i));
        if (n != 0 && !is_stand_in(decode(bytes.substr(i, n)))) {
            out.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        // An invalid byte, or a real stand-in character: every byte of it stands for itself.
        // (Both are bytes from 0x80 up: ASCII is always valid.)
        const std::size_t count = n == 0 ? 1 : n;
        for (std::size_t k = 0; k < count; ++k) append_stand_in(out, static_cast<unsigned char>(bytes[i + k]));
        i += count;
    }
    return out;
}

std::string from_page(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = sequence_length(text.substr(i));
        if (n == 4 && is_stand_in(decode(text.substr(i, 4)))) {
            out += static_cast<char>(0x80 + (decode(text.substr(i, 4)) - kFirstStandIn));
            i += 4;
            continue;
        }
        const std::size_t count = n == 0 ? 1 : n;
        out.append(text.substr(i, count));
        i += count;
    }
    return out;
}

}  // namespace path_text
