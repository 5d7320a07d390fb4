/*
 * Builds the first half of the PKCE authorization-code sign-in: a random verifier with its S256
 * challenge, and the authorize URL that carries the challenge and state. pkce_pair draws 32 random
 * bytes and encodes them with base64url. The challenge is the base64url SHA-256 of that encoded
 * verifier. authorize_url percent-encodes every query value and puts it on the configured
 * authority host.
 */
#include "aad/authorize.hpp"

#include <openssl/rand.h>
#include <openssl/sha.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "aad/text.hpp"
#include "aad/token_endpoint.hpp"

namespace aad {
namespace {

// Draws 16 random bytes and sets the version-4 nibble and the RFC 4122 variant bits. A failure of
// the random source aborts the process.
std::array<unsigned char, 16> uuid_v4_bytes() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        // Without the system's randomness there is no safe sign-in at all.
        std::abort();
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    return bytes;
}

}  // namespace

// Encodes without padding. For example, 32 bytes are 256 bits: 42 full six-bit characters plus 4
// leftover bits, which are shifted into a 43rd character.
std::string base64url(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    std::uint32_t buffer = 0;
    int bits = 0;
    for (const char ch : bytes) {
        buffer = (buffer << 8) | static_cast<unsigned char>(ch);
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 0x3F];
        }
    }
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 0x3F];
    return out;
}

// Hashes the encoded verifier text itself, not the raw random bytes.
std::string s256_challenge(std::string_view verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    return base64url(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

PkcePair pkce_pair() {
    // Two version-4 UUIDs laid end to end: 32 bytes, 43 characters once encoded.
    const auto first = uuid_v4_bytes();
    const auto second = uuid_v4_bytes();
    std::string raw(reinterpret_cast<const char*>(first.data()), first.size());
    raw.append(reinterpret_cast<const char*>(second.data()), second.size());
    PkcePair pair;
    pair.verifier = base64url(raw);
    pair.challenge = s256_challenge(pair.verifier);
    return pair;
}

std::string authorize_url(const Config& config, std::string_view tenant, std::string_view client_id,
                          std::string_view redirect_uri, std::string_view state, std::string_view challenge,
                          const std::optional<std::string>& login_hint) {
    // Parameter names are fixed text. Only the values go through percent_encode.
    std::vector<std::pair<std::string_view, std::string_view>> pairs = {
        {"client_id", client_id},   {"response_type", "code"},  {"redirect_uri", redirect_uri},
        {"response_mode", "query"}, {"scope", kTokenScope},     {"state", state},
        {"code_challenge", challenge}, {"code_challenge_method", "S256"}};
    // login_hint is added last, and only when one is given.
    if (login_hint) pairs.emplace_back("login_hint", *login_hint);
    std::string url = "https://" + config.authority_host + "/" + std::string(tenant) + "/oauth2/v2.0/authorize?";
    bool first = true;
    for (const auto& [name, value] : pairs) {
        if (!first) url += '&';
        first = false;
        url += name;
        url += '=';
        url += percent_encode(value);
    }
    return url;
}

}  // namespace aad
