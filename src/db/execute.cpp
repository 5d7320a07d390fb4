// The two entry points of all SQL: one run, and after a lost connection the dead handle is
// dropped and a text that reads as safe to repeat runs once more on a new connection.
#include "db/mod.hpp"

namespace db {

// The text returned when a lost connection was dropped but the statement was not repeated; the
// driver's own failure text is appended in parentheses.
std::string stale_message(std::string_view failure) {
    return "The connection went stale and was re-established. Nothing was re-run to avoid applying a change "
           "twice \u2014 please run the statement again. (was: " +
           std::string(failure) + ")";
}

namespace {

// Makes at most two attempts. A failure of class Other returns its text at once and leaves the
// stored handle alone. A lost connection always closes the id first, so the dead handle is no
// longer stored. The second attempt runs only when is_safe_to_retry accepts the text and no stop
// was requested; otherwise the stale message is returned. A second failure returns its own text,
// whatever its class.
std::expected<models::ExecOutcome, std::string> run_with_retry(const std::shared_ptr<ConnManager>& manager,
                                                                const models::ConnectionInfo& connection,
                                                                std::string_view sql, bool raw, const Stop& stop) {
    auto first = batch_once(manager, connection, sql, raw, stop);
    if (first) return std::move(*first);
    if (first.error().error_class == DbErrorClass::Other) return std::unexpected(std::move(first.error().text));
    manager->close(connection.id);
    if (!is_safe_to_retry(sql) || stop_requested(stop)) return std::unexpected(stale_message(first.error().text));
    auto second = batch_once(manager, connection, sql, raw, stop);
    if (second) return std::move(*second);
    return std::unexpected(std::move(second.error().text));
}

}  // namespace

std::expected<models::ExecOutcome, std::string> execute(const std::shared_ptr<ConnManager>& manager,
                                                        const models::ConnectionInfo& connection,
                                                        std::string_view sql, const Stop& stop) {
    // Only SQL Server runs pass through await_raw_sequence first, since a raw hold is always a SQL
    // Server client.
    if (connection.kind == models::DbKind::SqlServer) await_raw_sequence(*manager, connection.id, stop);
    return run_with_retry(manager, connection, sql, false, stop);
}

std::expected<models::ExecOutcome, std::string> execute_raw(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection, std::string_view sql,
    const Stop& stop) {
    // Raw runs on SQL Server take their own path entirely. The other engines reuse the retrying
    // run with raw set, and then outcome_results turns an error carried inside the outcome into a
    // failure, which execute itself never does.
    if (connection.kind == models::DbKind::SqlServer) return execute_raw_sqlserver(manager, connection, sql, stop);
    auto outcome = run_with_retry(manager, connection, sql, true, stop);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    return outcome_results(std::move(*outcome));
}

// An outcome that carries an error text becomes a failure with that text; any other outcome is
// returned unchanged.
std::expected<models::ExecOutcome, std::string> outcome_results(models::ExecOutcome outcome) {
    if (outcome.error) return std::unexpected(std::move(*outcome.error));
    return outcome;
}

}  // namespace db
