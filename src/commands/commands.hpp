#pragma once
// The bodies of the program's twenty commands. Each reads its own arguments through Args
// (in the order the command declares them) and returns its reply or its failure text.
#include "app/app_state.hpp"
#include "commands/args.hpp"
#include "commands/dispatcher.hpp"

namespace cmd {

// Connections: the store side.
Reply list_connections(AppState& state, const Args& args);
Reply save_connection(AppState& state, const Args& args);
Reply delete_connection(AppState& state, const Args& args);
// Connections: the database side.
Reply test_connection_params(AppState& state, const Args& args);
Reply open_connection(AppState& state, const Args& args);
Reply close_connection(AppState& state, const Args& args);
// Runs.
Reply execute_query(AppState& state, const Args& args);
Reply execute_query_raw(AppState& state, const Args& args);
Reply cancel_query(AppState& state, const Args& args);
Reply refresh_schema(AppState& state, const Args& args);
// Workspace.
Reply list_snippets(AppState& state, const Args& args);
Reply save_snippet(AppState& state, const Args& args);
Reply delete_snippet(AppState& state, const Args& args);
Reply read_text_file(AppState& state, const Args& args);
Reply write_text_file(AppState& state, const Args& args);
Reply list_dir(AppState& state, const Args& args);
Reply write_history(AppState& state, const Args& args);
Reply read_history(AppState& state, const Args& args);
Reply write_session(AppState& state, const Args& args);
Reply read_session(AppState& state, const Args& args);
Reply read_session_text(AppState& state, const Args& args);
Reply write_session_text(AppState& state, const Args& args);
Reply keep_unreadable_session(AppState& state, const Args& args);
Reply open_text_file(AppState& state, const Args& args);
Reply save_text_file(AppState& state, const Args& args);

}  // namespace cmd
