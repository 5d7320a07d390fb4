#pragma once
// Reading a command's arguments by key, in the order the command declares them, with the
// dispatcher's exact rejection texts. The first argument that cannot be read ends the call.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/json_read.hpp"
#include "store/models.hpp"

class Args {
public:
    // `text` is the JSON text `args` was parsed from; record arguments are read from it, so that
    // a key given twice inside a record is seen (the parsed value keeps only one).
    Args(std::string_view command, const nlohmann::json& args, std::string_view text = {})
        : command_(command), args_(args), text_(text) {}

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<models::SaveConnectionRequest, std::string> connection_request(std::string_view key) const;
    std::expected<models::SaveSnippetRequest, std::string> snippet_request(std::string_view key) const;

    std::string_view command() const { return command_; }

    // The value under `key`, or nullptr when it is absent: for optional arguments that the
    // command reads itself.
    const nlohmann::json* optional(std::string_view key) const {
        if (!args_.is_object()) return nullptr;
        const auto it = args_.find(std::string(key));
        return it == args_.end() ? nullptr : &*it;
    }

private:
    // The value under `key`, or the missing-key rejection.
    std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view detail) const;
    // The record under `key` with every member kept, when the text is there to read it from.
    std::optional<json_read::Value> members_of(std::string_view key) const;

    std::string command_;
    const nlohmann::json& args_;
    std::string_view text_;
};

// Why `text`, the arguments of `command`, cannot be read at all, naming the member where the
// reading stopped: "invalid args `path` for command `read_text_file`: lone leading surrogate in
// hex escape at line 1 column 17". Empty when the fault is not inside a member.
std::string unreadable_args_text(std::string_view command, std::string_view text);
