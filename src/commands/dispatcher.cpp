#include "commands/dispatcher.hpp"

#include <array>
#include <exception>
#include <memory>

#include <nlohmann/json.hpp>

#include "commands/commands.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"

namespace {

using Body = Reply (*)(AppState&, const Args&);

struct Command {
    std::string_view name;
    Body body;
    // Runs at once on the caller's thread instead of as a pool task.
    bool synchronous = false;
};

constexpr std::array<Command, 25> kCommands{{
    {"list_connections", &cmd::list_connections},
    {"save_connection", &cmd::save_connection},
    {"delete_connection", &cmd::delete_connection},
    {"test_connection_params", &cmd::test_connection_params},
    {"open_connection", &cmd::open_connection},
    {"close_connection", &cmd::close_connection},
    {"execute_query", &cmd::execute_query},
    {"execute_query_raw", &cmd::execute_query_raw},
    {"cancel_query", &cmd::cancel_query},
    {"refresh_schema", &cmd::refresh_schema},
    {"list_snippets", &cmd::list_snippets},
    {"save_snippet", &cmd::save_snippet},
    {"delete_snippet", &cmd::delete_snippet},
    {"read_text_file", &cmd::read_text_file},
    {"write_text_file", &cmd::write_text_file},
    {"list_dir", &cmd::list_dir, true},
    {"write_history", &cmd::write_history},
    {"read_history", &cmd::read_history},
    {"write_session", &cmd::write_session},
    {"read_session", &cmd::read_session},
    {"read_session_text", &cmd::read_session_text},
    {"write_session_text", &cmd::write_session_text},
    {"keep_unreadable_session", &cmd::keep_unreadable_session},
    {"open_text_file", &cmd::open_text_file},
    {"save_text_file", &cmd::save_text_file},
}};

const Command* find_command(std::string_view name) {
    for (const auto& command : kCommands) {
        if (command.name.size() == name.size() && command.name == name) return &command;
    }
    return nullptr;
}

// The longest failure text a reply carries, in characters.
constexpr std::size_t kErrorTextLimit = 4000;

// Parses the arguments and runs the body. A fault inside a member of the arguments (a lone
// surrogate, bytes that are not UTF-8, a number out of range) is refused naming the member and
// the cause; other unparsable arguments count as "not an object", so the first key the body
// reads is reported missing, as for any other argument object without it.
Reply run_body_unbounded(AppState& state, const Command& command, const std::string& args_json) {
    try {
        nlohmann::json args = nlohmann::json::parse(args_json, nullptr, false);
        if (args.is_discarded()) {
            if (auto refused = unreadable_args_text(command.name, args_json); !refused.empty())
                return std::unexpected(std::move(refused));
            args = nlohmann::json();
        }
        return command.body(state, Args(command.name, args, args_json));
    } catch (const std::exception& e) {
        // No exception may end a pool thread or reach the shell: the call fails with its text.
        return std::unexpected(std::string(command.name) + " failed: " + e.what());
    }
}

Reply run_body(AppState& state, const Command& command, const std::string& args_json) {
    auto reply = run_body_unbounded(state, command, args_json);
    // A failure often carries a server's own text, which the server chooses: the page gets it
    // as valid UTF-8 and at a length a message can show.
    if (!reply) reply = std::unexpected(utf8::clip(utf8::lossy(reply.error()), kErrorTextLimit));
    return reply;
}

}  // namespace

bool dispatch_command(AppState& state, std::string_view name, std::string args_json, ReplySink reply) {
    const Command* command = find_command(name);
    if (command == nullptr) return false;
    if (command->synchronous) {
        reply(run_body(state, *command, args_json));
        return true;
    }
    rt::spawn([&state, command, args_json = std::move(args_json), reply = std::move(reply)] {
        reply(run_body(state, *command, args_json));
    });
    return true;
}

std::string command_not_found_text(std::string_view name) { return "Command " + utf8::clip(name) + " not found"; }

Reply invoke_command(AppState& state, std::string_view name, std::string args_json) {
    struct Waiter {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<Reply> reply;
    };
    auto waiter = std::make_shared<Waiter>();
    const bool handled = dispatch_command(state, name, std::move(args_json), [waiter](Reply reply) {
        std::lock_guard lock(waiter->mutex);
        waiter->reply.emplace(std::move(reply));
        waiter->done.notify_all();
    });
    if (!handled) return std::unexpected(command_not_found_text(name));
    std::unique_lock lock(waiter->mutex);
    waiter->done.wait(lock, [&] { return waiter->reply.has_value(); });
    return std::move(*waiter->reply);
}
