#include "shell/bridge.hpp"

#include <memory>
#include <string>

#include "commands/dispatcher.hpp"
#include "shell/app_config.hpp"
#include "shell/command_routing.hpp"

namespace shell {
namespace {

constexpr const char* kHandlerName = "dunmarrow";

// The page-side primitive. It captures the message handler before any page script runs, sends the
// arguments as JSON text, and turns WebKit's Error rejection into the plain failure text.
constexpr const char* kUserScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const handler = handlers && handlers.dunmarrow;
  if (!handler || window.__dunmarrow) return;
  const post = handler.postMessage.bind(handler);
  // The reply arrives as JSON text: a big result set crosses between the processes as one
  // string instead of as a tree of values built and copied cell by cell.
  const send = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e && e.message !== undefined ? e.message : e));
    }
    return post({ cmd: String(cmd), args: text === undefined ? 'null' : text }).then(
      (value) => (typeof value === 'string' ? value : 'null'),
      (error) => {
        throw error && typeof error.message === 'string' ? error.message : String(error);
      });
  };
  const invoke = (cmd, args) => send(cmd, args).then((value) => {
    try {
      return JSON.parse(value);
    } catch (e) {
      throw 'the core sent a reply that is not JSON';
    }
  });
  // The reply's JSON text itself, for callers that read numbers a double would round.
  const invokeText = (cmd, args) => send(cmd, args);
  Object.defineProperty(window, '__dunmarrow', {
    value: Object.freeze({ invoke, invokeText }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// One pending answer to the page. The reply and the message's JavaScript context are only
// touched on the main thread.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;

    PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
        : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply);
        g_object_unref(context);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    // Takes the reply's text: it is released as soon as the page's string holds it, before the
    // string is handed on, so a big reply is not kept a further time meanwhile.
    void answer(Reply outcome) {
        if (!outcome) {
            webkit_script_message_reply_return_error_message(reply, outcome.error().c_str());
            return;
        }
        // The string is made from the text's bytes and length: JavaScriptCore then keeps an ASCII
        // text (most replies) at one byte a character, copied once. From a NUL-terminated text it
        // decodes into two bytes a character, which for a folder of 20,000 files cost tens of
        // milliseconds here and as many again to send and parse in the page.
        auto* text = new std::string(std::move(*outcome));
        GBytes* bytes = g_bytes_new_with_free_func(text->data(), text->size(),
                                                   +[](gpointer data) { delete static_cast<std::string*>(data); }, text);
        JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
        g_bytes_unref(bytes);
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
    }
};

struct MainLoopAnswer {
    std::unique_ptr<PendingReply> pending;
    Reply outcome;
};

// Hands a reply to the main loop (runs at once when already called on it, as for list_dir). The
// pending reply is released there too, never on a worker thread.
void answer_on_main_loop(PendingReply* pending, Reply outcome) {
    auto* job = new MainLoopAnswer{std::unique_ptr<PendingReply>(pending), std::move(outcome)};
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        +[](gpointer data) -> gboolean {
            auto* answer = static_cast<MainLoopAnswer*>(data);
            answer->pending->answer(std::move(answer->outcome));
            return G_SOURCE_REMOVE;
        },
        job, +[](gpointer data) { delete static_cast<MainLoopAnswer*>(data); });
}

std::string string_property(JSCValue* object, const char* name, bool& ok) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::string text;
    ok = value != nullptr && jsc_value_is_string(value);
    if (ok) {
        char* raw = jsc_value_to_string(value);
        text = raw;
        g_free(raw);
    }
    if (value != nullptr) g_object_unref(value);
    return text;
}

}  // namespace

const char* bridge_user_script() { return kUserScript; }

void Bridge::attach(WebKitWebView* view) {
    view_ = view;
    WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
    const char* allow[] = {"dunmarrow://app/*", nullptr};
    WebKitUserScript* script = webkit_user_script_new(kUserScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(manager, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, kHandlerName, nullptr);
    g_signal_connect(manager, "script-message-with-reply-received::dunmarrow", G_CALLBACK(on_message), this);
}

gboolean Bridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                            gpointer self) {
    static_cast<Bridge*>(self)->handle(message, reply);
    return TRUE;
}

void Bridge::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
    // The bridge reads and writes files: only the app's own page may use it. The view never
    // leaves the app's scheme, and the shim is injected only there; this check holds even if a
    // foreign document were ever shown.
    const char* uri = webkit_web_view_get_uri(view_);
    if (uri == nullptr || !is_app_uri(uri)) {
        webkit_script_message_reply_return_error_message(reply, "commands are accepted only from the Dunmarrow page");
        return;
    }
    bool has_name = false;
    bool has_args = false;
    const std::string name = jsc_value_is_object(message) ? string_property(message, "cmd", has_name) : std::string();
    std::string args = jsc_value_is_object(message) ? string_property(message, "args", has_args) : std::string();
    if (!has_name || !has_args) {
        webkit_script_message_reply_return_error_message(reply, "invalid command call: expected { cmd, args }");
        return;
    }
    switch (route_command(name)) {
        case Route::Denied:
            webkit_script_message_reply_return_error_message(reply, acl_denied_text(name).c_str());
            return;
        case Route::DialogOpen:
        case Route::DialogSave: {
            const auto options = read_dialog_options(name, args);
            if (!options) {
                webkit_script_message_reply_return_error_message(reply, options.error().c_str());
                return;
            }
            auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(message));
            const bool multiple = options->multiple && route_command(name) == Route::DialogOpen;
            GtkWidget* toplevel = gtk_widget_get_toplevel(GTK_WIDGET(view_));
            GtkWindow* parent = GTK_IS_WINDOW(toplevel) ? GTK_WINDOW(toplevel) : nullptr;
            dialogs_.pick(parent, route_command(name) == Route::DialogSave ? DialogKind::Save : DialogKind::Open,
                          *options, [pending, multiple](std::vector<std::string> chosen) {
                              pending->answer(Reply(dialog_reply_json(chosen, multiple)));
                          });
            return;
        }
        case Route::Program:
            break;
    }

    // The dispatcher calls the sink exactly once when it takes the call, from whichever thread
    // finishes; the sink owns the pending reply from then on.
    auto* owned = new PendingReply(reply, jsc_value_get_context(message));
    const bool handled = dispatch_command(state_, name, std::move(args), [owned](Reply outcome) {
        answer_on_main_loop(owned, std::move(outcome));
    });
    if (!handled) {
        owned->answer(std::unexpected(command_not_found_text(name)));
        delete owned;
    }
}

}  // namespace shell
