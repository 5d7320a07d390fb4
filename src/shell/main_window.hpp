#pragma once
// The window "main": the menu bar above the web view, sizes, title and icon.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace shell {

// Creates (not yet shows) the window around `view`; closing it quits the main loop.
GtkWidget* create_main_window(const AppContext& context, WebKitWebView* view);

}  // namespace shell
