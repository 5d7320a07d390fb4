#pragma once
// The file pickers behind "plugin:dialog|open" and "plugin:dialog|save": the system's native
// chooser in the program, a scripted stand-in in the end-to-end test build.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/command_routing.hpp"

typedef struct _GtkWindow GtkWindow;

namespace shell {

enum class DialogKind { Open, Save };

class FileDialogs {
public:
    virtual ~FileDialogs() = default;
    // Shows a picker and calls `done` once, on the main loop, with the chosen paths (empty when
    // the user cancelled).
    virtual void pick(GtkWindow* parent, DialogKind kind, const DialogOptions& options,
                      std::function<void(std::vector<std::string>)> done) = 0;
};

std::unique_ptr<FileDialogs> make_native_file_dialogs();

// Answers from a JSON file holding a list: the n-th picker takes the n-th entry (a path, a list of
// paths, or null for cancel; no entry left also cancels). The file is read anew for every picker,
// so a test may rewrite it between steps. Each request is appended to `script_path` + ".log" as
// one JSON line { "kind", "options" }. An empty path cancels every picker and logs nothing.
std::unique_ptr<FileDialogs> make_scripted_file_dialogs(std::string script_path);

}  // namespace shell
