#include "shell/app.hpp"

#include <pthread.h>

#include <cstdio>
#include <string>

#include <gtk/gtk.h>

#include "app/app_state.hpp"
#include "shell/app_context.hpp"
#include "shell/bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/paint_path.hpp"
#include "shell/single_instance.hpp"
#include "shell/web_view.hpp"

namespace shell {
namespace {

constexpr std::size_t kStartupStack = 8u * 1024u * 1024u;
constexpr int kFailureStatus = 101;

struct StartupJob {
    std::expected<AppContext, std::string> result = std::unexpected(std::string("not built"));
};

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
std::expected<AppContext, std::string> build_context_on_startup_thread() {
    StartupJob job;
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, kStartupStack) == 0 &&
                         pthread_create(&thread, &attributes, +[](void* data) -> void* {
                             pthread_setname_np(pthread_self(), "startup");
                             static_cast<StartupJob*>(data)->result = build_app_context();
                             return nullptr;
                         }, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        std::fprintf(stderr, "unable to create thread with 8MiB stack\n");
        std::exit(kFailureStatus);
    }
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace

int run(ShellOptions options) {
    // First, while this process has one thread: the web process inherits the environment.
    choose_paint_path();

    // One window per configuration folder: a second start brings the first window forward.
    auto instance = SingleInstance::claim();
    if (!instance) {
        std::fprintf(stderr, "dunmarrow: %s\n", instance.error().c_str());
        return 1;
    }
    if (!*instance) return 0;

    // The file-dialog "plugin": the only one, with its default (native) pickers unless a test
    // build put scripted ones in.
    if (!options.dialogs) options.dialogs = make_native_file_dialogs();

    // One shared state for the life of the process; commands still running when the window
    // closes keep using it until the process ends, so it is never destroyed.
    auto* state = new AppState();

    // The dispatcher is reached through the bridge, which holds the state.
    auto* bridge = new Bridge(*state, *options.dialogs);

    auto context = build_context_on_startup_thread();
    if (!context) {
        std::fprintf(stderr, "dunmarrow: the generated application context failed during its creation: %s\n",
                     context.error().c_str());
        return kFailureStatus;
    }
    auto* app = new AppContext(*context);

    g_set_prgname(kIdentifier);
    g_set_application_name(kProductName);
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "error while running Dunmarrow: cannot open the display\n");
        return kFailureStatus;
    }

    WebKitWebView* view = create_web_view(*app, {options.automation, options.console_to_stdout});
    bridge->attach(view);
    GtkWidget* window = create_main_window(*app, view);
    webkit_web_view_load_uri(view, kStartPage);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(GTK_WIDGET(view));
    (*instance)->serve([window](const std::string& startup_id) {
        if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), startup_id.c_str());
        gtk_window_present(GTK_WINDOW(window));
    });
    // Once the window is gone nobody may be told to present it, and a new start may own the
    // folder at once, while this process winds down.
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer owner) {
        static_cast<SingleInstance*>(owner)->release();
    }), &**instance);
    gtk_main();
    (*instance)->release();
    return 0;
}

}  // namespace shell
