/*
 * Implements the two pickers behind FileDialogs. The native one turns DialogOptions into a GTK
 * native chooser (action, title, filters, start path) and passes the chosen file names to the
 * callback from its "response" signal. The scripted one takes the n-th answer from a JSON file, by
 * order of requests, and delivers it from an idle callback. Each keeps the caller's callback on
 * the heap until it has run once, then deletes it.
 */
#include "shell/file_dialogs.hpp"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace shell {
namespace {

// Adds one GtkFileFilter per FileFilter. "*" matches every file; any other extension becomes a
// glob on both cases, e.g. "sql" becomes "*.[sS][qQ][lL]".
void add_filters(GtkFileChooser* chooser, const DialogOptions& options) {
    for (const FileFilter& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const std::string& extension : filter.extensions) {
            if (extension == "*") {
                gtk_file_filter_add_pattern(gtk_filter, "*");
                continue;
            }
            // Patterns are case-sensitive; accept "x.SQL" as well as "x.sql".
            std::string pattern = "*.";
            for (const char c : extension) {
                const char lower = static_cast<char>(g_ascii_tolower(c));
                const char upper = static_cast<char>(g_ascii_toupper(c));
                // Characters without case stay as they are, so "7z" gives "*.7[zZ]".
                if (lower == upper) {
                    pattern.push_back(c);
                } else {
                    pattern += std::string("[") + lower + upper + "]";
                }
            }
            gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, gtk_filter);
    }
}

// A relative path only names the file in a Save dialog, and Open ignores it. An absolute folder
// becomes the start folder, and an existing file is preselected. Otherwise the parent folder is
// used if it exists, and Save also gets the file name. Errors in `ec` make these checks read as
// false.
void apply_default_path(GtkFileChooser* chooser, DialogKind kind, const std::string& default_path) {
    namespace fs = std::filesystem;
    const fs::path path(default_path);
    std::error_code ec;
    if (!path.is_absolute()) {
        if (kind == DialogKind::Save) gtk_file_chooser_set_current_name(chooser, default_path.c_str());
        return;
    }
    if (fs::is_directory(path, ec)) {
        gtk_file_chooser_set_current_folder(chooser, path.c_str());
        return;
    }
    if (fs::exists(path, ec)) {
        gtk_file_chooser_set_filename(chooser, path.c_str());
        return;
    }
    if (fs::is_directory(path.parent_path(), ec)) gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
    if (kind == DialogKind::Save) gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

class NativeFileDialogs final : public FileDialogs {
public:
    void pick(GtkWindow* parent, DialogKind kind, const DialogOptions& options,
              std::function<void(std::vector<std::string>)> done) override {
        const bool save = kind == DialogKind::Save;
        // Save takes precedence over `directory`; `multiple` applies only to opening.
        const GtkFileChooserAction action = save ? GTK_FILE_CHOOSER_ACTION_SAVE
                                            : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
        const std::string title = options.title.value_or(save ? "Save File" : options.directory ? "Choose Folder" : "Open File");
        GtkFileChooserNative* native =
            gtk_file_chooser_native_new(title.c_str(), parent, action, save ? "_Save" : "_Open", "_Cancel");
        GtkFileChooser* chooser = GTK_FILE_CHOOSER(native);
        gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
        if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
        if (!save && options.multiple) gtk_file_chooser_set_select_multiple(chooser, TRUE);
        // Folder pickers get no file filters.
        if (!options.directory) add_filters(chooser, options);
        if (options.default_path && !options.default_path->empty()) apply_default_path(chooser, kind, *options.default_path);

        // Held on the heap because pick returns before the user answers; the response handler
        // deletes it.
        auto* callback = new std::function<void(std::vector<std::string>)>(std::move(done));
        g_signal_connect(native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
            auto* finish = static_cast<std::function<void(std::vector<std::string>)>*>(data);
            std::vector<std::string> chosen;
            // Cancelling or closing the chooser gives an empty list; only Accept collects names.
            if (response == GTK_RESPONSE_ACCEPT) {
                GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
                for (GSList* item = names; item != nullptr; item = item->next) {
                    chosen.emplace_back(static_cast<char*>(item->data));
                }
                g_slist_free_full(names, g_free);
            }
            (*finish)(std::move(chosen));
            delete finish;
            // Drops the reference from gtk_file_chooser_native_new, which kept the chooser alive
            // until its response.
            g_object_unref(dialog);
        }), callback);
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
    }
};

class ScriptedFileDialogs final : public FileDialogs {
public:
    explicit ScriptedFileDialogs(std::string script_path) : script_path_(std::move(script_path)) {}

    void pick(GtkWindow*, DialogKind kind, const DialogOptions& options,
              std::function<void(std::vector<std::string>)> done) override {
        // Counts every request, even when there is no script, so that the n-th pick reads entry n.
        const std::size_t index = answered_++;
        std::vector<std::string> chosen;
        if (!script_path_.empty()) {
            log_request(kind, options);
            chosen = answer(index);
        }
        // Like a real picker, answer later from the main loop, never inside the call.
        auto* pending = new std::pair<std::function<void(std::vector<std::string>)>, std::vector<std::string>>(
            std::move(done), std::move(chosen));
        // The answer is delivered from an idle callback, so `done` never runs inside pick; it runs
        // once and is then deleted.
        g_idle_add(+[](gpointer data) -> gboolean {
            auto* job = static_cast<std::pair<std::function<void(std::vector<std::string>)>, std::vector<std::string>>*>(data);
            job->first(std::move(job->second));
            delete job;
            return G_SOURCE_REMOVE;
        }, pending);
    }

private:
    // Appends one JSON line per request with kind, multiple, directory, filters and defaultPath
    // (null when unset).
    void log_request(DialogKind kind, const DialogOptions& options) const {
        nlohmann::json logged_options = {{"multiple", options.multiple}, {"directory", options.directory}};
        nlohmann::json filters = nlohmann::json::array();
        for (const FileFilter& filter : options.filters) {
            filters.push_back({{"name", filter.name}, {"extensions", filter.extensions}});
        }
        logged_options["filters"] = filters;
        logged_options["defaultPath"] = options.default_path ? nlohmann::json(*options.default_path) : nlohmann::json();
        {
            // The inner block closes the log, which flushes it, before pick goes on.
            std::ofstream log(script_path_ + ".log", std::ios::app);
            log << nlohmann::json{{"kind", kind == DialogKind::Save ? "save" : "open"}, {"options", logged_options}}.dump()
                << "\n";
        }
    }

    // Re-reads and parses the whole file on each call. Parsing without exceptions makes bad JSON a
    // non-array value, which cancels. A string entry gives one path, and an array gives its string
    // members. Null, other types or a missing index give an empty list.
    std::vector<std::string> answer(std::size_t index) const {
        std::vector<std::string> chosen;
        std::ifstream in(script_path_);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        const auto script = nlohmann::json::parse(text, nullptr, false);
        if (script.is_array() && index < script.size()) {
            const auto& answer = script[index];
            if (answer.is_string()) chosen.push_back(answer.get<std::string>());
            if (answer.is_array()) {
                for (const auto& path : answer) {
                    if (path.is_string()) chosen.push_back(path.get<std::string>());
                }
            }
        }
        return chosen;
    }

    std::string script_path_;
    std::size_t answered_ = 0;
};

}  // namespace

std::unique_ptr<FileDialogs> make_native_file_dialogs() { return std::make_unique<NativeFileDialogs>(); }

std::unique_ptr<FileDialogs> make_scripted_file_dialogs(std::string script_path) {
    return std::make_unique<ScriptedFileDialogs>(std::move(script_path));
}

}  // namespace shell
