#pragma once
// The MySQL/MariaDB adapter: a pool of client connections per saved connection (TCP whenever a
// port is given), the run path of one SQL text, KILL QUERY for Stop, and cell conversion.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "db/conn_manager.hpp"
#include "db/errors.hpp"
#include "db/stop.hpp"
#include "base/json_writer.hpp"
#include "store/models.hpp"

namespace db::mysql {

class Pool {
public:
    struct Impl;
    explicit Pool(std::unique_ptr<Impl> impl);
    ~Pool();
    std::size_t idle_count() const;
    Impl& impl() { return *impl_; }

private:
    std::unique_ptr<Impl> impl_;
};

// Sets up the client library (its character sets, TLS library, plugins) once per process; a
// connect does it first when nothing did before.
void ready_client_library();

std::expected<std::shared_ptr<Pool>, std::string> connect(const models::ConnectionInfo& connection,
                                                          std::string_view password, const Stop& stop = {});

std::expected<models::ExecOutcome, DbError> execute(ConnManager& manager, std::string_view id, Pool& pool,
                                                    std::string_view sql, const Stop& stop);

// "KILL QUERY" of the connection id, on another pooled connection.
std::expected<void, std::string> kill_query(Pool& pool, std::int64_t connection_id);

// The failure of a pool engine as the failure of a run: "query failed: " + its text, its class.
DbError db_err(DriverError error);

// What a cell's column is, as far as conversion cares (from the column definition).
struct ColumnKind {
    std::string type_name;  // "INT", "BIGINT UNSIGNED", "BOOLEAN", "DECIMAL", "JSON", ...
    bool binary = false;    // character set "binary"
};
// One cell in the text protocol's form; false, with nothing written, when the text is not of its
// column's form (a DECIMAL that is not a decimal).
bool cell_to_json(json::Writer& out, std::string_view text, const ColumnKind& column);
// The engine's lower-case name of a result column's type ("bigint", "decimal", "json", "bit",
// "varbinary", "longtext"...), as information_schema's DATA_TYPE names it.
std::string column_type_name(const ColumnKind& column);

}  // namespace db::mysql
