// The frame of one run: open on demand, check out the handle, run by engine, record the current
// database, stamp the duration. It never re-runs anything itself.
#include <type_traits>

#include "db/mod.hpp"
#include "db/mysql.hpp"
#include "db/postgres.hpp"
#include "db/sqlite.hpp"
#include "db/sqlserver.hpp"

namespace db {

std::expected<models::ExecOutcome, DbError> batch_once(const std::shared_ptr<ConnManager>& manager,
                                                       const models::ConnectionInfo& connection,
                                                       std::string_view sql, bool raw, const Stop& stop) {
    if (auto opened = ensure_open(*manager, connection, stop); !opened)
        return std::unexpected(DbError{opened.error(), DbErrorClass::Other});
    auto handle = checkout(*manager, connection.id);
    if (!handle) return std::unexpected(DbError{handle.error(), DbErrorClass::Other});
    const auto start = Clock::now();
    auto outcome = std::visit(
        [&](auto& engine) -> std::expected<models::ExecOutcome, DbError> {
            using T = std::decay_t<decltype(engine)>;
            if constexpr (std::is_same_v<T, std::shared_ptr<sqlserver::Client>>)
                return run_sqlserver(manager, connection, engine, sql, raw, stop);
            else if constexpr (std::is_same_v<T, std::shared_ptr<postgres::Pool>>)
                return postgres::execute(*manager, connection.id, *engine, sql, stop);
            else if constexpr (std::is_same_v<T, std::shared_ptr<mysql::Pool>>)
                return mysql::execute(*manager, connection.id, *engine, sql, stop);
            else
                return sqlite::execute(*engine, sql, stop);
        },
        *handle);
    if (!outcome) return outcome;
    if (!outcome->error) {
        if (auto target = last_use_target(sql)) manager->set_session_db(connection.id, std::move(*target));
    }
    const auto elapsed = Clock::now() - start;
    const auto ms = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
    for (auto& set : outcome->results) set.duration_ms = ms;
    outcome->written.duration_ms = ms;
    return outcome;
}

}  // namespace db
