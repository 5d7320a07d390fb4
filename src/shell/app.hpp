#pragma once
// The desktop program's start-up: shared state, dispatcher, application context, window.
#include <memory>

#include "shell/file_dialogs.hpp"

namespace shell {

struct ShellOptions {
    // Only the end-to-end test build sets these.
    bool automation = false;           // let WebKitGTK's WebDriver drive the window
    bool console_to_stdout = false;    // copy the page's console messages to standard output
    std::unique_ptr<FileDialogs> dialogs;
};

// Runs the program until the application quits; the process's exit status.
int run(ShellOptions options);

}  // namespace shell
