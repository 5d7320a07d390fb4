#pragma once
// The SQLite adapter: an existing database file opened in process as a pool of one connection
// (read-write, never created, foreign keys on), and the conversion of result cells to JSON.
#include <condition_variable>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "db/errors.hpp"
#include "db/stop.hpp"
#include "base/json_writer.hpp"
#include "store/models.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace db::sqlite {

// One SQLite connection lent to one run at a time; a run waits for it at most the acquire limit.
class Pool {
public:
    explicit Pool(sqlite3* db) : db_(db) {}
    ~Pool();
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    class Lease {
    public:
        explicit Lease(Pool* pool) : pool_(pool) {}
        Lease(Lease&& other) noexcept : pool_(std::exchange(other.pool_, nullptr)) {}
        Lease& operator=(Lease&&) = delete;
        ~Lease();
        sqlite3* db() const { return pool_->db_; }

    private:
        Pool* pool_;
    };

    // Waits for the connection until the deadline or the token. A time-out is a plain failure
    // (class Other): a busy in-process database is not a lost connection.
    std::expected<Lease, DriverError> acquire_until(Deadline deadline, const Stop& stop);

private:
    sqlite3* db_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool busy_ = false;
};

std::expected<std::shared_ptr<Pool>, std::string> connect(const models::ConnectionInfo& connection);

// Runs every statement of the text on the pool's connection; all rows go into one result set.
std::expected<models::ExecOutcome, DbError> execute(Pool& pool, std::string_view sql, const Stop& stop);

// "INTEGER", "REAL", "TEXT", "BLOB", "BOOLEAN", "DATE", "TIME", "DATETIME" or "NULL", from the
// declared type of a result column (null for none).
std::string_view type_name(const char* declared_type);

// Writes one cell of the current row as a JSON value.
void cell_to_json(json::Writer& out, sqlite3_stmt* statement, int column, std::string_view type_name);

}  // namespace db::sqlite
