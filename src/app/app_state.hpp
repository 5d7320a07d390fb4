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
    // The newest execute_query run of each connection id.
    std::map<std::string, std::shared_ptr<rt::CancelToken>> tokens;
    // Every execute_query_raw run in flight (the page's own requests may overlap).
    std::multimap<std::string, std::shared_ptr<rt::CancelToken>> raw_tokens;

    // Removes and returns the raw runs' tokens of an id; the caller holds `mutex`.
    std::vector<std::shared_ptr<rt::CancelToken>> take_raw(const std::string& id) { return take(raw_tokens, id); }

    // The open check and schema reads in flight, by connection id: a Stop or a close ends them.
    std::multimap<std::string, std::shared_ptr<rt::CancelToken>> opens;

    // Takes the id's open jobs out of the registry (under the lock) for their tokens to be cancelled.
    std::vector<std::shared_ptr<rt::CancelToken>> take_opens(const std::string& id);

private:
    static std::vector<std::shared_ptr<rt::CancelToken>> take(
        std::multimap<std::string, std::shared_ptr<rt::CancelToken>>& from, const std::string& id) {
        std::vector<std::shared_ptr<rt::CancelToken>> taken;
        auto [first, last] = from.equal_range(id);
        for (auto it = first; it != last; ++it) taken.push_back(std::move(it->second));
        from.erase(first, last);
        return taken;
    }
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
