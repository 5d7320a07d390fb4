#pragma once
// The command bridge: the page's `window.__dunmarrow.invoke(cmd, args)` arrives here as a script
// message with a reply. Program commands go to the core's dispatcher (which answers from any
// thread; replies are handed back on the GTK main loop), the two granted dialog commands to the
// file pickers, and everything else gets the shell's rejection text.
#include <webkit2/webkit2.h>

#include "app/app_state.hpp"
#include "shell/file_dialogs.hpp"

namespace shell {

// The user script that defines `window.__dunmarrow` in the app's top frame.
const char* bridge_user_script();

class Bridge {
public:
    Bridge(AppState& state, FileDialogs& dialogs) : state_(state), dialogs_(dialogs) {}
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    // Registers the message handler and the user script on the view's content manager.
    void attach(WebKitWebView* view);

private:
    static gboolean on_message(WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer self);
    void handle(JSCValue* message, WebKitScriptMessageReply* reply);

    AppState& state_;
    FileDialogs& dialogs_;
    WebKitWebView* view_ = nullptr;
};

}  // namespace shell
