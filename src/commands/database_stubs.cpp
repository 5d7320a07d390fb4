// Placeholders for the commands of the database layer until it lands: each fails clearly.
#include "commands/commands.hpp"

namespace cmd {
namespace {
Reply not_yet(const Args& args) {
    return std::unexpected(std::string(args.command()) + " is not available yet");
}
}  // namespace

Reply test_connection_params(AppState&, const Args& args) { return not_yet(args); }
Reply open_connection(AppState&, const Args& args) { return not_yet(args); }
Reply close_connection(AppState&, const Args& args) { return not_yet(args); }
Reply execute_query(AppState&, const Args& args) { return not_yet(args); }
Reply execute_query_raw(AppState&, const Args& args) { return not_yet(args); }
Reply cancel_query(AppState&, const Args& args) { return not_yet(args); }
Reply refresh_schema(AppState&, const Args& args) { return not_yet(args); }

}  // namespace cmd
