#pragma once
// The connection manager: the database layer's only memory of open connections. Per connection
// id it holds at most one open engine handle and three small facts about it: the server process
// id of the statement running now, the current database, and the instant of the last use.
// Each map has its own mutex, held for one map operation and never during I/O.
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace db {

namespace sqlserver {
class Client;
}
namespace postgres {
class Pool;
}
namespace mysql {
class Pool;
}
namespace sqlite {
class Pool;
}

// An open engine handle, one variant per engine in the order SQL Server, PostgreSQL, MySQL,
// SQLite. Copies share the client or pool; it closes when the last copy goes.
using OpenConn = std::variant<std::shared_ptr<sqlserver::Client>, std::shared_ptr<postgres::Pool>,
                              std::shared_ptr<mysql::Pool>, std::shared_ptr<sqlite::Pool>>;

class ConnManager {
public:
    ConnManager();
    ~ConnManager();
    ConnManager(const ConnManager&) = delete;
    ConnManager& operator=(const ConnManager&) = delete;

    bool is_open(std::string_view id);
    // Forgets the handle (runs holding a copy go on with it), then the last-use stamp.
    void close(std::string_view id);
    // Stores a handle, replacing and dropping one already stored under the id.
    void store(std::string_view id, OpenConn handle);
    std::optional<OpenConn> handle(std::string_view id);

    void touch_last_used(std::string_view id);
    std::optional<std::chrono::steady_clock::duration> idle_for(std::string_view id);

    void set_cancel_target(std::string_view id, std::int64_t process_id);
    std::optional<std::int64_t> take_cancel_target(std::string_view id);
    // How a run's cancel target ended, told by the run when its statement is over.
    enum class TargetEnd {
        Ours,     // still the run's own: removed now
        Stopped,  // a Stop took it: the run's statement was cancelled on purpose
        Other,    // a newer run on the same id replaced it; that run's target stays in place
    };
    // Compare-and-remove: a run that ends never takes away the target of a newer run.
    TargetEnd finish_cancel_target(std::string_view id, std::int64_t process_id);

    // The SQL Server session that a raw SHOWPLAN sequence holds between its batches
    // (raw_session.cpp). Closing the id breaks the hold, so no later batch of the
    // sequence can run on another connection.
    struct RawHold {
        std::shared_ptr<sqlserver::Client> client;  // empty once broken
        std::chrono::steady_clock::time_point since;
    };
    std::optional<RawHold> raw_hold(std::string_view id);
    void set_raw_hold(std::string_view id, std::optional<RawHold> hold);

    void set_session_db(std::string_view id, std::string database);
    std::optional<std::string> session_db(std::string_view id);
    void clear_session_db(std::string_view id);

private:
    template <typename T>
    struct Guarded {
        std::mutex mutex;
        std::map<std::string, T, std::less<>> map;
    };
    Guarded<OpenConn> open_conns_;
    struct CancelSlot {
        std::optional<std::int64_t> running;  // the statement running now
        std::optional<std::int64_t> stopped;  // the last one a Stop took
    };
    Guarded<CancelSlot> cancel_targets_;
    Guarded<std::string> session_dbs_;
    Guarded<RawHold> raw_holds_;
    Guarded<std::chrono::steady_clock::time_point> last_used_;
};

// Lends the stored handle to one run, or fails with "connection lost".
std::expected<OpenConn, std::string> checkout(ConnManager& manager, std::string_view id);

}  // namespace db
