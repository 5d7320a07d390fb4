#include "shell/main_window.hpp"

namespace shell {
namespace {

struct WindowParts {
    GtkWindow* window;
    WebKitWebView* view;
    GdkPixbuf* icon;
    bool fullscreen = false;
    // X server time of the event that last opened a menu of the menu bar.
    guint32 menu_opened_at = GDK_CURRENT_TIME;
};

// A key the page leaves unhandled comes back to GTK only once the web process has answered,
// which may be well after the key was pressed (the page busy, e.g. compiling the editor's
// chunk). By then a click may have opened a menu, whose grab would receive that old key: an
// Escape closed the menu at once, a letter could pick an item by its mnemonic. Menus therefore
// ignore keys pressed before they opened.
void ignore_keys_older_than_the_menu(GtkWidget* menu_shell, WindowParts* parts) {
    g_signal_connect(menu_shell, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
        const guint32 opened_at = static_cast<WindowParts*>(data)->menu_opened_at;
        if (event->time == GDK_CURRENT_TIME || opened_at == GDK_CURRENT_TIME) return FALSE;
        // Server times wrap around; the difference tells which came first.
        return static_cast<gint32>(event->time - opened_at) < 0 ? TRUE : FALSE;
    }), parts);
}

GtkWidget* add_menu(GtkWidget* bar, const char* label, WindowParts* parts) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    GtkWidget* menu = gtk_menu_new();
    // The event that opens the menu (a click, a mnemonic, F10) is the current one when it shows.
    g_signal_connect(menu, "show", G_CALLBACK(+[](GtkWidget*, gpointer data) {
        const guint32 now = gtk_get_current_event_time();
        if (now != GDK_CURRENT_TIME) static_cast<WindowParts*>(data)->menu_opened_at = now;
    }), parts);
    ignore_keys_older_than_the_menu(menu, parts);
    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), menu);
    gtk_menu_shell_append(GTK_MENU_SHELL(bar), item);
    return menu;
}

// An item whose accelerator is really bound (Quit, Close Window, Full Screen: keys the page never uses).
GtkWidget* add_item(GtkWidget* menu, const char* label, GCallback action, WindowParts* parts, GtkAccelGroup* accel = nullptr,
                    guint key = 0, GdkModifierType mods = GdkModifierType(0)) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    g_signal_connect_swapped(item, "activate", action, parts);
    if (accel != nullptr && key != 0) gtk_widget_add_accelerator(item, "activate", accel, key, mods, GTK_ACCEL_VISIBLE);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    return item;
}

// An editing item that shows its usual key without binding it: the key press goes to the page,
// where the web view (and the code editor) handle it natively.
void add_editing_item(GtkWidget* menu, const char* label, const char* command, WindowParts* parts, guint key,
                      GdkModifierType mods) {
    GtkWidget* item = gtk_menu_item_new_with_mnemonic(label);
    g_object_set_data(G_OBJECT(item), "editing-command", const_cast<char*>(command));
    g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* self, gpointer data) {
        auto* window = static_cast<WindowParts*>(data);
        const auto* name = static_cast<const char*>(g_object_get_data(G_OBJECT(self), "editing-command"));
        webkit_web_view_execute_editing_command(window->view, name);
    }), parts);
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item));
    if (GTK_IS_ACCEL_LABEL(child)) gtk_accel_label_set_accel(GTK_ACCEL_LABEL(child), key, mods);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

void show_about(WindowParts* parts) {
    GdkPixbuf* logo = gdk_pixbuf_scale_simple(parts->icon, 96, 96, GDK_INTERP_BILINEAR);
    gtk_show_about_dialog(parts->window, "program-name", kProductName, "version", kVersion, "comments", kDescription,
                          "logo", logo, "title", "About Dunmarrow", nullptr);
    g_object_unref(logo);
}

void quit(WindowParts* parts) { gtk_widget_destroy(GTK_WIDGET(parts->window)); }

void toggle_fullscreen(WindowParts* parts) {
    if (parts->fullscreen) {
        gtk_window_unfullscreen(parts->window);
    } else {
        gtk_window_fullscreen(parts->window);
    }
}

void minimize(WindowParts* parts) { gtk_window_iconify(parts->window); }

void zoom(WindowParts* parts) {
    if (gtk_window_is_maximized(parts->window)) {
        gtk_window_unmaximize(parts->window);
    } else {
        gtk_window_maximize(parts->window);
    }
}

GtkWidget* build_menu_bar(WindowParts* parts, GtkAccelGroup* accel) {
    GtkWidget* bar = gtk_menu_bar_new();
    // While a menu is open the bar may hold the grab too.
    ignore_keys_older_than_the_menu(bar, parts);
    const auto ctrl = GDK_CONTROL_MASK;
    const auto ctrl_shift = GdkModifierType(GDK_CONTROL_MASK | GDK_SHIFT_MASK);

    GtkWidget* app = add_menu(bar, "_Dunmarrow", parts);
    add_item(app, "_About Dunmarrow", G_CALLBACK(show_about), parts);
    add_separator(app);
    add_item(app, "_Quit Dunmarrow", G_CALLBACK(quit), parts, accel, GDK_KEY_q, ctrl);

    GtkWidget* file = add_menu(bar, "_File", parts);
    add_item(file, "_Close Window", G_CALLBACK(quit), parts, accel, GDK_KEY_w, ctrl_shift);

    GtkWidget* edit = add_menu(bar, "_Edit", parts);
    add_editing_item(edit, "_Undo", WEBKIT_EDITING_COMMAND_UNDO, parts, GDK_KEY_z, ctrl);
    add_editing_item(edit, "_Redo", WEBKIT_EDITING_COMMAND_REDO, parts, GDK_KEY_z, ctrl_shift);
    add_separator(edit);
    add_editing_item(edit, "Cu_t", WEBKIT_EDITING_COMMAND_CUT, parts, GDK_KEY_x, ctrl);
    add_editing_item(edit, "_Copy", WEBKIT_EDITING_COMMAND_COPY, parts, GDK_KEY_c, ctrl);
    add_editing_item(edit, "_Paste", WEBKIT_EDITING_COMMAND_PASTE, parts, GDK_KEY_v, ctrl);
    add_editing_item(edit, "Select _All", WEBKIT_EDITING_COMMAND_SELECT_ALL, parts, GDK_KEY_a, ctrl);

    GtkWidget* view = add_menu(bar, "_View", parts);
    add_item(view, "Toggle _Full Screen", G_CALLBACK(toggle_fullscreen), parts, accel, GDK_KEY_F11, GdkModifierType(0));

    GtkWidget* window = add_menu(bar, "_Window", parts);
    add_item(window, "_Minimize", G_CALLBACK(minimize), parts);
    add_item(window, "_Zoom", G_CALLBACK(zoom), parts);

    GtkWidget* help = add_menu(bar, "_Help", parts);
    add_item(help, "_About Dunmarrow", G_CALLBACK(show_about), parts);
    return bar;
}

}  // namespace

GtkWidget* create_main_window(const AppContext& context, WebKitWebView* view) {
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(widget);
    auto* parts = new WindowParts{window, view, context.window_icon};
    g_object_set_data_full(G_OBJECT(widget), "dunmarrow-window", parts, +[](gpointer data) {
        delete static_cast<WindowParts*>(data);
    });

    gtk_window_set_title(window, kProductName);
    gtk_window_set_role(window, "main");
    gtk_window_set_icon(window, context.window_icon);
    gtk_window_set_default_icon(context.window_icon);
    gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = kWindowMinWidth;
    hints.min_height = kWindowMinHeight;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    // Not centred: the window manager places it.
    gtk_window_set_position(window, GTK_WIN_POS_NONE);

    GtkAccelGroup* accel = gtk_accel_group_new();
    gtk_window_add_accel_group(window, accel);
    g_object_unref(accel);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(box), build_menu_bar(parts, accel), FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(view), TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(window), box);

    g_signal_connect(widget, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer data) {
        static_cast<WindowParts*>(data)->fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        return FALSE;
    }), parts);
    // The page (or WebDriver) closing the view closes the window.
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), widget);
    g_signal_connect(widget, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    return widget;
}

}  // namespace shell
