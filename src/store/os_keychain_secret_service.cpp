// The Secret Service (freedesktop.org) through libsecret: generic items with the string attributes
// service and account, in the default collection. There is no plaintext fallback: when the
// service cannot be reached, every call fails with its text.
#include <libsecret/secret.h>

#include "store/os_keychain.hpp"
#include "store/os_keychain_texts.hpp"
#include "base/utf8.hpp"

namespace os_keychain {
namespace {

const SecretSchema* schema() {
    // DONT_MATCH_NAME: items are found by their two attributes alone, whoever wrote them.
    static const SecretSchema value = {
        "org.dunmarrow.Password",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    };
    return &value;
}

std::string take_message(GError* error) {
    std::string message = error != nullptr && error->message != nullptr ? error->message : "unknown error";
    if (error != nullptr) g_error_free(error);
    return message;
}

class SecretServiceBackend final : public Backend {
public:
    std::expected<std::string, std::string> get(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", s.c_str(), "account",
                                                    a.c_str(), nullptr);
        if (error != nullptr) {
            if (secret != nullptr) secret_password_free(secret);
            return std::unexpected(texts::read_failed(take_message(error)));
        }
        if (secret == nullptr) return std::unexpected(std::string(texts::kMissing));
        std::string value = utf8::lossy(secret);
        secret_password_free(secret);
        return texts::without_trailing_line_breaks(std::move(value));
    }

    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override {
        const std::string s(service), a(account), value(secret);
        const std::string label = s + " " + a;
        GError* error = nullptr;
        const gboolean stored = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                           value.c_str(), nullptr, &error, "service", s.c_str(),
                                                           "account", a.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(texts::store_failed(take_message(error)));
        if (!stored) return std::unexpected(texts::store_failed("the Secret Service refused the item"));
        return {};
    }

    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        // FALSE without an error means there was nothing to delete, which counts as deleted.
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        if (error != nullptr) return std::unexpected(texts::delete_failed(take_message(error)));
        return {};
    }
};

}  // namespace

std::unique_ptr<Backend> make_secret_service_backend() { return std::make_unique<SecretServiceBackend>(); }

}  // namespace os_keychain
