// The access-token order: cache, then the stored refresh token, then the browser sign-in;
// and the two operations around it that store (finish) and forget a connection's tokens.
#include <memory>
#include <mutex>

#include "aad/aad.hpp"
#include "aad/authorize.hpp"
#include "aad/loopback.hpp"
#include "aad/text.hpp"
#include "store/entra_tokens.hpp"
#include "aad/token_endpoint.hpp"
#include "store/os_keychain.hpp"
#include "base/text_trim.hpp"
#include "base/uuid.hpp"

namespace aad {
namespace {

// The sign-in authority of Microsoft Entra ID's global cloud.
constexpr std::string_view kAuthorityHost = "login.microsoftonline.com";

struct ConfigSlot {
    std::mutex mutex;
    std::shared_ptr<const Config> config;
};

ConfigSlot& config_slot() {
    static ConfigSlot slot;
    return slot;
}

bool stopped(const loopback::Stop& stop) { return stop && stop->cancelled(); }

std::expected<TokenResponse, std::string> interactive_grant(const Config& config,
                                                            const models::ConnectionInfo& connection,
                                                            const loopback::Stop& stop) {
    const std::string tenant = models::normalize_tenant_id(connection.tenant_id);
    if (auto ok = check_tenant(tenant); !ok) return std::unexpected(ok.error());
    auto listeners = loopback::open_listeners();
    if (!listeners) return std::unexpected(listeners.error());
    const std::string redirect_uri = "http://localhost:" + std::to_string(listeners->port);
    const PkcePair pkce = pkce_pair();
    const std::string state = uuid::new_v4();
    std::optional<std::string> login_hint;
    if (std::string hint(text::trim(connection.username)); !hint.empty()) login_hint = std::move(hint);
    const std::string client_id = models::normalize_client_id(connection.client_id);
    const std::string url = authorize_url(config, tenant, client_id, redirect_uri, state, pkce.challenge, login_hint);

    if (auto opened = config.open_browser(url); !opened) return std::unexpected(opened.error());
    const auto deadline = loopback::Clock::now() + config.sign_in_timeout;
    auto code = loopback::wait_for_code(*listeners, state, deadline, config.request_head_timeout, stop);
    if (!code) return std::unexpected(code.error());
    // The listeners stay open through the exchange and close when this returns.
    return exchange_code(config, connection, *code, redirect_uri, pkce.verifier);
}

std::expected<std::string, std::string> finish_with(const Config& config, std::string_view connection_id,
                                                    const TokenResponse& response) {
    if (response.refresh_token) {
        auto stored = os_keychain::imp::set_password(os_keychain::kService,
                                                     os_keychain::refresh_token_account(connection_id),
                                                     *response.refresh_token);
        if (!stored) return std::unexpected(stored.error());
    }
    entra_tokens::put(connection_id, response.access_token, config.now(), response.expires_in);
    return response.access_token;
}

}  // namespace

Config default_config() {
    Config config;
    config.authority_host = std::string(kAuthorityHost);
    config.open_browser = [](const std::string& url) { return open_browser(url); };
    config.now = [] { return std::chrono::steady_clock::now(); };
    return config;
}

Config current_config() {
    auto& slot = config_slot();
    std::lock_guard lock(slot.mutex);
    if (!slot.config) slot.config = std::make_shared<const Config>(default_config());
    return *slot.config;
}

void set_config_for_tests(Config replacement) {
    // A test that leaves a hook out gets the program's own one.
    const Config defaults = default_config();
    if (!replacement.open_browser) replacement.open_browser = defaults.open_browser;
    if (!replacement.now) replacement.now = defaults.now;
    auto& slot = config_slot();
    std::lock_guard lock(slot.mutex);
    slot.config = std::make_shared<const Config>(std::move(replacement));
}

std::expected<std::string, std::string> access_token(const models::ConnectionInfo& connection,
                                                     const std::shared_ptr<rt::CancelToken>& stop) {
    const Config config = current_config();
    if (auto cached = entra_tokens::lookup(connection.id, config.now())) return *cached;

    // The tenant becomes a URL path segment: refuse anything else before any request is made.
    if (auto ok = check_tenant(models::normalize_tenant_id(connection.tenant_id)); !ok)
        return std::unexpected(ok.error());

    auto stored = os_keychain::imp::get_password(os_keychain::kService, os_keychain::refresh_token_account(connection.id));
    if (stored && !text::is_blank(*stored)) {
        // Sent exactly as stored; a failed grant falls through to the browser silently and the
        // stored token stays (a new sign-in replaces it when its reply carries one).
        if (auto refreshed = refresh_grant(config, connection, *stored)) return finish_with(config, connection.id, *refreshed);
    }

    // A run that was stopped meanwhile opens no browser, and keeps nothing of a sign-in that
    // ended after the Stop: nobody is waiting for it any more.
    if (stopped(stop)) return std::unexpected(std::string(loopback::kStoppedText));
    auto signed_in = interactive_grant(config, connection, stop);
    if (!signed_in) return std::unexpected(signed_in.error());
    if (stopped(stop)) return std::unexpected(std::string(loopback::kStoppedText));
    return finish_with(config, connection.id, *signed_in);
}

std::expected<std::string, std::string> finish(std::string_view connection_id, const TokenResponse& response) {
    return finish_with(current_config(), connection_id, response);
}


}  // namespace aad
