#pragma once
// Which side answers a call from the page: the core's dispatcher, one of the two file pickers
// the page is granted, or nobody (the shell's rejection texts). Nothing here knows about GTK.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

enum class Route { Program, DialogOpen, DialogSave, Denied };

// Every "plugin:" name is a command of the shell or a plugin; the main window is granted only the
// dialog plugin's open and save. Anything else goes to the program's dispatcher.
Route route_command(std::string_view name);

// "Command " + name + " not allowed by ACL".
std::string acl_denied_text(std::string_view name);

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

struct DialogOptions {
    bool multiple = false;
    bool directory = false;
    std::vector<FileFilter> filters;
    std::optional<std::string> default_path;
    std::optional<std::string> title;
};

// Reads the `options` argument of "plugin:dialog|open" / "plugin:dialog|save" from the call's JSON
// text, with the dispatcher's rejection texts for a missing or mistyped argument.
std::expected<DialogOptions, std::string> read_dialog_options(std::string_view command, std::string_view args_json);

// The JSON reply of a picker: the chosen path, a list of paths when several may be chosen, or
// null when the user cancelled.
std::string dialog_reply_json(const std::vector<std::string>& chosen, bool multiple);

}  // namespace shell
