/*
 * Builds the form bodies of the refresh-token and authorization-code grants, sends each as one
 * HTTPS POST through libcurl to the tenant's token endpoint, and turns the JSON reply into a
 * TokenResponse or an error text. refresh_grant and exchange_code normalise the connection's ids,
 * build the pairs and call post_token. post_token checks the tenant, loads the HTTP library and
 * initialises curl before its request. It then hands the 2xx flag and the body, passed through
 * utf8::lossy, to parse_token_response, which reads the fields through read_fields. Apart from the
 * once flag, nothing is kept between calls.
 */
#include "aad/token_endpoint.hpp"

#include <curl/curl.h>

#include <array>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "aad/http_library.hpp"
#include "base/utf8.hpp"

namespace aad {
namespace {

// curl_global_init must run before any easy handle is made and is not itself thread-safe;
// call_once runs it a single time even when several threads post at once.
void ensure_curl_initialised() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Returning size * count tells curl every byte was taken; any other value would make it abort the
// transfer.
size_t append_body(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

// Prefers the detail curl wrote into the error buffer and falls back to the code's generic text
// when the buffer is still empty; it is zero-filled before the request.
std::string curl_text(CURLcode code, const char* detail) {
    return detail[0] != '\0' ? std::string(detail) : std::string(curl_easy_strerror(code));
}

// One reply field, as read: absent (or null), or a value of the right type.
struct Fields {
    std::optional<std::string> access_token, refresh_token, error, error_description;
    std::optional<std::uint64_t> expires_in;
};

// The parse callback sees each top-level key (depth 1) and records the first of the five known
// keys that repeats, so a repeated key is reported rather than one of its values being used.
// Unknown keys are ignored, repeated or not. Returning true keeps every value. Example:
// {"error":"a","error":"b"} gives "duplicate field `error`".
std::expected<Fields, std::string> read_fields(std::string_view body) {
    static constexpr std::array<std::string_view, 5> kKeys = {"access_token", "refresh_token", "expires_in", "error",
                                                             "error_description"};
    std::array<bool, 5> seen{};
    std::optional<std::string> duplicate;
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(body, [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            if (depth == 1 && event == nlohmann::json::parse_event_t::key && parsed.is_string()) {
                const auto& key = parsed.get_ref<const std::string&>();
                for (std::size_t i = 0; i < kKeys.size(); ++i) {
                    if (key == kKeys[i]) {
                        if (seen[i] && !duplicate) duplicate = key;
                        seen[i] = true;
                    }
                }
            }
            return true;
        });
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (duplicate) return std::unexpected("duplicate field `" + *duplicate + "`");
    // Valid JSON that is not an object, such as an array or a number, fails here.
    if (!doc.is_object()) return std::unexpected(std::string("invalid type: expected a JSON object"));

    Fields fields;
    // Missing and null both leave the optional empty; any other non-string value, such as a number
    // for access_token, fails the whole read.
    auto text_field = [&](const char* key, std::optional<std::string>& out) -> std::expected<void, std::string> {
        const auto it = doc.find(key);
        if (it == doc.end() || it->is_null()) return {};
        if (!it->is_string()) return std::unexpected(std::string("invalid type for `") + key + "`: expected a string");
        out = it->get<std::string>();
        return {};
    };
    // Read in this fixed order, so when several fields have the wrong type the error names the
    // first of them in this list.
    for (const auto& [key, out] : {std::pair{"access_token", &fields.access_token},
                                   std::pair{"refresh_token", &fields.refresh_token}, std::pair{"error", &fields.error},
                                   std::pair{"error_description", &fields.error_description}}) {
        if (auto ok = text_field(key, *out); !ok) return std::unexpected(ok.error());
    }
    if (const auto it = doc.find("expires_in"); it != doc.end() && !it->is_null()) {
        // Only a non-negative integer passes: 3600 is kept, while -1, 3600.0 or "3600" fail.
        if (!it->is_number_unsigned())
            return std::unexpected(std::string("invalid type for `expires_in`: expected an unsigned integer"));
        fields.expires_in = it->get<std::uint64_t>();
    }
    return fields;
}

}  // namespace

std::string token_endpoint_url(const Config& config, std::string_view tenant) {
    return "https://" + config.authority_host + "/" + std::string(tenant) + "/oauth2/v2.0/token";
}

FormPairs refresh_grant_pairs(std::string_view client_id, std::string_view refresh_token) {
    return {{"client_id", std::string(client_id)},
            {"grant_type", "refresh_token"},
            {"refresh_token", std::string(refresh_token)},
            {"scope", std::string(kTokenScope)}};
}

// The redirect URI and verifier must be those of the authorize request that produced the code,
// since the server checks them against it.
FormPairs code_grant_pairs(std::string_view client_id, std::string_view code, std::string_view redirect_uri,
                           std::string_view verifier) {
    return {{"client_id", std::string(client_id)},     {"grant_type", "authorization_code"},
            {"code", std::string(code)},               {"redirect_uri", std::string(redirect_uri)},
            {"code_verifier", std::string(verifier)},  {"scope", std::string(kTokenScope)}};
}

// The order of checks matters. An unreadable reply fails first. An error field wins over the
// status, so a 400 carrying error and error_description reports the server's own reason. Only then
// does a non-2xx status fail with a generic text. A 2xx reply still needs a non-empty
// access_token.
std::expected<TokenResponse, std::string> parse_token_response(bool success, std::string_view body) {
    auto fields = read_fields(body);
    if (!fields) return std::unexpected("unparsable token response: " + fields.error());
    if (fields->error) {
        std::string text = "Entra sign-in failed: " + *fields->error;
        // A description without an error field is never shown.
        if (fields->error_description) text += " \xE2\x80\x94 " + *fields->error_description;
        return std::unexpected(std::move(text));
    }
    if (!success) return std::unexpected(std::string("Entra token request failed"));
    if (!fields->access_token || fields->access_token->empty())
        return std::unexpected(std::string("token response had no access_token"));
    TokenResponse response;
    response.access_token = std::move(*fields->access_token);
    // An empty refresh_token counts as none.
    if (fields->refresh_token && !fields->refresh_token->empty()) response.refresh_token = std::move(*fields->refresh_token);
    // A missing or null expires_in becomes kDefaultTokenLifetime (3600); an explicit 0 stays 0.
    response.expires_in = fields->expires_in.value_or(kDefaultTokenLifetime);
    return response;
}

std::expected<TokenResponse, std::string> post_token(const Config& config, std::string_view tenant,
                                                     const FormPairs& pairs) {
    // Checked before anything is loaded or sent, because the tenant goes into the URL path
    // unescaped.
    if (auto ok = check_tenant(tenant); !ok) return std::unexpected(ok.error());
    if (auto loaded = load_http_library(); !loaded) return std::unexpected("token request failed: " + loaded.error());
    ensure_curl_initialised();
    // One client per request: nothing (connections, cookies, TLS sessions) is shared between requests.
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(std::string("token request failed: could not create an HTTP client"));

    const std::string url = token_endpoint_url(config, tenant);
    const std::string body = form_encode(pairs);
    std::string reply;
    // Zero-filled so that curl_text can tell whether curl wrote a detail.
    char detail[CURL_ERROR_SIZE] = {0};
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
        curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"), &curl_slist_free_all);

    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Limits the transfer to HTTPS, whatever scheme the URL carries.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    // Keeps curl from using signals for its timeouts, which matters when requests run on threads
    // other than the main one.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    // The size is set first because COPYPOSTFIELDS copies that many bytes; after the copy, curl no
    // longer needs `body`.
    curl_easy_setopt(h, CURLOPT_COPYPOSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 makes curl check that the certificate matches the host name.
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (config.ca_bundle) curl_easy_setopt(h, CURLOPT_CAINFO, config.ca_bundle->c_str());
    // Both timeouts are in milliseconds; curl reads a value of 0 as no limit.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(config.token_connect_timeout.count()));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(config.token_request_timeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &append_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply);

    const CURLcode code = curl_easy_perform(h);
    long status = 0;
    // status stays 0 when no status line arrived, and the branch below relies on that.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK) {
        // Once a status line has arrived the request was answered and only the body is missing,
        // except that running out of time is always the request's failure.
        if (status == 0 || code == CURLE_OPERATION_TIMEDOUT)
            return std::unexpected("token request failed: " + curl_text(code, detail));
        // For example, a connection reset after the headers but before the body ends up here.
        return std::unexpected("token response read failed: " + curl_text(code, detail));
    }
    // A 3xx is not followed and counts as failure, but its body is still read for an error field.
    const bool success = status >= 200 && status <= 299;
    return parse_token_response(success, utf8::lossy(reply));
}

std::expected<TokenResponse, std::string> refresh_grant(const Config& config, const models::ConnectionInfo& connection,
                                                        std::string_view refresh_token) {
    // The normalised ids, not the stored ones, are the ones sent.
    const std::string tenant = models::normalize_tenant_id(connection.tenant_id);
    const std::string client_id = models::normalize_client_id(connection.client_id);
    return post_token(config, tenant, refresh_grant_pairs(client_id, refresh_token));
}

std::expected<TokenResponse, std::string> exchange_code(const Config& config, const models::ConnectionInfo& connection,
                                                        std::string_view code, std::string_view redirect_uri,
                                                        std::string_view verifier) {
    const std::string tenant = models::normalize_tenant_id(connection.tenant_id);
    const std::string client_id = models::normalize_client_id(connection.client_id);
    return post_token(config, tenant, code_grant_pairs(client_id, code, redirect_uri, verifier));
}

}  // namespace aad
