// Reading a connection's schema again, always, and replacing the cached entry.
#include "commands/commands.hpp"
#include "db/mod.hpp"
#include "store/store.hpp"

namespace cmd {

// These are defined beside open_connection, so both commands share one schema cache and one bound
// on the schema step.
void cache_schema(AppState& state, const std::string& id, const std::vector<models::SchemaTable>& tables);
std::expected<std::vector<models::SchemaTable>, std::string> read_schema(AppState& state, const std::string& id,
                                                                         const models::ConnectionInfo& connection);

// This never checks the cache's age: it always reads afresh, and storing the result restarts that
// entry's 300-second lifetime.
Reply refresh_schema(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    auto connection = store::find(*id);
    if (!connection) return std::unexpected(connection.error());
    auto tables = read_schema(state, *id, *connection);
    if (!tables) return std::unexpected(tables.error());
    // A failed read has already returned, so the older cached entry stays for the next open.
    cache_schema(state, *id, *tables);
    return models::to_json(*tables);
}

}  // namespace cmd
