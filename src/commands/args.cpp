/*
 * Reads a command's arguments from a parsed JSON object and turns each failure into one error text
 * naming the key and the command. Plain values come from the parsed tree through find. Save
 * requests prefer the member list from a re-parse of the raw text with json_read::parse_members,
 * and fall back to the parsed tree when there is none. For arguments that did not parse,
 * unreadable_args_text maps the reader's line and column back to a dotted field path so the error
 * can name the field.
 */
#include "commands/args.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/json_read.hpp"
#include "base/utf8.hpp"

std::expected<const nlohmann::json*, std::string> Args::find(std::string_view key) const {
    if (args_.is_object()) {
        const auto it = args_.find(std::string(key));
        if (it != args_.end()) return &*it;
    }
    // Also reached when args_ is not an object, so each key is then reported as missing.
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
    // Without raw text there is nothing to re-parse; callers then read the request from the parsed
    // tree.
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
    // Both readers' errors are wrapped with the key, so the two paths report alike.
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

namespace {

// The byte offset of "line L column C" as the core's JSON reader counts them (C bytes into L).
std::size_t offset_of(std::string_view text, std::size_t line, std::size_t column) {
    std::size_t at = 0;
    for (std::size_t l = 1; l < line && at < text.size(); ++at)
        if (text[at] == '\n') ++l;
    return std::min(text.size(), at + column);
}

bool parse_position(std::string_view error, std::size_t& line, std::size_t& column) {
    const auto at = error.rfind(" at line ");
    if (at == std::string_view::npos) return false;
    // rfind takes the trailing position text; both numbers must scan, or the error gets no field.
    return std::sscanf(std::string(error.substr(at)).c_str(), " at line %zu column %zu", &line, &column) == 2;
}

// The dotted path of the member that holds byte `offset` ("req.name", "path", "items.2"), or
// empty at the top. Only as exact as the text before the offset is well formed, which it is up
// to the point where the reader stopped.
std::string field_path_at(std::string_view text, std::size_t offset) {
    struct Level {
        bool object;
        std::string key;
        std::size_t index = 0;
    };
    std::vector<Level> levels;
    bool in_string = false, escaped = false, expecting_key = false;
    std::string string_text;
    std::string last_string;
    // Only quotes, brackets, colons and commas outside strings change the state; escapes are
    // tracked so an escaped quote does not end a string.
    for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') {
                in_string = false;
                last_string = string_text;
                // A closed string becomes the level's key only while a key is expected, that is
                // after { or a comma in an object.
                if (expecting_key && !levels.empty()) levels.back().key = last_string;
            } else string_text.push_back(c);
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                string_text.clear();
                break;
            case '{':
                levels.push_back({true, {}, 0});
                expecting_key = true;
                break;
            case '[':
                levels.push_back({false, {}, 0});
                expecting_key = false;
                break;
            case '}':
            case ']':
                if (!levels.empty()) levels.pop_back();
                expecting_key = false;
                break;
            case ':': expecting_key = false; break;
            case ',':
                if (!levels.empty()) {
                    if (levels.back().object) expecting_key = true;
                    else ++levels.back().index;
                }
                break;
            default: break;
        }
    }
    // A key that is still being read is the field too.
    if (in_string && expecting_key && !levels.empty()) levels.back().key = string_text;
    std::string path;
    for (const auto& level : levels) {
        if (!path.empty()) path.push_back('.');
        path += level.object ? level.key : std::to_string(level.index);
    }
    return path;
}

}  // namespace

std::string unreadable_args_text(std::string_view command, std::string_view text) {
    auto parsed = json_read::parse(text);
    std::string cause = parsed ? std::string("not valid JSON") : parsed.error();
    std::string field;
    std::size_t line = 0, column = 0;
    if (!parsed && parse_position(cause, line, column)) field = field_path_at(text, offset_of(text, line, column));
    // Empty when the text parsed, when the error carries no position, or when the position lies at
    // the top level.
    if (field.empty()) return {};
    // The path holds raw key bytes, so it is made valid UTF-8 and cut to 64 characters before it
    // enters the message.
    return "invalid args `" + utf8::clip(utf8::lossy(field), 64) + "` for command `" + std::string(command) +
           "`: " + cause;
}
