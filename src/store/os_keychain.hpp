#pragma once
// Secrets live only in the system keychain: on Linux the Secret Service through libsecret.
// Items carry the attributes service and account; there is never a plaintext fallback.
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace os_keychain {

inline constexpr std::string_view kService = "dunmarrow";

inline std::string password_account(std::string_view connection_id) {
    return "conn:" + std::string(connection_id);
}
inline std::string refresh_token_account(std::string_view connection_id) {
    return "conn:" + std::string(connection_id) + ":aad_refresh";
}

// One small interface so another platform's keychain, or an in-memory one for unit tests,
// can stand in. Each call is one synchronous request; errors are the texts the callers show.
class Backend {
public:
    virtual ~Backend() = default;
    virtual std::expected<std::string, std::string> get(std::string_view service, std::string_view account) = 0;
    virtual std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                                 std::string_view secret) = 0;
    virtual std::expected<void, std::string> remove(std::string_view service, std::string_view account) = 0;
};

std::unique_ptr<Backend> make_secret_service_backend();
std::unique_ptr<Backend> make_memory_backend();

// The backend used by imp::*; the Secret Service unless a test installed another.
Backend& backend();
void set_backend_for_tests(std::unique_ptr<Backend> replacement);

namespace imp {
std::expected<std::string, std::string> get_password(std::string_view service, std::string_view account);
std::expected<void, std::string> set_password(std::string_view service, std::string_view account,
                                              std::string_view secret);
std::expected<void, std::string> delete_password(std::string_view service, std::string_view account);
}  // namespace imp

}  // namespace os_keychain
