// The SQL Server run path: an idle connection is probed before it is trusted, the client's lock
// is held for the whole text, and the text runs as GO batches (or whole, on the raw path).
#include <fmt/format.h>

#include "db/batches.hpp"
#include "db/mod.hpp"
#include "db/sqlserver.hpp"

namespace db {
namespace {

// Takes the client's lock, waiting without limit but not past a Stop.
bool lock_client(sqlserver::Client& client, const Stop& stop) {
    while (!client.lock.try_lock_for(std::chrono::milliseconds(20)))
        if (stop_requested(stop)) return false;
    return true;
}

DbError interrupted() { return DbError{"query failed: interrupted", DbErrorClass::Other}; }

}  // namespace

namespace sqlserver {

std::expected<models::ExecOutcome, DbError> execute(Client& client, std::string_view sql, const Stop& stop) {
    const auto batches = batches::split_batches(sql);
    models::ExecOutcome outcome;
    if (batches.empty()) {
        outcome.results.emplace_back();
        return outcome;
    }
    const bool numbered = batches.size() > 1 || batches.front().repeat != 1;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        const auto& batch = batches[i];
        for (std::uint64_t r = 1; r <= batch.repeat; ++r) {
            // A SQL batch request, not sp_executesql: USE, SET options and #temp tables made by one
            // batch must outlive it, as they do when the batches are typed one after another.
            auto sets = client.simple_query(batch.sql_text, stop);
            if (!sets) {
                if (sets.error().error_class == DbErrorClass::ConnectionLost) return std::unexpected(sets.error());
                const auto& text = sets.error().text;
                if (!numbered) outcome.error = text;
                else if (batch.repeat <= 1)
                    outcome.error = fmt::format("Batch {} of {} failed: {}", i + 1, batches.size(), text);
                else
                    outcome.error =
                        fmt::format("Batch {} (repetition {} of {}) failed: {}", i + 1, r, batch.repeat, text);
                return outcome;
            }
            models::append_sets(outcome, std::move(*sets));
        }
    }
    return outcome;
}

std::expected<models::ExecOutcome, DbError> execute_raw(Client& client, std::string_view sql, const Stop& stop) {
    return client.simple_query(sql, stop);
}

}  // namespace sqlserver

std::expected<std::shared_ptr<sqlserver::Client>, DbError> live_sqlserver_client(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection,
    std::shared_ptr<sqlserver::Client> client, const Stop& stop) {
    const auto idle = manager->idle_for(connection.id);
    if (!idle || std::chrono::duration_cast<std::chrono::seconds>(*idle) < sqlserver::PROBE_IDLE_TIME)
        return client;
    const auto deadline = Clock::now() + sqlserver::PROBE_TIMEOUT;
    bool alive = false;
    if (client->lock.try_lock_until(deadline)) {
        std::lock_guard held(client->lock, std::adopt_lock);
        alive = client->probe(deadline, stop).has_value() && Clock::now() <= deadline;
    }
    if (alive) {
        manager->touch_last_used(connection.id);
        return client;
    }
    // The probe's own failure is not shown: the connection is simply replaced.
    manager->close(connection.id);
    if (auto opened = ensure_open(*manager, connection, stop); !opened)
        return std::unexpected(DbError{opened.error(), DbErrorClass::Other});
    auto handle = checkout(*manager, connection.id);
    if (!handle) return std::unexpected(DbError{handle.error(), DbErrorClass::Other});
    auto* fresh = std::get_if<std::shared_ptr<sqlserver::Client>>(&*handle);
    if (!fresh) return std::unexpected(DbError{"connection lost", DbErrorClass::Other});
    return *fresh;
}

std::expected<models::ExecOutcome, DbError> run_sqlserver(const std::shared_ptr<ConnManager>& manager,
                                                          const models::ConnectionInfo& connection,
                                                          std::shared_ptr<sqlserver::Client> client,
                                                          std::string_view sql, bool raw, const Stop& stop) {
    auto live = live_sqlserver_client(manager, connection, std::move(client), stop);
    if (!live) return std::unexpected(live.error());
    auto session = std::move(*live);
    if (!lock_client(*session, stop)) return std::unexpected(interrupted());
    std::expected<models::ExecOutcome, DbError> result;
    {
        std::lock_guard held(session->lock, std::adopt_lock);
        result = raw ? sqlserver::execute_raw(*session, sql, stop) : sqlserver::execute(*session, sql, stop);
    }
    if (result) manager->touch_last_used(connection.id);
    return result;
}

}  // namespace db
