#pragma once
// Entra ID access tokens for Azure SQL connections signed in with "aad_interactive".
//
// A token comes from the process-wide cache, then from the refresh token kept in the keychain,
// then from an interactive sign-in in the system browser with a loopback redirect listener.
// Every call blocks its thread until it has a token or a failure text; the sign-in waits at
// most `Config::sign_in_timeout` for the browser.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/runtime.hpp"
#include "store/models.hpp"

namespace aad {

// A successful reply of the token endpoint.
struct TokenResponse {
    std::string access_token;                 // never empty
    std::optional<std::string> refresh_token; // none when the reply had none or an empty one
    std::uint64_t expires_in = 3600;          // lifetime in seconds
};

// Where the sign-in talks to and what it waits for. The program always runs with
// `default_config()`; tests install another one with `set_config_for_tests`.
struct Config {
    // Host (optionally ":port") of the sign-in authority; endpoints are HTTPS URLs on it.
    std::string authority_host;
    // PEM file of trusted roots for the token endpoint; none means the system's trust store.
    std::optional<std::string> ca_bundle;
    // Hands the authorize URL to a browser; the error is the full text the user sees.
    std::function<std::expected<void, std::string>(const std::string& url)> open_browser;
    // Monotonic clock for the token cache's expiry instants.
    std::function<std::chrono::steady_clock::time_point()> now;
    // The longest wait for the browser to come back with a code.
    std::chrono::milliseconds sign_in_timeout{std::chrono::seconds(300)};
    // How long one accepted connection may take to deliver its request head before it is
    // dropped (a pre-connect that never speaks must not hold up the real redirect).
    std::chrono::milliseconds request_head_timeout{std::chrono::seconds(10)};
    // Limits of one token request: establishing the connection, and the whole exchange.
    std::chrono::milliseconds token_connect_timeout{std::chrono::seconds(15)};
    std::chrono::milliseconds token_request_timeout{std::chrono::seconds(60)};
};

Config default_config();
// The configuration in use (a copy, so a sign-in keeps one consistent view).
Config current_config();
void set_config_for_tests(Config replacement);

// An access token for the Azure SQL resource: from the cache, the stored refresh token, or an
// interactive sign-in in the system browser. The error text is passed on unchanged by callers.
// `stop` is the cancellation token of the run that needs the token (Stop): once it is cancelled
// the browser wait ends at once, its listeners close, and nothing from that sign-in is stored.
std::expected<std::string, std::string> access_token(const models::ConnectionInfo& connection,
                                                     const std::shared_ptr<rt::CancelToken>& stop = {});

// Stores the reply's refresh token (if any) in the keychain, then caches the access token.
// A keychain failure is returned and nothing is cached.
std::expected<std::string, std::string> finish(std::string_view connection_id, const TokenResponse& response);

// Opens `url` with xdg-open found on PATH; not waited for.
// Failure: "could not open a browser for Entra sign-in: " + the system's text.
std::expected<void, std::string> open_browser(const std::string& url);

}  // namespace aad
