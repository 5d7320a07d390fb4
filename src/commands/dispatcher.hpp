#pragma once
// The command dispatcher: the page reaches the core only through these named commands,
// each with a JSON object of arguments, each answered with one JSON value or one error text.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/app_state.hpp"

// ok: the reply as compact JSON text; error: the plain failure text the page receives.
using Reply = std::expected<std::string, std::string>;
using ReplySink = std::function<void(Reply)>;

// Handles `name` when it is one of the program's commands: "list_dir" runs at once on the calling
// thread, every other command as a task on the pool; `reply` is called exactly once, from
// whichever thread finishes. Returns false, calling nothing, for any other name.
bool dispatch_command(AppState& state, std::string_view name, std::string args_json, ReplySink reply);

// "Command " + name + " not found": what the shell answers when dispatch_command declines.
std::string command_not_found_text(std::string_view name);

// Runs one command and waits for its reply; the not-found text when there is no such command.
Reply invoke_command(AppState& state, std::string_view name, std::string args_json);
