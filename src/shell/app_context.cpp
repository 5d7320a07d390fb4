/*
 * Validates the compiled-in page and decodes the window icon, returning a ready AppContext or the
 * text of the first check that failed.
 */
#include "shell/app_context.hpp"

namespace shell {

std::expected<AppContext, std::string> build_app_context() {
    AppContext context;
    context.assets = embedded_assets();
    const auto index = find_asset(context.assets, "/");
    // For "/" every lookup candidate ends in "index.html", so a hit other than "/index.html", such
    // as "/index.html.html", means the page itself is missing.
    if (!index || (*index)->path != "/index.html") return std::unexpected(std::string("the page has no index.html"));
    if (auto page = inflate_asset(**index); !page) return std::unexpected(page.error());

    const auto icon = embedded_window_icon();
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GError* error = nullptr;
    if (loader == nullptr || !gdk_pixbuf_loader_write(loader, icon.data(), icon.size(), &error) ||
        !gdk_pixbuf_loader_close(loader, &error)) {
        std::string text = error != nullptr ? error->message : "no PNG loader";
        g_clear_error(&error);
        if (loader != nullptr) g_object_unref(loader);
        return std::unexpected("the window icon cannot be decoded: " + text);
    }
    // The pixbuf belongs to the loader; this extra reference keeps it alive after the loader is
    // released.
    context.window_icon = GDK_PIXBUF(g_object_ref(gdk_pixbuf_loader_get_pixbuf(loader)));
    g_object_unref(loader);
    if (gdk_pixbuf_get_width(context.window_icon) != 32 || gdk_pixbuf_get_height(context.window_icon) != 32) {
        return std::unexpected(std::string("the window icon is not 32x32"));
    }
    return context;
}

}  // namespace shell
