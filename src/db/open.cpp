// Opening a saved connection: the credential by kind and sign-in method (nothing for SQLite, an
// Entra token for SQL Server with Entra sign-in, otherwise the keychain password), then the
// engine's connect. The password lives only for the connect.
#include <thread>

#include "aad/aad.hpp"
#include "db/libpq_library.hpp"
#include "db/mod.hpp"
#include "db/mysql.hpp"
#include "db/postgres.hpp"
#include "db/sqlite.hpp"
#include "db/sqlserver.hpp"
#include "store/os_keychain.hpp"

namespace db {

namespace {

// A thread that loads and sets up the engine's client library, for the engines that have one to
// ready; none for the others. A library that fails to load fails the connect that uses it.
std::jthread ready_client_library(models::DbKind kind) {
    if (kind == models::DbKind::MySql) return std::jthread([] { mysql::ready_client_library(); });
    if (kind == models::DbKind::Postgres) return std::jthread([] { (void)libpq::load(); });
    return {};
}

}  // namespace

std::expected<OpenConn, std::string> open_fresh(const models::ConnectionInfo& connection,
                                                const std::optional<std::string>& current_database,
                                                const Stop& stop) {
    using models::DbKind;
    if (connection.kind == DbKind::Sqlite) {
        auto pool = sqlite::connect(connection);
        if (!pool) return std::unexpected(std::move(pool.error()));
        return OpenConn{std::move(*pool)};
    }
    auto as_sqlserver = [](std::unique_ptr<sqlserver::Client> client) {
        return OpenConn{std::shared_ptr<sqlserver::Client>(std::move(client))};
    };
    if (connection.kind == DbKind::SqlServer && connection.auth_method == models::AuthMethod::AadInteractive) {
        auto token = aad::access_token(connection, stop);
        if (!token) return std::unexpected(std::move(token.error()));
        auto client = sqlserver::connect_aad(connection, *token, current_database, stop);
        if (!client) return std::unexpected(std::move(client.error()));
        return as_sqlserver(std::move(*client));
    }
    auto password = [&] {
        // The keychain answers over D-Bus with a key exchange of its own (10-15 ms): the engine's
        // client library is loaded and set up meanwhile. Its failure, if any, is the connect's.
        const std::jthread readying = ready_client_library(connection.kind);
        return os_keychain::imp::get_password(os_keychain::kService, os_keychain::password_account(connection.id));
    }();
    if (!password) return std::unexpected(std::move(password.error()));
    switch (connection.kind) {
        case DbKind::SqlServer: {
            auto client = sqlserver::connect(connection, *password, current_database, stop);
            if (!client) return std::unexpected(std::move(client.error()));
            return as_sqlserver(std::move(*client));
        }
        case DbKind::Postgres: {
            auto pool = postgres::connect(connection, *password, stop);
            if (!pool) return std::unexpected(std::move(pool.error()));
            return OpenConn{std::move(*pool)};
        }
        case DbKind::MySql: {
            auto pool = mysql::connect(connection, *password, stop);
            if (!pool) return std::unexpected(std::move(pool.error()));
            return OpenConn{std::move(*pool)};
        }
        case DbKind::Sqlite: break;
    }
    return std::unexpected(std::string("unsupported connection kind"));
}

std::expected<void, std::string> ensure_open(ConnManager& manager, const models::ConnectionInfo& connection,
                                             const Stop& stop) {
    if (manager.is_open(connection.id)) return {};
    auto handle = open_fresh(connection, manager.session_db(connection.id), stop);
    if (!handle) return std::unexpected(std::move(handle.error()));
    const bool is_sqlserver = std::holds_alternative<std::shared_ptr<sqlserver::Client>>(*handle);
    manager.store(connection.id, std::move(*handle));
    if (is_sqlserver) manager.touch_last_used(connection.id);
    return {};
}

std::uint16_t default_port(models::DbKind kind) {
    switch (kind) {
        case models::DbKind::SqlServer: return 1433;
        case models::DbKind::Postgres: return 5432;
        case models::DbKind::MySql: return 3306;
        case models::DbKind::Sqlite: return 0;
    }
    return 0;
}

}  // namespace db
