// Trying a connection's settings without saving them: one engine connection, opened and closed
// at once, outside the connection manager; nothing is stored anywhere.
#include "base/uuid.hpp"

#include "aad/aad.hpp"
#include "db/mod.hpp"
#include "db/mysql.hpp"
#include "db/postgres.hpp"
#include "db/sqlite.hpp"
#include "db/sqlserver.hpp"
#include "db/text.hpp"
#include "store/entra_tokens.hpp"
#include "store/os_keychain.hpp"

namespace db {

// Builds the record the engine connect functions read from the request alone: text fields trimmed
// of surrounding whitespace, a missing port replaced by the kind's default port, and tenant and
// client ids passed through the models normalizers.
models::ConnectionInfo test_record(const models::SaveConnectionRequest& request, std::string id) {
    models::ConnectionInfo info;
    info.id = std::move(id);
    info.name = std::string(trim_ws(request.name));
    info.kind = request.kind;
    info.host = std::string(trim_ws(request.host));
    info.port = request.port.value_or(default_port(request.kind));
    info.database = std::string(trim_ws(request.database));
    info.username = std::string(trim_ws(request.username));
    info.encrypt = request.encrypt;
    info.auth_method = request.auth_method;
    info.tenant_id = models::normalize_tenant_id(request.tenant_id);
    info.client_id = models::normalize_client_id(request.client_id);
    if (request.file_path) {
        const auto path = trim_ws(*request.file_path);
        // A path that is blank after trimming leaves info.file_path unset, as if none had been
        // given.
        if (!path.empty()) info.file_path = std::string(path);
    }
    return info;
}

std::expected<void, std::string> test_ephemeral(models::SaveConnectionRequest request) {
    // The required fields are checked in order (name, then file path for SQLite or host for every
    // other kind), and the first one missing is the error returned.
    if (trim_ws(request.name).empty()) return std::unexpected(std::string("connection name is required"));
    if (request.kind == models::DbKind::Sqlite) {
        if (!request.file_path || trim_ws(*request.file_path).empty())
            return std::unexpected(std::string("database file path is required"));
    } else if (trim_ws(request.host).empty()) {
        return std::unexpected(std::string("host is required"));
    }
    std::string password = request.password;
    // An empty password on a request that names an id falls back to the one kept in the OS
    // keychain under that id's account; if none is kept there, the empty password is used.
    if (password.empty() && request.id) {
        if (auto stored = os_keychain::imp::get_password(os_keychain::kService,
                                                         os_keychain::password_account(*request.id)))
            password = std::move(*stored);
    }
    const bool has_id = request.id && !trim_ws(*request.id).empty();
    // An id that is absent or blank is replaced by a fresh "ephemeral-" id that lives only for
    // this test.
    const std::string id = has_id ? *request.id : "ephemeral-" + uuid::new_v4();
    const auto info = test_record(request, id);

    // A default-constructed expected<void> holds success; each case overwrites it only when its
    // connect fails, and the client or pool it opened is dropped at the end of its case.
    std::expected<void, std::string> result;
    switch (info.kind) {
        case models::DbKind::SqlServer: {
            std::expected<std::unique_ptr<sqlserver::Client>, std::string> client;
            if (info.auth_method == models::AuthMethod::AadInteractive) {
                // Interactive Entra sign-in needs an access token first; when getting the token
                // fails, its error becomes the connect error and the server is never contacted.
                auto token = aad::access_token(info);
                if (!token) client = std::unexpected(std::move(token.error()));
                else client = sqlserver::connect_aad(info, *token, std::nullopt, {});
            } else {
                client = sqlserver::connect_with(info, sqlserver::SqlLogin{info.username, password}, std::nullopt, {});
            }
            if (!client) result = std::unexpected(std::move(client.error()));
            // A temporary id is never read again: what its sign-in cached or stored must not stay.
            if (!has_id && info.auth_method == models::AuthMethod::AadInteractive) entra_tokens::forget(id);
            break;
        }
        case models::DbKind::Postgres: {
            auto pool = postgres::connect(info, password);
            if (!pool) result = std::unexpected(std::move(pool.error()));
            break;
        }
        case models::DbKind::MySql: {
            auto pool = mysql::connect(info, password);
            if (!pool) result = std::unexpected(std::move(pool.error()));
            break;
        }
        case models::DbKind::Sqlite: {
            auto pool = sqlite::connect(info);
            if (!pool) result = std::unexpected(std::move(pool.error()));
            break;
        }
    }
    return result;
}

}  // namespace db
