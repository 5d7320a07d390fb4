#pragma once
// The PostgreSQL adapter: a pool of libpq connections per saved connection, the run path of one
// SQL text, the cancel statement of Stop, and the conversion of result cells to JSON.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "db/conn_manager.hpp"
#include "db/errors.hpp"
#include "db/stop.hpp"
#include "base/json_writer.hpp"
#include "store/models.hpp"

namespace db::postgres {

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

// A pool holding one open, idle connection that has proved the login.
std::expected<std::shared_ptr<Pool>, std::string> connect(const models::ConnectionInfo& connection,
                                                          std::string_view password, const Stop& stop = {});

std::expected<models::ExecOutcome, DbError> execute(ConnManager& manager, std::string_view id, Pool& pool,
                                                    std::string_view sql, const Stop& stop);

// "SELECT pg_cancel_backend($1)" on another pooled connection.
std::expected<void, std::string> cancel_backend(Pool& pool, std::int64_t process_id);

// One cell in PostgreSQL's text form, as the JSON value of its type (by type oid); false, with
// nothing written, when the text is not of its type's form (a numeric that is not a decimal).
bool cell_to_json(json::Writer& out, std::string_view text, unsigned type_oid);
// The catalog name (pg_type.typname) of a built-in type, "" for any other oid.
std::string_view builtin_type_name(unsigned oid);
// A timestamptz in the server's text form as RFC 3339 in UTC ("+00:00"); none for other forms.
std::optional<std::string> timestamptz_in_utc(std::string_view text);

}  // namespace db::postgres
