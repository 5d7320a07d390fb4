// Trying a connection's settings from the connection dialog, without saving anything.
#include "commands/commands.hpp"
#include "db/mod.hpp"

namespace cmd {

Reply test_connection_params(AppState&, const Args& args) {
    auto request = args.connection_request("req");
    if (!request) return std::unexpected(request.error());
    auto tested = db::test_ephemeral(std::move(*request));
    if (!tested) return std::unexpected(tested.error());
    return std::string("null");
}

}  // namespace cmd
