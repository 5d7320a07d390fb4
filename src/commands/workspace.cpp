// Workspace commands (placeholder bodies until the stores land).
#include "commands/commands.hpp"

namespace cmd {
namespace {
Reply not_yet(const Args& args) { return std::unexpected(std::string(args.command()) + " is not available yet"); }
}  // namespace

Reply list_snippets(AppState&, const Args& args) { return not_yet(args); }
Reply save_snippet(AppState&, const Args& args) { return not_yet(args); }
Reply delete_snippet(AppState&, const Args& args) { return not_yet(args); }
Reply read_text_file(AppState&, const Args& args) { return not_yet(args); }
Reply write_text_file(AppState&, const Args& args) { return not_yet(args); }
Reply list_dir(AppState&, const Args& args) { return not_yet(args); }
Reply write_history(AppState&, const Args& args) { return not_yet(args); }
Reply read_history(AppState&, const Args& args) { return not_yet(args); }
Reply write_session(AppState&, const Args& args) { return not_yet(args); }
Reply read_session(AppState&, const Args& args) { return not_yet(args); }

}  // namespace cmd
