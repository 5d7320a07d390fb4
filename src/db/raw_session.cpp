// SQL Server raw batches that switch a session option (SET SHOWPLAN_ALL ON ... OFF) and the
// statement between them. The option lives on one server connection, so the sequence must stay
// on the connection that turned it on, with no other run in between: a statement sent to any
// other connection would really execute, and another run sent while the option is on would be
// planned instead of executed. The hold is kept in the connection manager; closing the id (Stop,
// a dead connection, a replaced idle one) breaks it, and the rest of the sequence then fails.
#include <cctype>
#include <thread>

#include "db/mod.hpp"
#include "db/sqlserver.hpp"

namespace db {
namespace {

constexpr auto kHoldLimit = std::chrono::seconds(30);

enum class RawStep { OptionOn, OptionOff, Other };

// "SET SHOWPLAN_<kind> ON|OFF" with an optional semicolon, any letter case and spacing.
RawStep raw_step(std::string_view sql) {
    std::string words;
    for (char ch : sql) {
        if (std::isspace(static_cast<unsigned char>(ch))) {
            if (!words.empty() && words.back() != ' ') words.push_back(' ');
        } else if (ch != ';') {
            words.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(ch))));
        }
    }
    while (!words.empty() && words.back() == ' ') words.pop_back();
    if (!words.starts_with("SET SHOWPLAN_")) return RawStep::Other;
    if (words.ends_with(" ON") && words.find(' ', 4) == words.size() - 3) return RawStep::OptionOn;
    if (words.ends_with(" OFF") && words.find(' ', 4) == words.size() - 4) return RawStep::OptionOff;
    return RawStep::Other;
}

std::string lost() { return "connection lost"; }

std::expected<models::ExecOutcome, DbError> run_locked(sqlserver::Client& client, std::string_view sql,
                                                      const Stop& stop) {
    while (!client.lock.try_lock_for(std::chrono::milliseconds(20)))
        if (stop_requested(stop)) return std::unexpected(DbError{"query failed: interrupted", DbErrorClass::Other});
    std::lock_guard held(client.lock, std::adopt_lock);
    return sqlserver::execute_raw(client, sql, stop);
}

// Drops the stored handle only while it is still the given client.
void close_if_current(ConnManager& manager, std::string_view id, const std::shared_ptr<sqlserver::Client>& client) {
    auto handle = manager.handle(id);
    if (!handle) return;
    auto* stored = std::get_if<std::shared_ptr<sqlserver::Client>>(&*handle);
    if (stored && *stored == client) manager.close(id);
}

std::expected<models::ExecOutcome, std::string> start_sequence(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection, std::string_view sql,
    const Stop& stop) {
    // A sequence that never reached its end left its option on: that session cannot be trusted.
    if (auto old = manager->raw_hold(connection.id); old && old->client) close_if_current(*manager, connection.id, old->client);
    manager->set_raw_hold(connection.id, std::nullopt);
    if (auto opened = ensure_open(*manager, connection, stop); !opened) return std::unexpected(opened.error());
    auto handle = checkout(*manager, connection.id);
    if (!handle) return std::unexpected(handle.error());
    auto* client = std::get_if<std::shared_ptr<sqlserver::Client>>(&*handle);
    if (!client) return std::unexpected(lost());
    auto live = live_sqlserver_client(manager, connection, *client, stop);
    if (!live) return std::unexpected(live.error().text);
    auto session = std::move(*live);
    auto sets = run_locked(*session, sql, stop);
    if (!sets) {
        if (sets.error().error_class == DbErrorClass::ConnectionLost) close_if_current(*manager, connection.id, session);
        return std::unexpected(std::move(sets.error().text));
    }
    manager->touch_last_used(connection.id);
    manager->set_raw_hold(connection.id, ConnManager::RawHold{session, std::chrono::steady_clock::now()});
    return std::move(*sets);
}

}  // namespace

std::expected<models::ExecOutcome, std::string> execute_raw_sqlserver(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection, std::string_view sql,
    const Stop& stop) {
    const auto step = raw_step(sql);
    if (step == RawStep::OptionOn) return start_sequence(manager, connection, sql, stop);
    auto hold = manager->raw_hold(connection.id);
    if (!hold) {
        // Not inside a sequence: one plain batch, never repeated on a new connection.
        auto once = batch_once(manager, connection, sql, true, stop);
        if (!once) {
            if (once.error().error_class != DbErrorClass::Other || step == RawStep::OptionOff) manager->close(connection.id);
            return std::unexpected(std::move(once.error().text));
        }
        return outcome_results(std::move(*once));
    }
    if (!hold->client) {
        // The connection that holds the option was dropped midway: nothing more of the sequence
        // may run anywhere else.
        if (step == RawStep::OptionOff) manager->set_raw_hold(connection.id, std::nullopt);
        return std::unexpected(lost());
    }
    auto sets = run_locked(*hold->client, sql, stop);
    if (step == RawStep::OptionOff) {
        manager->set_raw_hold(connection.id, std::nullopt);
        // An option that could not be switched back would make every later run plan instead
        // of run: that session goes, and the next run opens a fresh one.
        if (!sets) close_if_current(*manager, connection.id, hold->client);
    } else if (!sets && sets.error().error_class == DbErrorClass::ConnectionLost) {
        close_if_current(*manager, connection.id, hold->client);
    }
    if (!sets) return std::unexpected(std::move(sets.error().text));
    manager->touch_last_used(connection.id);
    return std::move(*sets);
}

void await_raw_sequence(ConnManager& manager, std::string_view id, const Stop& stop) {
    while (true) {
        auto hold = manager.raw_hold(id);
        if (!hold || !hold->client || stop_requested(stop)) return;
        if (std::chrono::steady_clock::now() - hold->since > kHoldLimit) {
            // Its page went away between the batches; end the session rather than run on it.
            close_if_current(manager, id, hold->client);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace db
