#pragma once
// The web view that shows the page: its web context with the app's own URI scheme and a
// persistent data folder, the navigation lock, downloads into the Downloads folder, and (test
// build only) the hooks WebKitGTK's WebDriver needs.
#include <webkit2/webkit2.h>

#include "shell/app_context.hpp"

namespace shell {

struct WebViewOptions {
    bool automation = false;
    bool console_to_stdout = false;
};

// Builds the view (not yet loading anything). The context lives as long as the view.
WebKitWebView* create_web_view(const AppContext& context, const WebViewOptions& options);

// Answers one request of the app's scheme from the embedded assets.
void serve_asset_request(WebKitURISchemeRequest* request, gpointer app_context);

}  // namespace shell
