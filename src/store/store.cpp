/*
 * Keeps saved connections in connections.json and their passwords in the OS keychain, under an
 * account derived from the connection id. Reads go straight through raw_store; changes run inside
 * raw_store::update, whose callback parses the current list, edits it and returns pretty JSON
 * under the document's lock. upsert also writes the keychain inside that callback, and uses the
 * written hook to put the old secret back if the file write fails. Entra tokens are forgotten only
 * after a successful write: on remove always, and on upsert when the sign-in identity changes.
 */
#include "store/store.hpp"

#include "store/entra_tokens.hpp"
#include "store/os_keychain.hpp"
#include "store/os_keychain_texts.hpp"
#include "store/raw_store.hpp"
#include "base/text_trim.hpp"
#include "base/utf8.hpp"
#include "base/uuid.hpp"

namespace store {
namespace {

constexpr std::string_view kFile = "connections.json";
constexpr std::string_view kLabel = "connections";

// A missing file reads as an empty list; unreadable text gives the reader's error after "parse
// connections: ".
std::expected<std::vector<models::ConnectionInfo>, std::string> parse(const std::optional<std::string>& text) {
    if (!text) return std::vector<models::ConnectionInfo>{};
    auto list = models::read_connections(*text);
    if (!list) return std::unexpected("parse connections: " + list.error());
    return list;
}

// Accepts only lower-case hex digits, since normalize_color lowers the text before testing it.
bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

// SQLite opens a file and so has no port; the final return covers a value outside the listed
// kinds.
std::uint16_t default_port(models::DbKind kind) {
    switch (kind) {
        case models::DbKind::SqlServer: return 1433;
        case models::DbKind::Postgres: return 5432;
        case models::DbKind::MySql: return 3306;
        case models::DbKind::Sqlite: return 0;
    }
    return 0;
}

// The text is trimmed, lowered, then stripped of one leading '#'. For example, " #ABC " gives
// "#aabbcc" and "1A2b3C" gives "#1a2b3c", while "#12345", "#" and "#ggg" give nullopt, since only
// 3 or 6 hex digits are kept.
std::optional<std::string> normalize_color(const std::optional<std::string>& color) {
    if (!color) return std::nullopt;
    std::string value(text::trim(*color));
    for (auto& c : value) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (value.empty() || value == "none" || value == "null") return std::nullopt;
    // front() is reached only after the empty check above.
    const std::string digits = value.front() == '#' ? value.substr(1) : value;
    for (const char c : digits) {
        if (!is_hex(c)) return std::nullopt;
    }
    if (digits.size() == 6) return "#" + digits;
    if (digits.size() == 3) return std::string{'#', digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
    return std::nullopt;
}

std::expected<std::vector<models::ConnectionInfo>, std::string> load_all() {
    auto text = raw_store::read_raw(kFile, kLabel);
    if (!text) return std::unexpected(text.error());
    return parse(*text);
}

std::expected<void, std::string> save_all(const std::vector<models::ConnectionInfo>& connections) {
    return raw_store::write_raw(kFile, kLabel, models::to_pretty_json(connections));
}

// The list is a local copy, so the match is moved out of it; the error text clips the id with
// utf8::clip.
std::expected<models::ConnectionInfo, std::string> find(std::string_view id) {
    auto list = load_all();
    if (!list) return std::unexpected(list.error());
    for (auto& connection : *list) {
        if (connection.id == id) return std::move(connection);
    }
    return std::unexpected("unknown connection id: " + utf8::clip(id));
}

// Validation needs neither the file nor the keychain, so it runs first: a name is always required,
// a file path for SQLite, and a host for other kinds.
std::expected<models::ConnectionInfo, std::string> upsert(models::SaveConnectionRequest request) {
    using models::AuthMethod;
    using models::DbKind;
    const auto name = text::trim(request.name);
    if (name.empty()) return std::unexpected(std::string("connection name is required"));
    if (request.kind == DbKind::Sqlite) {
        if (!request.file_path || text::is_blank(*request.file_path)) {
            return std::unexpected(std::string("database file path is required"));
        }
    } else if (text::is_blank(request.host)) {
        return std::unexpected(std::string("host is required"));
    }

    // A missing or blank id means a new connection with a fresh UUID.
    const bool has_id = request.id && !text::is_blank(*request.id);
    const std::string id = has_id ? *request.id : uuid::new_v4();

    // An empty password on an existing connection leaves the keychain item as it is; a new
    // connection using SQL authentication must bring one. SQLite never stores a password.
    const bool store_password = request.kind != DbKind::Sqlite && !request.password.empty();
    if (request.kind != DbKind::Sqlite && !store_password && request.auth_method == AuthMethod::Sql && !has_id) {
        return std::unexpected(std::string("password is required for a new connection"));
    }
    const std::string account = os_keychain::password_account(id);
    models::ConnectionInfo record;
    record.id = id;
    record.name = std::string(name);
    record.kind = request.kind;
    record.host = std::string(text::trim(request.host));
    // With no port given, the kind's default is used, 1433 for SQL Server for example.
    record.port = request.port.value_or(default_port(request.kind));
    record.database = std::string(text::trim(request.database));
    record.username = std::string(text::trim(request.username));
    record.encrypt = request.encrypt;
    record.auth_method = request.auth_method;
    record.tenant_id = models::normalize_tenant_id(request.tenant_id);
    record.client_id = models::normalize_client_id(request.client_id);
    // file_path is kept for any kind when it is not blank, not only for SQLite.
    if (request.file_path && !text::is_blank(*request.file_path)) {
        record.file_path = std::string(text::trim(*request.file_path));
    }
    record.color = normalize_color(request.color);

    bool leaves_entra = false;
    // What the keychain held before this save: nullopt inside when there was no item, no value
    // at all when it could not be read (and so cannot be put back).
    struct PreviousSecret {
        std::optional<std::string> secret;
    };
    // Stays empty when the old secret could not be read for any reason other than kMissing; a
    // failed write then leaves the new secret in place.
    std::optional<PreviousSecret> previous;
    bool secret_changed = false;
    auto updated = raw_store::update(kFile, kLabel, [&](const std::optional<std::string>& current)
                                                        -> std::expected<std::optional<std::string>, std::string> {
        auto list = parse(current);
        if (!list) return std::unexpected(list.error());
        bool replaced = false;
        // Only the first entry with the id is replaced and compared; if none exists, the record is
        // appended and leaves_entra stays false.
        for (auto& existing : *list) {
            if (existing.id != id) continue;
            // Entra tokens belong to the identity that signed in: leaving Entra sign-in, or a new
            // tenant, client id or user name, must not let the old tokens sign the connection in.
            leaves_entra = existing.auth_method == AuthMethod::AadInteractive &&
                           (record.auth_method == AuthMethod::Sql ||
                            models::normalize_tenant_id(existing.tenant_id) != record.tenant_id ||
                            models::normalize_client_id(existing.client_id) != record.client_id ||
                            text::trim(existing.username) != record.username);
            existing = record;
            replaced = true;
            break;
        }
        if (!replaced) list->push_back(record);
        if (store_password) {
            // The secret goes in only once the list is known to be writable, and the old one is
            // kept to be put back should the write fail: a failed save changes nothing at all.
            auto old = os_keychain::imp::get_password(os_keychain::kService, account);
            if (old) previous = PreviousSecret{std::move(*old)};
            else if (old.error() == os_keychain::texts::kMissing) previous = PreviousSecret{std::nullopt};
            auto stored = os_keychain::imp::set_password(os_keychain::kService, account, request.password);
            if (!stored) return std::unexpected(stored.error());
            secret_changed = true;
        }
        return models::to_pretty_json(*list);
    }, [&](const std::expected<void, std::string>& written) {
        // Runs only after a write was attempted. It acts only when the write failed, this call
        // changed the secret and the earlier state is known; it then writes back the old secret,
        // or deletes an item that did not exist before, ignoring the results.
        if (written || !secret_changed || !previous) return;
        if (previous->secret) (void)os_keychain::imp::set_password(os_keychain::kService, account, *previous->secret);
        else (void)os_keychain::imp::delete_password(os_keychain::kService, account);
    });
    if (!updated) return std::unexpected(updated.error());
    // Tokens are forgotten only once the new record is on disk.
    if (leaves_entra) entra_tokens::forget(id);
    return record;
}

// Drops every entry with the id and writes the list even when none matched, so an unknown id is
// not an error, and a missing file gets written with an empty list.
std::expected<void, std::string> remove(std::string_view id) {
    auto updated = raw_store::update(kFile, kLabel, [&](const std::optional<std::string>& current)
                                                        -> std::expected<std::optional<std::string>, std::string> {
        auto list = parse(current);
        if (!list) return std::unexpected(list.error());
        std::erase_if(*list, [&](const models::ConnectionInfo& c) { return c.id == id; });
        return models::to_pretty_json(*list);
    });
    if (!updated) return std::unexpected(updated.error());
    // The connection is gone from the file; a keychain item left behind is only clutter.
    (void)os_keychain::imp::delete_password(os_keychain::kService, os_keychain::password_account(id));
    // The keychain and token cleanup follow only a successful write, so a failed removal leaves
    // them in place.
    entra_tokens::forget(id);
    return {};
}

}  // namespace store
