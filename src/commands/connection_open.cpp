// Opening and closing a saved connection: the check query, then the schema from the cache while
// it is young enough, otherwise read afresh.
#include <chrono>

#include "commands/commands.hpp"
#include "commands/stoppable_job.hpp"
#include "db/mod.hpp"
#include "store/store.hpp"

namespace cmd {
namespace {

constexpr auto kSchemaCacheTtl = std::chrono::seconds(300);

std::optional<std::vector<models::SchemaTable>> cached_schema(AppState& state, const std::string& id) {
    std::lock_guard lock(state.schema_cache.mutex);
    auto it = state.schema_cache.entries.find(id);
    if (it == state.schema_cache.entries.end()) return std::nullopt;
    const auto age = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - it->second.first);
    if (age >= kSchemaCacheTtl) return std::nullopt;
    return it->second.second;
}

}  // namespace

std::expected<std::vector<models::SchemaTable>, std::string> read_schema(AppState& state, const std::string& id,
                                                                         const models::ConnectionInfo& connection) {
    auto manager = state.conns;
    auto tables = run_stoppable<std::expected<std::vector<models::SchemaTable>, std::string>>(
        state, id, kOpenStepBound,
        [manager, connection](const db::Stop& stop) { return db::schema(manager, connection, stop); });
    if (!tables.value) return std::unexpected("schema introspection failed: " + job_failure_text(tables, kOpenStepBound));
    return std::move(*tables.value);
}

void cache_schema(AppState& state, const std::string& id, const std::vector<models::SchemaTable>& tables) {
    std::lock_guard lock(state.schema_cache.mutex);
    state.schema_cache.entries.insert_or_assign(id, std::make_pair(std::chrono::steady_clock::now(), tables));
}

Reply open_connection(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    auto connection = store::find(*id);
    if (!connection) return std::unexpected(connection.error());
    auto manager = state.conns;
    // The check opens the connection: the TCP connect and the login have bounds of their own,
    // the step as a whole has this one, and a Stop or a close of the connection ends it.
    auto checked = run_stoppable<std::expected<models::ExecOutcome, std::string>>(
        state, *id, kOpenStepBound, [manager, connection = *connection](const db::Stop& stop) {
            return db::execute(manager, connection, "SELECT 1", stop);
        });
    if (!checked.value) return std::unexpected("connection check failed: " + job_failure_text(checked, kOpenStepBound));
    if (!*checked.value) return std::unexpected(checked.value->error());
    if (auto cached = cached_schema(state, *id)) return models::to_json(*cached);
    auto tables = read_schema(state, *id, *connection);
    if (!tables) return std::unexpected(tables.error());
    cache_schema(state, *id, *tables);
    return models::to_json(*tables);
}

Reply close_connection(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    state.drop_connection(*id);
    return std::string("null");
}

}  // namespace cmd
