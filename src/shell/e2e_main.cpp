// dunmarrow-e2e: the desktop program for the end-to-end tests only (never installed). Besides
// what the program does, it lets WebKitGTK's WebDriver drive the window (--automation) and takes
// the file pickers' answers from a script file (--dialog-script=PATH).
#include <cstdio>
#include <string>
#include <string_view>

#include "shell/app.hpp"

int main(int argc, char** argv) {
    shell::ShellOptions options;
    options.console_to_stdout = true;
    std::string script;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--automation") {
            options.automation = true;
        } else if (arg.starts_with("--dialog-script=")) {
            script = std::string(arg.substr(std::string_view("--dialog-script=").size()));
        } else {
            std::fprintf(stderr, "dunmarrow-e2e: unknown argument %s\n", argv[i]);
            return 2;
        }
    }
    // Without a script every picker answers "cancelled", so a test never waits on a real dialog.
    options.dialogs = shell::make_scripted_file_dialogs(script);
    return shell::run(std::move(options));
}
