#include "commands/args.hpp"

#include "base/json_read.hpp"

std::expected<const nlohmann::json*, std::string> Args::find(std::string_view key) const {
    if (args_.is_object()) {
        const auto it = args_.find(std::string(key));
        if (it != args_.end()) return &*it;
    }
    return std::unexpected(invalid(key, "command " + command_ + " missing required key " + std::string(key)));
}

std::string Args::invalid(std::string_view key, std::string_view detail) const {
    return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + std::string(detail);
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    if (!(*value)->is_string()) {
        return std::unexpected(invalid(key, json_read::type_mismatch(**value, "a string")));
    }
    return (*value)->get<std::string>();
}

std::optional<json_read::Value> Args::members_of(std::string_view key) const {
    if (text_.empty()) return std::nullopt;
    auto tree = json_read::parse_members(text_);
    if (!tree || tree->type != json_read::Value::Type::Object) return std::nullopt;
    // The last member with this key, as the parsed value (and so every other argument) has it.
    for (std::size_t i = tree->keys.size(); i-- > 0;) {
        if (tree->keys[i] == key) return std::move(tree->items[i]);
    }
    return std::nullopt;
}

std::expected<models::SaveConnectionRequest, std::string> Args::connection_request(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    const auto members = members_of(key);
    auto request = members ? models::read_save_connection_request(*members) : models::read_save_connection_request(**value);
    if (!request) return std::unexpected(invalid(key, request.error()));
    return request;
}

std::expected<models::SaveSnippetRequest, std::string> Args::snippet_request(std::string_view key) const {
    auto value = find(key);
    if (!value) return std::unexpected(value.error());
    const auto members = members_of(key);
    auto request = members ? models::read_save_snippet_request(*members) : models::read_save_snippet_request(**value);
    if (!request) return std::unexpected(invalid(key, request.error()));
    return request;
}
