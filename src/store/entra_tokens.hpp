#pragma once
// Entra ID tokens kept for Azure SQL connections: the process-wide cache of access tokens, keyed
// by connection id, and the refresh tokens kept in the keychain. Cached access tokens are never written to
// disk and are only removed by `remove`/`forget`; an expired entry stays but is never handed out.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace entra_tokens {

// A cached token is handed out only while more than this remains of its lifetime.
inline constexpr std::chrono::seconds kReuseMargin{300};

// The token of `connection_id` when more than the margin remains before its expiry at `now`.
std::optional<std::string> lookup(std::string_view connection_id, std::chrono::steady_clock::time_point now);

// Inserts or replaces the entry; a lifetime too long for the clock is clamped.
void put(std::string_view connection_id, std::string token, std::chrono::steady_clock::time_point now,
         std::uint64_t lifetime_seconds);

void remove(std::string_view connection_id);

// Drops the cached token and deletes the stored refresh token from the keychain; never fails.
void forget(std::string_view connection_id);

}  // namespace entra_tokens
