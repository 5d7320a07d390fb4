/*
 * Decides who answers a call from the page by its command name, parses the dialog commands' JSON
 * options into DialogOptions, and builds the pickers' JSON replies and the rejection texts. Option
 * parsing stops at the first mistyped key and reports it in the dispatcher's "invalid args"
 * wording, using the command's short name.
 */
#include "shell/command_routing.hpp"

#include "shell/app_config.hpp"

#include <nlohmann/json.hpp>

namespace shell {
namespace {

constexpr std::string_view kOpen = "plugin:dialog|open";
constexpr std::string_view kSave = "plugin:dialog|save";

// The plugin command's own name ("open"), as the rejection texts use it.
std::string_view short_name(std::string_view command) {
    // "plugin:dialog|open" gives "open"; a name without '|' is returned whole.
    const auto bar = command.find('|');
    return bar == std::string_view::npos ? command : command.substr(bar + 1);
}

std::string invalid(std::string_view command, std::string_view detail) {
    const std::string name(short_name(command));
    return "invalid args `options` for command `" + name + "`: " + std::string(detail);
}

}  // namespace

// Matching is exact and case-sensitive: "plugin:dialog|Open" or "plugin:fs|read" is Denied, and
// any name without the "plugin:" prefix goes to the dispatcher.
Route route_command(std::string_view name) {
    if (name == kOpen) return Route::DialogOpen;
    if (name == kSave) return Route::DialogSave;
    if (name.starts_with("plugin:")) return Route::Denied;
    return Route::Program;
}

std::string acl_denied_text(std::string_view name) { return "Command " + std::string(name) + " not allowed by ACL"; }

std::expected<DialogOptions, std::string> read_dialog_options(std::string_view command, std::string_view args_json) {
    const std::string name(short_name(command));
    const std::string missing = "command " + name + " missing required key options";
    // Parsing with exceptions off turns malformed JSON into a discarded value, reported like a
    // missing key: "{}" gives "invalid args `options` for command `open`: command open missing
    // required key options".
    const auto args = nlohmann::json::parse(args_json, nullptr, false);
    if (args.is_discarded() || !args.is_object() || !args.contains("options")) {
        return std::unexpected(invalid(command, missing));
    }
    const auto& options = args.at("options");
    if (!options.is_object()) {
        return std::unexpected(invalid(command, "invalid type: " + std::string(options.type_name()) + ", expected struct Options"));
    }
    DialogOptions out;
    // Both readers leave the default for an absent or null key and stop at any other wrong type,
    // e.g. "multiple": 1 gives "... invalid type: number for `multiple`, expected a boolean".
    const auto flag = [&](const char* key, bool& target) -> std::optional<std::string> {
        if (!options.contains(key) || options.at(key).is_null()) return std::nullopt;
        if (!options.at(key).is_boolean()) {
            return invalid(command, std::string("invalid type: ") + options.at(key).type_name() + " for `" + key +
                                        "`, expected a boolean");
        }
        target = options.at(key).get<bool>();
        return std::nullopt;
    };
    const auto text = [&](const char* key, std::optional<std::string>& target) -> std::optional<std::string> {
        if (!options.contains(key) || options.at(key).is_null()) return std::nullopt;
        if (!options.at(key).is_string()) {
            return invalid(command, std::string("invalid type: ") + options.at(key).type_name() + " for `" + key +
                                        "`, expected a string");
        }
        target = options.at(key).get<std::string>();
        return std::nullopt;
    };
    // The checks run in this order, so only the first bad key among multiple, directory,
    // defaultPath, title and filters is reported.
    if (auto e = flag("multiple", out.multiple)) return std::unexpected(*e);
    if (auto e = flag("directory", out.directory)) return std::unexpected(*e);
    if (auto e = text("defaultPath", out.default_path)) return std::unexpected(*e);
    if (auto e = text("title", out.title)) return std::unexpected(*e);
    if (options.contains("filters") && !options.at("filters").is_null()) {
        const auto& filters = options.at("filters");
        const std::string bad = "invalid type for `filters`, expected a list of { name, extensions }";
        if (!filters.is_array()) return std::unexpected(invalid(command, bad));
        // One malformed filter or non-string extension rejects the whole call; an empty extensions
        // list is accepted.
        for (const auto& filter : filters) {
            if (!filter.is_object() || !filter.contains("name") || !filter.at("name").is_string() ||
                !filter.contains("extensions") || !filter.at("extensions").is_array()) {
                return std::unexpected(invalid(command, bad));
            }
            FileFilter entry{filter.at("name").get<std::string>(), {}};
            for (const auto& extension : filter.at("extensions")) {
                if (!extension.is_string()) return std::unexpected(invalid(command, bad));
                entry.extensions.push_back(extension.get<std::string>());
            }
            out.filters.push_back(std::move(entry));
        }
    }
    return out;
}

std::string dialog_reply_json(const std::vector<std::string>& chosen, bool multiple) {
    // An empty choice means the user cancelled; without multiple only the first path is sent, so
    // ["/a", "/b"] becomes the JSON string "/a".
    if (chosen.empty()) return "null";
    if (multiple) return nlohmann::json(chosen).dump();
    return nlohmann::json(chosen.front()).dump();
}

bool is_app_uri(std::string_view uri) {
    const std::string_view origin = kAppOrigin;
    if (!uri.starts_with(origin)) return false;
    const std::string_view rest = uri.substr(origin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace shell
