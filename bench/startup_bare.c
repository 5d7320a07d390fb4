/* The benchmark's peer: a bare WebKitGTK window of the same size that loads an empty page from a
 * custom secure, CORS-enabled scheme, and nothing else. Accepts --automation so that
 * WebKitWebDriver can start and watch it exactly as it does the program.
 *   cc startup_bare.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o bare-window */
#include <string.h>
#include <webkit2/webkit2.h>

/* The markup holds only a title and one status span; the server code uses sizeof page - 1 so the
   terminating NUL is never sent. */
static const char page[] = "<!doctype html><html><head><meta charset=\"UTF-8\"><title>bare</title></head>"
                           "<body><span id=\"status-left\">Not connected</span></body></html>";

static void serve(WebKitURISchemeRequest *request, gpointer unused) {
    (void)unused;
    /* The stream reads straight from the static array, and the NULL destroy function means nothing
       is freed when the stream goes. */
    GInputStream *stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, NULL);
    webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
    g_object_unref(stream);
}

/* Hands the automation session the one existing view instead of a new window, so the driver works
   on the page the program already loaded. */
static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer view) {
    (void)session;
    return WEBKIT_WEB_VIEW(view);
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer view) {
    (void)context;
    WebKitApplicationInfo *info = webkit_application_info_new();
    webkit_application_info_set_name(info, "bare-window");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), view);
}

int main(int argc, char **argv) {
    /* Only argv[1] is checked; --automation in any later position leaves automation off. */
    gboolean automation = argc > 1 && strcmp(argv[1], "--automation") == 0;
    gtk_init(NULL, NULL);
    WebKitWebContext *context = webkit_web_context_new();
    webkit_web_context_register_uri_scheme(context, "bare", serve, NULL, NULL);
    WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
    /* Allowing automation on the context and marking the view as controlled follow the same flag,
       so without it the window runs as a plain browser view. */
    if (automation) webkit_web_context_set_automation_allowed(context, TRUE);
    WebKitWebView *view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                       "is-controlled-by-automation", automation, NULL));
    /* Connected before gtk_main starts, so the handler is in place when the driver opens its
       session. */
    if (automation) g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), view);
    GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1360, 860);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    /* A page-initiated close destroys the window, which quits the main loop, so main returns 0. */
    g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
    /* The scheme must already be registered on the context, since serve answers this very URI. */
    webkit_web_view_load_uri(view, "bare://app/index.html");
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
