#include "app/app_state.hpp"

#include "db/conn_manager.hpp"

AppState::AppState() : conns(std::make_shared<db::ConnManager>()) {}
AppState::~AppState() = default;

std::vector<std::shared_ptr<rt::CancelToken>> RunningQueries::take_opens(const std::string& id) {
    std::lock_guard lock(mutex);
    return take(opens, id);
}

void AppState::drop_connection(std::string_view id) {
    const std::string key(id);
    // One lock at a time, each released before the next is taken.
    std::shared_ptr<rt::CancelToken> running;
    std::vector<std::shared_ptr<rt::CancelToken>> raw;
    {
        std::lock_guard lock(running_queries.mutex);
        if (auto it = running_queries.tokens.find(key); it != running_queries.tokens.end()) {
            running = std::move(it->second);
            running_queries.tokens.erase(it);
        }
        raw = running_queries.take_raw(key);
    }
    if (running) running->cancel();  // the run in flight ends as a cancelled run and stops its work
    for (auto& r : raw) r->cancel();
    // An open in flight (its login, check or schema read) ends too.
    for (const auto& open : running_queries.take_opens(key)) open->cancel();
    conns->close(key);
    conns->clear_session_db(key);
    {
        std::lock_guard lock(schema_cache.mutex);
        schema_cache.entries.erase(key);
    }
}
