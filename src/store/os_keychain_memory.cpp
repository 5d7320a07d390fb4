// An in-memory keychain for unit tests: the same texts as the Secret Service backend.
#include <map>
#include <mutex>

#include "store/os_keychain.hpp"
#include "store/os_keychain_texts.hpp"

namespace os_keychain {
namespace {

// Keeps each secret under its (service, account) pair in one map, and every call takes the one
// mutex, so calls from concurrent requests never interleave on the map.
class MemoryBackend final : public Backend {
public:
    std::expected<std::string, std::string> get(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        const auto it = items_.find(key(service, account));
        // An unknown pair answers with the shared missing-password text, as the Secret Service
        // backend does.
        if (it == items_.end()) return std::unexpected(std::string(texts::kMissing));
        // The stored text keeps its line breaks; only the copy returned loses them, so storing
        // "pw\r\n" reads back "pw".
        return texts::without_trailing_line_breaks(it->second);
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
        std::lock_guard lock(mutex_);
        // A second store for the same pair replaces the first.
        items_[key(service, account)] = std::string(secret);
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        std::lock_guard lock(mutex_);
        // Erasing a pair that was never stored still succeeds, as nothing to delete counts as
        // deleted.
        items_.erase(key(service, account));
        return {};
    }

private:
    static std::pair<std::string, std::string> key(std::string_view service, std::string_view account) {
        return {std::string(service), std::string(account)};
    }

    std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
};

}  // namespace

// Each call makes a new, empty keychain.
std::unique_ptr<Backend> make_memory_backend() { return std::make_unique<MemoryBackend>(); }

}  // namespace os_keychain
