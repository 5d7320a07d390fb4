// The engine step of Stop: SQL Server forgets its connection (the run in flight lets go of it),
// PostgreSQL and MySQL cancel the recorded statement from another pooled connection, SQLite
// refuses.
#include "db/mod.hpp"
#include "db/mysql.hpp"
#include "db/postgres.hpp"

namespace db {

std::expected<void, std::string> cancel_running(ConnManager& manager, const models::ConnectionInfo& connection) {
    switch (connection.kind) {
        case models::DbKind::SqlServer:
            manager.close(connection.id);
            return {};
        case models::DbKind::Sqlite:
            return std::unexpected(
                std::string("Cancelling a running query isn't supported for SQLite (in-process engine)."));
        case models::DbKind::Postgres:
        case models::DbKind::MySql:
            break;
    }
    auto handle = checkout(manager, connection.id);
    if (!handle) return std::unexpected(std::move(handle.error()));
    if (auto* pg = std::get_if<std::shared_ptr<postgres::Pool>>(&*handle); pg && connection.kind == models::DbKind::Postgres) {
        const auto target = manager.take_cancel_target(connection.id);
        if (!target) return {};
        return postgres::cancel_backend(**pg, *target);
    }
    if (auto* my = std::get_if<std::shared_ptr<mysql::Pool>>(&*handle); my && connection.kind == models::DbKind::MySql) {
        const auto target = manager.take_cancel_target(connection.id);
        if (!target) return {};
        return mysql::kill_query(**my, *target);
    }
    return {};
}

}  // namespace db
