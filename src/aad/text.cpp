/*
 * Provides the text codecs the sign-in uses: percent encoding for URL parts, form encoding for
 * request bodies, percent decoding of query values, HTML escaping for error pages, and a character
 * check on tenant names. The encoders keep ASCII letters, digits and a few marks, and write every
 * other byte as a percent sign followed by two upper-case hex digits.
 */
#include "aad/text.hpp"

#include <cstdint>

#include "base/utf8.hpp"

namespace aad {
namespace {

bool is_hex(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Assumes is_hex(c) holds; the final line handles lower-case letters.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return c - 'a' + 10;
}

bool is_alnum(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The high nibble gives the first digit, so byte 0xE9 becomes %E9 and a space becomes %20.
void append_hex(std::string& out, unsigned char c) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    out += '%';
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
}

}  // namespace

// Keeps the RFC 3986 unreserved set (letters, digits, '-', '.', '_', '~'). Reserving three bytes
// per input byte covers the case where every byte is escaped.
std::string percent_encode(std::string_view value) {
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            append_hex(out, c);
        }
    }
    return out;
}

// Unlike percent_encode, a space becomes '+', '*' is kept and '~' is escaped, so the pair ("a", "x
// y~") gives "a=x+y%7E". Pairs are joined with '&' in iteration order.
std::string form_encode(const FormPairs& pairs) {
    auto encode = [](std::string& out, std::string_view text) {
        for (const char ch : text) {
            const auto c = static_cast<unsigned char>(ch);
            if (is_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
                out += ch;
            } else if (c == ' ') {
                out += '+';
            } else {
                append_hex(out, c);
            }
        }
    };
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        encode(out, name);
        out += '=';
        encode(out, value);
    }
    return out;
}

// A '+' decodes to a space, and a '%' not followed by two hex digits stays literal, so "%41%zz+"
// gives "A%zz ". The decoded bytes then pass through utf8::lossy.
std::string percent_decode(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const auto c = static_cast<unsigned char>(raw[i]);
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%' && i + 2 < raw.size() && is_hex(static_cast<unsigned char>(raw[i + 1])) &&
                   is_hex(static_cast<unsigned char>(raw[i + 2]))) {
            bytes += static_cast<char>(hex_value(static_cast<unsigned char>(raw[i + 1])) * 16 +
                                       hex_value(static_cast<unsigned char>(raw[i + 2])));
            i += 2;
        } else {
            bytes += static_cast<char>(c);
        }
    }
    return utf8::lossy(bytes);
}

std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
    return out;
}

// Requires at least one character, every one a letter, digit, '.', '-' or '_', and not all dots.
// So "." and ".." are refused while "contoso.onmicrosoft.com" passes.
std::expected<void, std::string> check_tenant(std::string_view tenant) {
    bool only_dots = true;
    bool ok = !tenant.empty();
    for (const char ch : tenant) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(is_alnum(c) || c == '.' || c == '-' || c == '_')) ok = false;
        if (c != '.') only_dots = false;
    }
    if (ok && !only_dots) return {};
    return std::unexpected("invalid Entra tenant \"" + std::string(tenant) +
                           "\": use the tenant's name or GUID (only letters, digits, \".\", \"-\" and \"_\")");
}

}  // namespace aad
