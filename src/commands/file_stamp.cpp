/*
 * Builds and compares the stamps the header describes. `of` joins the content's length, the file's
 * modification time (read by stat) and the lowercase hex SHA-256 of the content. `current` reads
 * the whole file first, then stamps what it read. `same_content` compares only the first and last
 * colon-separated parts.
 */
#include "commands/file_stamp.hpp"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>

#include <openssl/evp.h>

#include "base/file_io.hpp"

namespace file_stamp {
namespace {

// An empty text comes back when hashing fails. Each digest byte becomes two hex digits, high half
// first, so byte 0xA3 gives "a3".
std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1) return "";
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 0x0F]);
    }
    return out;
}

std::string mtime_of(const std::string& path) {
    struct stat attributes {};
    // When stat fails the stamp still forms, with a zero time, rather than failing.
    if (::stat(path.c_str(), &attributes) != 0) return "0.000000000";
    char buffer[48];
    // The nanoseconds are padded to nine digits, so 5 seconds and 42 nanoseconds give
    // "5.000000042".
    std::snprintf(buffer, sizeof buffer, "%lld.%09ld", static_cast<long long>(attributes.st_mtim.tv_sec),
                  static_cast<long>(attributes.st_mtim.tv_nsec));
    return buffer;
}

// The size and hash parts of a stamp ("size:time:hash" without its time).
std::optional<std::pair<std::string_view, std::string_view>> content_parts(std::string_view stamp) {
    // Splitting at the first and last colon, "12:5.000000042:ab" yields "12" and "ab"; a text with
    // one colon or none has no parts.
    const auto first = stamp.find(':');
    const auto last = stamp.rfind(':');
    if (first == std::string_view::npos || last == first) return std::nullopt;
    return std::pair{stamp.substr(0, first), stamp.substr(last + 1)};
}

}  // namespace

std::string of(const std::string& path, std::string_view content) {
    return std::to_string(content.size()) + ":" + mtime_of(path) + ":" + sha256_hex(content);
}

std::expected<std::optional<std::string>, int> current(const std::string& path) {
    auto content = file_io::read_all(path);
    if (!content) {
        // A missing file is an empty optional, not a failure.
        if (content.error() == ENOENT) return std::optional<std::string>();
        return std::unexpected(content.error());
    }
    return std::optional<std::string>(of(path, *content));
}

bool same_content(std::string_view a, std::string_view b) {
    const auto left = content_parts(a);
    const auto right = content_parts(b);
    // An empty hash never matches, so two stamps whose hashing failed never count as the same
    // content.
    return left && right && !left->second.empty() && *left == *right;
}

}  // namespace file_stamp
