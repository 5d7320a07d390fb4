/*
 * Keeps per-connection-id state in separate maps, each with its own mutex: open handles, SQL
 * Server raw holds, last-use times, the process id a Stop may cancel, and the session database. No
 * method takes two of these locks at once, and a value that is replaced or removed is moved into a
 * local released after the lock, so its teardown runs outside it.
 */
#include "db/conn_manager.hpp"

#include "db/mysql.hpp"
#include "db/postgres.hpp"
#include "db/sqlite.hpp"
#include "db/sqlserver.hpp"

namespace db {

ConnManager::ConnManager() = default;
ConnManager::~ConnManager() = default;

bool ConnManager::is_open(std::string_view id) {
    std::lock_guard lock(open_conns_.mutex);
    return open_conns_.map.find(id) != open_conns_.map.end();
}

// Takes the open handle and the raw hold's client out under their locks, ends the client first and
// the handle second, then forgets the last-use time; the cancel target and session database of the
// id are left as they are.
void ConnManager::close(std::string_view id) {
    std::optional<OpenConn> dropped;  // released after the lock, so closing never waits under it
    {
        std::lock_guard lock(open_conns_.mutex);
        if (auto it = open_conns_.map.find(id); it != open_conns_.map.end()) {
            dropped = std::move(it->second);
            open_conns_.map.erase(it);
        }
    }
    std::shared_ptr<sqlserver::Client> held;
    {
        std::lock_guard lock(raw_holds_.mutex);
        if (auto it = raw_holds_.map.find(id); it != raw_holds_.map.end()) held = std::move(it->second.client);
    }
    held.reset();
    dropped.reset();
    std::lock_guard lock(last_used_.mutex);
    if (auto it = last_used_.map.find(id); it != last_used_.map.end()) last_used_.map.erase(it);
}

std::optional<ConnManager::RawHold> ConnManager::raw_hold(std::string_view id) {
    std::lock_guard lock(raw_holds_.mutex);
    if (auto it = raw_holds_.map.find(id); it != raw_holds_.map.end()) return it->second;
    return std::nullopt;
}

void ConnManager::set_raw_hold(std::string_view id, std::optional<RawHold> hold) {
    // dropped is declared before the lock_guard, so it is destroyed after the lock is released; a
    // null hold removes the entry, any other replaces or adds it.
    std::optional<RawHold> dropped;  // released after the lock
    std::lock_guard lock(raw_holds_.mutex);
    auto it = raw_holds_.map.find(id);
    if (it != raw_holds_.map.end()) {
        dropped = std::move(it->second);
        if (hold) it->second = std::move(*hold);
        else raw_holds_.map.erase(it);
    } else if (hold) {
        raw_holds_.map.emplace(std::string(id), std::move(*hold));
    }
}

void ConnManager::store(std::string_view id, OpenConn handle) {
    std::optional<OpenConn> dropped;
    {
        std::lock_guard lock(open_conns_.mutex);
        auto it = open_conns_.map.find(id);
        if (it == open_conns_.map.end()) {
            open_conns_.map.emplace(std::string(id), std::move(handle));
        } else {
            dropped = std::move(it->second);
            it->second = std::move(handle);
        }
    }
}

// Returns a copy, so the caller keeps using the handle after the lock is released even if store or
// close changes the map meanwhile.
std::optional<OpenConn> ConnManager::handle(std::string_view id) {
    std::lock_guard lock(open_conns_.mutex);
    if (auto it = open_conns_.map.find(id); it != open_conns_.map.end()) return it->second;
    return std::nullopt;
}

void ConnManager::touch_last_used(std::string_view id) {
    std::lock_guard lock(last_used_.mutex);
    last_used_.map.insert_or_assign(std::string(id), std::chrono::steady_clock::now());
}

// Null when the id was never touched or was closed since.
std::optional<std::chrono::steady_clock::duration> ConnManager::idle_for(std::string_view id) {
    std::lock_guard lock(last_used_.mutex);
    if (auto it = last_used_.map.find(id); it != last_used_.map.end())
        return std::chrono::steady_clock::now() - it->second;
    return std::nullopt;
}

// A new run's process id replaces any earlier one still recorded as running.
void ConnManager::set_cancel_target(std::string_view id, std::int64_t process_id) {
    std::lock_guard lock(cancel_targets_.mutex);
    auto it = cancel_targets_.map.find(id);
    if (it == cancel_targets_.map.end()) it = cancel_targets_.map.emplace(std::string(id), CancelSlot{}).first;
    it->second.running = process_id;
}

// Moves the running id to stopped, so each recorded id is returned by at most one take: a second
// take returns null until set_cancel_target records a run again.
std::optional<std::int64_t> ConnManager::take_cancel_target(std::string_view id) {
    std::lock_guard lock(cancel_targets_.mutex);
    auto it = cancel_targets_.map.find(id);
    if (it == cancel_targets_.map.end() || !it->second.running) return std::nullopt;
    const auto value = *it->second.running;
    it->second.running.reset();
    it->second.stopped = value;
    return value;
}

// Tells the run ending with process_id how it ended. Example: set 42, take gives 42, finish 42
// gives Stopped and erases the slot; set 42, then set 43, finish 42 gives Other and the slot keeps
// 43 as running.
ConnManager::TargetEnd ConnManager::finish_cancel_target(std::string_view id, std::int64_t process_id) {
    std::lock_guard lock(cancel_targets_.mutex);
    auto it = cancel_targets_.map.find(id);
    if (it == cancel_targets_.map.end()) return TargetEnd::Other;
    auto& slot = it->second;
    TargetEnd end = TargetEnd::Other;
    if (slot.running == process_id) {
        slot.running.reset();
        end = TargetEnd::Ours;
    } else if (slot.stopped == process_id) {
        slot.stopped.reset();
        end = TargetEnd::Stopped;
    }
    // An empty slot is erased, so the map does not grow with ended runs.
    if (!slot.running && !slot.stopped) cancel_targets_.map.erase(it);
    return end;
}

void ConnManager::set_session_db(std::string_view id, std::string database) {
    std::lock_guard lock(session_dbs_.mutex);
    session_dbs_.map.insert_or_assign(std::string(id), std::move(database));
}

std::optional<std::string> ConnManager::session_db(std::string_view id) {
    std::lock_guard lock(session_dbs_.mutex);
    if (auto it = session_dbs_.map.find(id); it != session_dbs_.map.end()) return it->second;
    return std::nullopt;
}

void ConnManager::clear_session_db(std::string_view id) {
    std::lock_guard lock(session_dbs_.mutex);
    if (auto it = session_dbs_.map.find(id); it != session_dbs_.map.end()) session_dbs_.map.erase(it);
}

// Fails with "connection lost" when no handle is stored for the id, for instance after close.
std::expected<OpenConn, std::string> checkout(ConnManager& manager, std::string_view id) {
    if (auto handle = manager.handle(id)) return std::move(*handle);
    return std::unexpected(std::string("connection lost"));
}

}  // namespace db
