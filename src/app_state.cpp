/*
 * Builds the shared state around its connection manager; drop_connection forgets a connection's
 * running-query token and cached schema, each under its own map's mutex.
 */
#include "app_state.hpp"

#include "db/conn_manager.hpp"

AppState::AppState() : conns(std::make_shared<db::ConnManager>()) {}
AppState::~AppState() = default;

void AppState::drop_connection(std::string_view id) {
    const std::string key(id);
    {
        std::lock_guard lock(running_queries.mutex);
        running_queries.tokens.erase(key);
    }
    {
        std::lock_guard lock(schema_cache.mutex);
        schema_cache.entries.erase(key);
    }
}
