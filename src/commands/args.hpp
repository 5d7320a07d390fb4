#pragma once
// Reading a command's arguments by key, in the order the command declares them, with the
// dispatcher's exact rejection texts. The first argument that cannot be read ends the call.
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "store/models.hpp"

class Args {
public:
    Args(std::string_view command, const nlohmann::json& args) : command_(command), args_(args) {}

    std::expected<std::string, std::string> text(std::string_view key) const;
    std::expected<models::SaveConnectionRequest, std::string> connection_request(std::string_view key) const;
    std::expected<models::SaveSnippetRequest, std::string> snippet_request(std::string_view key) const;

    std::string_view command() const { return command_; }

private:
    // The value under `key`, or the missing-key rejection.
    std::expected<const nlohmann::json*, std::string> find(std::string_view key) const;
    std::string invalid(std::string_view key, std::string_view detail) const;

    std::string command_;
    const nlohmann::json& args_;
};
