#pragma once
// The database layer's entry points: every SQL text reaches a database through `db::execute`
// or `db::execute_raw`, which run it once through `db::batch_once` and, after a lost connection,
// once more when the text is safe to repeat. Failures leave the layer only as their text.
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/conn_manager.hpp"
#include "db/errors.hpp"
#include "db/stop.hpp"
#include "store/models.hpp"


namespace db {

// The text of a lost connection whose SQL was not re-run, with the failure's text.
std::string stale_message(std::string_view failure);

// Runs one SQL text (with the one safe re-run). `stop` is the run's cancellation token, or none.
std::expected<models::ExecOutcome, std::string> execute(const std::shared_ptr<ConnManager>& manager,
                                                        const models::ConnectionInfo& connection,
                                                        std::string_view sql, const Stop& stop = {});
// The same, with SQL Server text sent whole; an outcome with an error becomes that error (an
// answered outcome never carries one).
std::expected<models::ExecOutcome, std::string> execute_raw(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection, std::string_view sql,
    const Stop& stop = {});
std::expected<models::ExecOutcome, std::string> outcome_results(models::ExecOutcome outcome);
// The SQL Server raw path (raw_session.cpp): a SET SHOWPLAN_... ON batch holds its connection
// until the OFF batch; the batches between run there or nowhere, and are never re-run.
std::expected<models::ExecOutcome, std::string> execute_raw_sqlserver(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection, std::string_view sql,
    const Stop& stop);
// Waits while a raw sequence holds the id's connection (bounded; a Stop ends the wait).
void await_raw_sequence(ConnManager& manager, std::string_view id, const Stop& stop);

bool is_safe_to_retry(std::string_view sql);
std::optional<std::string> last_use_target(std::string_view sql);

// One run, exactly once.
std::expected<models::ExecOutcome, DbError> batch_once(const std::shared_ptr<ConnManager>& manager,
                                                       const models::ConnectionInfo& connection,
                                                       std::string_view sql, bool raw, const Stop& stop);

// Opens the connection when the manager holds no handle for its id.
std::expected<void, std::string> ensure_open(ConnManager& manager, const models::ConnectionInfo& connection,
                                             const Stop& stop = {});
// Opens one new engine handle (no manager involved).
std::expected<OpenConn, std::string> open_fresh(const models::ConnectionInfo& connection,
                                                const std::optional<std::string>& current_database,
                                                const Stop& stop = {});

// The tables and columns of a connection, from its catalog query.
std::expected<std::vector<models::SchemaTable>, std::string> schema(const std::shared_ptr<ConnManager>& manager,
                                                                    models::ConnectionInfo connection,
                                                                    const Stop& stop = {});
std::string schema_sql(const models::ConnectionInfo& connection);
// Folds the rows of a catalog query (already serialised JSON rows) into tables.
std::vector<models::SchemaTable> schema_from_rows(const models::RowsJson& rows);

// Opens one connection with a request's settings and closes it at once; stores nothing.
std::expected<void, std::string> test_ephemeral(models::SaveConnectionRequest request);
// The record a test runs under (trimmed fields, default port, normalised Entra fields).
models::ConnectionInfo test_record(const models::SaveConnectionRequest& request, std::string id);

// Stops the statement running on a saved connection, by its kind (the engine step of Stop).
std::expected<void, std::string> cancel_running(ConnManager& manager, const models::ConnectionInfo& connection);

std::uint16_t default_port(models::DbKind kind);

}  // namespace db
