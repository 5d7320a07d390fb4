#include "store/os_keychain.hpp"

#include <mutex>
#include <optional>

#include "store/os_keychain_texts.hpp"

namespace os_keychain {
namespace {

std::mutex backend_mutex;
std::shared_ptr<Backend>& installed() {
    static auto* instance = new std::shared_ptr<Backend>();
    return *instance;
}

// The backend in use, made on first use; callers keep their copy for the whole request, so a
// test that swaps backends never pulls one out from under a running call.
std::shared_ptr<Backend> current() {
    std::lock_guard lock(backend_mutex);
    auto& backend = installed();
    if (!backend) backend = make_secret_service_backend();
    return backend;
}

// The Secret Service carries texts as C strings: a NUL would silently cut the text short there,
// storing a shorter secret than the one given, or addressing another connection's item.
bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<std::string> bad_address(std::string_view service, std::string_view account) {
    if (has_nul(service)) return std::string("the service name contains a NUL character");
    if (has_nul(account)) return std::string("the account name contains a NUL character");
    return std::nullopt;
}

}  // namespace

Backend& backend() { return *current(); }

void set_backend_for_tests(std::unique_ptr<Backend> replacement) {
    std::lock_guard lock(backend_mutex);
    installed() = std::move(replacement);
}

namespace imp {

std::expected<std::string, std::string> get_password(std::string_view service, std::string_view account) {
    if (auto bad = bad_address(service, account)) return std::unexpected(texts::read_failed(*bad));
    return current()->get(service, account);
}

std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                              std::string_view secret) {
    if (auto bad = bad_address(service, account)) return std::unexpected(texts::store_failed(*bad));
    if (has_nul(secret)) return std::unexpected(texts::store_failed("the password contains a NUL character"));
    return current()->set(service, account, secret);
}

std::expected<void, std::string> delete_password(std::string_view service, std::string_view account) {
    if (auto bad = bad_address(service, account)) return std::unexpected(texts::delete_failed(*bad));
    return current()->remove(service, account);
}

}  // namespace imp
}  // namespace os_keychain
