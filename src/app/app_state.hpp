#pragma once
// The one shared core state, built at start-up and lent to the commands that need it.
// Each map sits behind its own mutex, held for one map operation, never during database work.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/models.hpp"
#include "base/runtime.hpp"

namespace db {
class ConnManager;
}

struct SchemaCache {
    std::mutex mutex;
    std::map<std::string, std::pair<std::chrono::steady_clock::time_point, std::vector<models::SchemaTable>>> entries;
};

struct RunningQueries {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<rt::CancelToken>> tokens;
    // The open check and schema reads in flight, by connection id: a Stop or a close ends them.
    std::multimap<std::string, std::shared_ptr<rt::CancelToken>> opens;

    // Takes the id's open jobs out of the registry (under the lock) for their tokens to be cancelled.
    std::vector<std::shared_ptr<rt::CancelToken>> take_opens(const std::string& id);
};

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    std::shared_ptr<db::ConnManager> conns;
    SchemaCache schema_cache;
    RunningQueries running_queries;

    // Forgets a connection's running query, open handle, current database and cached schema;
    // called when a connection is saved, deleted or closed.
    void drop_connection(std::string_view id);
};
