#include "shell/web_view.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

#include "shell/download_names.hpp"

namespace shell {
namespace {

// $XDG_<kind>_HOME when it is absolute, else the given folder under the home directory; + "/dunmarrow".
std::string user_folder(const char* variable, const char* fallback_under_home) {
    const char* value = g_getenv(variable);
    std::filesystem::path base = value != nullptr && g_path_is_absolute(value)
                                     ? std::filesystem::path(value)
                                     : std::filesystem::path(g_get_home_dir()) / fallback_under_home;
    return (base / "dunmarrow").string();
}

std::filesystem::path downloads_folder() {
    // GLib reads the user's XDG folder configuration (user-dirs.dirs).
    const char* configured = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    if (configured != nullptr && g_path_is_absolute(configured)) return configured;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer) {
    const auto path = reserve_download_path(downloads_folder(), suggested != nullptr ? suggested : "");
    if (!path) {
        std::fprintf(stderr, "dunmarrow: download not saved: %s\n", path.error().c_str());
        webkit_download_cancel(download);
        return TRUE;
    }
    // The empty file was created exclusively for this download, so writing over it replaces
    // nothing of the user's.
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, path->c_str());
    return TRUE;
}

void on_download_failed(WebKitDownload* download, GError* error, gpointer) {
    const char* destination = webkit_download_get_destination(download);
    if (destination != nullptr) {
        std::error_code ec;
        // Only the placeholder we reserved is removed, never a file with content.
        if (std::filesystem::is_regular_file(destination, ec) && std::filesystem::file_size(destination, ec) == 0) {
            std::filesystem::remove(destination, ec);
        }
    }
    if (error != nullptr && !g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
        std::fprintf(stderr, "dunmarrow: download failed: %s\n", error->message);
    }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_download_failed), nullptr);
}

bool starts_with(const char* text, std::string_view prefix) {
    return text != nullptr && std::string_view(text).starts_with(prefix);
}

// The view never leaves the app's page: links elsewhere, dropped files and new windows are
// refused, since the page's bridge can read and write files. Object-URL and data exports of the
// page become downloads.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION || type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
        const std::string blob_prefix = std::string("blob:") + kAppOrigin + "/";
        if (starts_with(uri, blob_prefix) || starts_with(uri, "data:")) {
            webkit_policy_decision_download(decision);
        } else if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
                   (( uri != nullptr && is_app_uri(uri)) || g_strcmp0(uri, "about:blank") == 0 ||
                    g_strcmp0(uri, "about:srcdoc") == 0)) {
            webkit_policy_decision_use(decision);
        } else {
            std::fprintf(stderr, "dunmarrow: refused to open %s\n", uri != nullptr ? uri : "(no address)");
            webkit_policy_decision_ignore(decision);
        }
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response_decision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_mime_type_supported(response_decision)) {
            webkit_policy_decision_download(decision);
            return TRUE;
        }
    }
    return FALSE;
}

gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    // Nothing the page does needs a device, a location or notifications.
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    // Reload the page after a crash, but not in a loop: a page that keeps crashing stays blank
    // after a few attempts instead of spinning the processor.
    constexpr int kMaxReloads = 3;
    const int reloads = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(view), "dunmarrow-reloads"));
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "ran out of memory";
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API || reloads >= kMaxReloads) {
        std::fprintf(stderr, "dunmarrow: the page's process ended (%s)\n", why);
        return FALSE;
    }
    g_object_set_data(G_OBJECT(view), "dunmarrow-reloads", GINT_TO_POINTER(reloads + 1));
    std::fprintf(stderr, "dunmarrow: the page's process %s; reloading the page\n", why);
    webkit_web_view_load_uri(view, kStartPageAfterCrash);
    return TRUE;
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer view) {
    return WEBKIT_WEB_VIEW(view);
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "dunmarrow");
    webkit_application_info_set_version(info, 0, 4, 10);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), view);
}

}  // namespace

void serve_asset_request(WebKitURISchemeRequest* request, gpointer app_context) {
    const auto* context = static_cast<const AppContext*>(app_context);
    const char* path = webkit_uri_scheme_request_get_path(request);
    const auto asset = find_asset(context->assets, path != nullptr ? path : "/");
    std::expected<std::string, std::string> body =
        asset ? inflate_asset(**asset) : std::expected<std::string, std::string>(std::unexpected(asset.error()));
    if (!body) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, body.error().c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const std::string type = content_type_for((*asset)->path, *body);
    const gsize size = body->size();
    auto* owned = new std::string(std::move(*body));
    GBytes* bytes = g_bytes_new_with_free_func(owned->data(), size, +[](gpointer data) {
        delete static_cast<std::string*>(data);
    }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    // The MIME type above is what WebKit goes by; the header lets page code (fetch) see it too.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

WebKitWebView* create_web_view(const AppContext& context, const WebViewOptions& options) {
    // Local storage (the page's settings and layout) lives in this folder and survives restarts.
    const std::string data_dir = user_folder("XDG_DATA_HOME", ".local/share");
    const std::string cache_dir = user_folder("XDG_CACHE_HOME", ".cache");
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                     "base-cache-directory", cache_dir.c_str(), nullptr);
    WebKitWebContext* web_context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, nullptr));
    g_object_unref(data);
    // One page from memory: no need for a large page cache.
    webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(web_context, kAppScheme, serve_asset_request,
                                           const_cast<AppContext*>(&context), nullptr);
    // Secure and CORS-enabled (never "local": that blocks module scripts and workers).
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
    g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    if (options.console_to_stdout) webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (options.automation) webkit_web_context_set_automation_allowed(web_context, TRUE);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "settings", settings,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              options.automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // The web context is kept for the life of the process (one view, one context).

    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
    if (options.automation) g_signal_connect(web_context, "automation-started", G_CALLBACK(on_automation_started), view);
    return view;
}

}  // namespace shell
