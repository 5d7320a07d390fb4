#pragma once
// The compiled-in application configuration and what start-up builds from it before the window
// exists: the embedded page, the window icon.
#include <expected>
#include <span>
#include <string>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "shell/app_config.hpp"
#include "shell/assets.hpp"

namespace shell {

struct AppContext {
    std::span<const Asset> assets;
    GdkPixbuf* window_icon = nullptr;  // owned for the life of the process
};

// Checks the embedded page and decodes the window icon. Safe off the main thread.
std::expected<AppContext, std::string> build_app_context();

}  // namespace shell
