/*
 * Resolves request paths against the embedded asset table, inflates the Brotli bytes and picks a
 * MIME type for them. A path is percent-decoded, with invalid UTF-8 replaced, then tried through a
 * fixed list of fallbacks. The found Asset is inflated in 4 KiB steps, and its path or content
 * decides the content type.
 */
#include "shell/assets.hpp"

#include <array>
#include <cstdint>

#include <brotli/decode.h>

namespace shell {
namespace {

// Returns -1 for any character that is not a hex digit, which makes percent_decode keep the '%'
// literally.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Length of the valid UTF-8 sequence starting at `i`, or 0 when it is not valid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t min = 0;
    std::uint32_t cp = 0;
    if ((lead & 0xE0) == 0xC0) { length = 2; min = 0x80; cp = lead & 0x1F; }
    else if ((lead & 0xF0) == 0xE0) { length = 3; min = 0x800; cp = lead & 0x0F; }
    else if ((lead & 0xF8) == 0xF0) { length = 4; min = 0x10000; cp = lead & 0x07; }
    else return 0;
    // A sequence cut off by the end of the text is invalid, e.g. a lone 0xE2 in last place.
    if (i + length > s.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Rejects overlong forms (0xC0 0x80 builds 0, below the 0x80 minimum), values past 0x10FFFF
    // and UTF-16 surrogates.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return length;
}

std::string replace_invalid_utf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t length = utf8_sequence_length(s, i);
        // Each bad byte becomes one U+FFFD and the scan moves on by one byte, so a truncated
        // "\xE2\x82" at the end yields two replacement characters.
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(s.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Only the last path segment is searched, so "/a.b/c" has no extension and "/x.tar.gz" gives "gz";
// a name with no dot gives an empty view.
std::string_view extension_of(std::string_view path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view{} : name.substr(dot + 1);
}

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

}  // namespace

std::string percent_decode(std::string_view path) {
    std::string raw;
    raw.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        // A '%' needs two characters after it; "%zz" is copied as is, so "a%2Fb" becomes "a/b"
        // while "100%" stays unchanged.
        if (path[i] == '%' && i + 2 < path.size()) {
            const int hi = hex_value(path[i + 1]);
            const int lo = hex_value(path[i + 2]);
            if (hi >= 0 && lo >= 0) {
                raw.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        raw.push_back(path[i]);
    }
    // Decoded bytes may form invalid UTF-8, as "%C3" alone does, hence the replacement pass.
    return replace_invalid_utf8(raw);
}

std::expected<const Asset*, std::string> find_asset(std::span<const Asset> table, std::string_view request_path) {
    std::string path = percent_decode(request_path);
    if (!path.empty() && path.front() == '/') path.erase(0, 1);
    if (path.empty()) path = "index.html";
    const auto lookup = [&](const std::string& candidate) -> const Asset* {
        const std::string key = "/" + candidate;
        for (const Asset& asset : table) {
            if (asset.path == key) return &asset;
        }
        return nullptr;
    };
    // Example: "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html"; with
    // "/index.html" in the table every request resolves, so the error comes only when it is
    // absent.
    for (const std::string& candidate : {path, path + ".html", path + "/index.html", std::string("index.html")}) {
        if (const Asset* hit = lookup(candidate)) return hit;
    }
    return std::unexpected("asset not found: " + path);
}

std::string content_type_for(std::string_view path, std::string_view content) {
    struct Entry {
        std::string_view extension;
        std::string_view type;
    };
    static constexpr std::array<Entry, 20> kTypes{{
        {"html", "text/html"},
        {"htm", "text/html"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"css", "text/css"},
        {"json", "application/json"},
        {"map", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"ico", "image/x-icon"},
        {"webp", "image/webp"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"woff", "font/woff"},
        {"woff2", "font/woff2"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain"},
    }};
    // The extension wins over the content and is matched without regard to ASCII case, so "APP.JS"
    // is served as text/javascript.
    const std::string_view extension = extension_of(path);
    for (const Entry& entry : kTypes) {
        if (iequals(entry.extension, extension)) return std::string(entry.type);
    }
    // No known extension: a look at the first bytes.
    std::size_t start = 0;
    while (start < content.size() && (content[start] == ' ' || content[start] == '\n' || content[start] == '\r' ||
                                      content[start] == '\t')) {
        ++start;
    }
    // Only leading spaces, tabs and line breaks are skipped; at most 64 bytes after them are
    // compared with the known signatures.
    const std::string_view head = content.substr(start, 64);
    if (head.starts_with("<")) return "text/html";
    if (head.starts_with("wOFF")) return "font/woff";
    if (head.starts_with("wOF2")) return "font/woff2";
    if (head.starts_with(std::string_view("\x00\x01\x00\x00", 4)) || head.starts_with("OTTO")) return "font/ttf";
    if (head.starts_with("\x89PNG")) return "image/png";
    return "application/octet-stream";
}

std::expected<std::string, std::string> inflate_asset(const Asset& asset) {
    BrotliDecoderState* decoder = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (decoder == nullptr) return std::unexpected("could not start the Brotli decoder for " + std::string(asset.path));
    constexpr std::size_t kStep = 4096;
    std::array<std::uint8_t, kStep> out_buffer{};
    std::string out;
    std::size_t offset = 0;
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
    std::size_t available_in = 0;
    const std::uint8_t* next_in = nullptr;
    for (;;) {
        if (result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) {
            // Input exhausted while the decoder still wants more means a truncated stream: the
            // result stays NEEDS_MORE_INPUT and the asset is reported corrupt, as an empty asset
            // is.
            if (offset >= asset.size) break;
            // A 10,000-byte asset is fed as 4096, 4096 and 1808 bytes.
            available_in = std::min(kStep, asset.size - offset);
            next_in = asset.data + offset;
            offset += available_in;
        }
        // On NEEDS_MORE_OUTPUT no new input is taken: the decoder resumes from available_in and
        // next_in, which it advanced itself, into the emptied output buffer.
        std::size_t available_out = kStep;
        std::uint8_t* next_out = out_buffer.data();
        result = BrotliDecoderDecompressStream(decoder, &available_in, &next_in, &available_out, &next_out, nullptr);
        // Only the bytes produced in this round are appended: kStep minus the output space left
        // over.
        out.append(reinterpret_cast<const char*>(out_buffer.data()), kStep - available_out);
        if (result == BROTLI_DECODER_RESULT_SUCCESS || result == BROTLI_DECODER_RESULT_ERROR) break;
    }
    const bool ok = result == BROTLI_DECODER_RESULT_SUCCESS;
    BrotliDecoderDestroyInstance(decoder);
    if (!ok) return std::unexpected("corrupt embedded asset " + std::string(asset.path));
    return out;
}

}  // namespace shell
