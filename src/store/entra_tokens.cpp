/*
 * Keeps one access token per connection id in a process-wide map behind one mutex. `put` stores a
 * token with an expiry on the steady clock, `lookup` hands it out only while more than the reuse
 * margin remains, and `forget` also deletes the keychain's refresh token. Callers pass `now`, so
 * the cache never reads the clock itself.
 */
#include "store/entra_tokens.hpp"

#include <map>
#include <mutex>

#include "store/os_keychain.hpp"

namespace entra_tokens {
namespace {

struct CachedToken {
    std::string token;
    std::chrono::steady_clock::time_point expires_at;
};

struct Cache {
    std::mutex mutex;
    std::map<std::string, CachedToken, std::less<>> entries;
};

Cache& instance() {
    static Cache cache;
    return cache;
}

// Far beyond any real token's life, and small enough that now + it never overflows.
constexpr std::uint64_t kMaxLifetimeSeconds = 100ULL * 365 * 24 * 3600;

}  // namespace

std::optional<std::string> lookup(std::string_view connection_id, std::chrono::steady_clock::time_point now) {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    const auto it = cache.entries.find(connection_id);
    if (it == cache.entries.end()) return std::nullopt;
    // Strictly more than the margin: a token expiring exactly 300 s after `now` is already
    // withheld. An expired entry gives a negative difference and is withheld too, but stays in the
    // map.
    if (it->second.expires_at - now > kReuseMargin) return it->second.token;
    return std::nullopt;
}

void put(std::string_view connection_id, std::string token, std::chrono::steady_clock::time_point now,
         std::uint64_t lifetime_seconds) {
    const auto lifetime = std::chrono::seconds(
        static_cast<std::int64_t>(lifetime_seconds < kMaxLifetimeSeconds ? lifetime_seconds : kMaxLifetimeSeconds));
    CachedToken entry{std::move(token), now + lifetime};
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(std::string(connection_id), std::move(entry));
}

void remove(std::string_view connection_id) {
    auto& cache = instance();
    std::lock_guard lock(cache.mutex);
    if (const auto it = cache.entries.find(connection_id); it != cache.entries.end()) cache.entries.erase(it);
}

void forget(std::string_view connection_id) {
    remove(connection_id);
    (void)os_keychain::imp::delete_password(os_keychain::kService, os_keychain::refresh_token_account(connection_id));
}

}  // namespace entra_tokens
