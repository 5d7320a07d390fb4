#include "store/os_keychain.hpp"

#include <mutex>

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

}  // namespace

Backend& backend() { return *current(); }

void set_backend_for_tests(std::unique_ptr<Backend> replacement) {
    std::lock_guard lock(backend_mutex);
    installed() = std::move(replacement);
}

namespace imp {

std::expected<std::string, std::string> get_password(std::string_view service, std::string_view account) {
    return current()->get(service, account);
}

std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                              std::string_view secret) {
    return current()->set(service, account, secret);
}

std::expected<void, std::string> delete_password(std::string_view service, std::string_view account) {
    return current()->remove(service, account);
}

}  // namespace imp
}  // namespace os_keychain
