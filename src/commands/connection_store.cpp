// The store side of the connection commands: list, save and delete saved connections.
#include "commands/commands.hpp"
#include "store/store.hpp"

namespace cmd {

Reply list_connections(AppState&, const Args&) {
    auto list = store::load_all();
    if (!list) return std::unexpected(list.error());
    return models::to_json(*list);
}

Reply save_connection(AppState& state, const Args& args) {
    auto request = args.connection_request("req");
    if (!request) return std::unexpected(request.error());
    auto saved = store::upsert(std::move(*request));
    if (!saved) return std::unexpected(saved.error());
    // The next open of an edited connection connects afresh with its new settings.
    state.drop_connection(saved->id);
    return models::to_json(*saved);
}

Reply delete_connection(AppState& state, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    state.drop_connection(*id);
    auto removed = store::remove(*id);
    if (!removed) return std::unexpected(removed.error());
    return std::string("null");
}

}  // namespace cmd
