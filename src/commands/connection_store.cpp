// The store side of the connection commands (placeholder bodies until the store lands).
#include "commands/commands.hpp"

namespace cmd {

Reply list_connections(AppState&, const Args&) { return std::string("[]"); }
Reply save_connection(AppState&, const Args& args) {
    auto req = args.connection_request("req");
    if (!req) return std::unexpected(req.error());
    return std::unexpected(std::string("save_connection is not available yet"));
}
Reply delete_connection(AppState&, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    return std::unexpected(std::string("delete_connection is not available yet"));
}

}  // namespace cmd
