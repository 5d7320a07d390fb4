#pragma once
// The failure of one run inside the database layer, and the failures of the pool clients
// (PostgreSQL, MySQL, SQLite) from which it is made. Only `db::execute` and `db::execute_raw`
// turn a DbError into its text; nothing else leaves the layer.
#include <string>

namespace db {

enum class DbErrorClass { ConnectionLost, Other };

struct DbError {
    std::string text;
    DbErrorClass error_class = DbErrorClass::Other;
};

// A failure of one of the pool clients, told apart by what the re-run policy needs to know.
struct DriverError {
    enum class Kind {
        PoolTimeout,  // no connection could be had within the acquire limit
        PoolClosed,   // the pool was closed before or while acquiring
        IoLost,       // the connection broke: reset, aborted, not connected, broken pipe, timed out, EOF
        Io,           // any other I/O failure (refused, unreachable, interrupted...)
        Server,       // the server answered with an error
        Other,        // protocol, decoding, configuration...
    };
    Kind kind = Kind::Other;
    std::string text;
    // Worth another attempt while connecting: a busy or starting server.
    bool retryable = false;
};

inline constexpr const char* kPoolTimeoutText = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosedText = "attempted to acquire a connection on a closed pool";

DbErrorClass classify_driver_error(const DriverError& error);

// Classifies a system error number the way classify_driver_error counts I/O failures.
DriverError::Kind io_kind_for_errno(int error_number);

}  // namespace db
