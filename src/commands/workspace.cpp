// Workspace commands: snippets, the user's folders and files, and the page's two documents.
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include "commands/commands.hpp"
#include "commands/file_stamp.hpp"
#include "base/file_io.hpp"
#include "base/json_writer.hpp"
#include "store/raw_store.hpp"
#include "store/snippets.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"

namespace cmd {
namespace {

std::string json_string(std::string_view text) {
    std::string out;
    json::append_string(out, text);
    return out;
}

Reply read_document(std::string_view file_name, std::string_view label) {
    auto text = raw_store::read_raw(file_name, label);
    if (!text) return std::unexpected(text.error());
    if (!*text) return std::string("null");
    return json_string(**text);
}

Reply write_document(const Args& args, std::string_view file_name, std::string_view label) {
    auto state = args.text("state");
    if (!state) return std::unexpected(state.error());
    auto written = raw_store::write_raw(file_name, label, *state);
    if (!written) return std::unexpected(written.error());
    return std::string("null");
}

// The folder path as sent, joined with an entry's name by one separator.
std::string join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + "/" + name;
}

// Writes `content` over the file at `path` so that a crash never leaves it half written: a
// temporary file beside it, renamed over it, with the old file's permissions. Where that cannot
// work (a folder that only allows writing the file itself, a file with several hard links) the
// file is written in place instead.
std::expected<void, int> replace_file(const std::string& path, std::string_view content) {
    std::filesystem::path target(path);
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // Replace what the link points at, and keep the link.
        std::error_code error;
        auto resolved = std::filesystem::canonical(target, error);
        if (!error) target = resolved;
    }
    struct stat existing {};
    std::optional<mode_t> mode;
    if (::stat(target.c_str(), &existing) == 0) {
        if (!S_ISREG(existing.st_mode) || existing.st_nlink > 1) return file_io::write_in_place(target, content);
        mode = existing.st_mode & 07777;
        if (::access(target.c_str(), W_OK) != 0) return std::unexpected(errno);
    } else if (errno != ENOENT) {
        return std::unexpected(errno);
    }
    auto replaced = file_io::replace_atomically(target, content, mode);
    if (replaced) {
        if (mode && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
            // Keep the owner where we may (we run as root, for instance); otherwise it is ours now.
            (void)::chown(target.c_str(), existing.st_uid, existing.st_gid);
        }
        return replaced;
    }
    const int error = replaced.error();
    if (error == EACCES || error == EPERM || error == EXDEV) return file_io::write_in_place(target, content);
    return std::unexpected(error);
}

}  // namespace

Reply list_snippets(AppState&, const Args&) {
    auto list = snippets::load_with_unique_ids();
    if (!list) return std::unexpected(list.error());
    return models::to_json(*list);
}

Reply save_snippet(AppState&, const Args& args) {
    auto request = args.snippet_request("req");
    if (!request) return std::unexpected(request.error());
    auto saved = snippets::upsert(std::move(*request));
    if (!saved) return std::unexpected(saved.error());
    return models::to_json(*saved);
}

Reply delete_snippet(AppState&, const Args& args) {
    auto id = args.text("id");
    if (!id) return std::unexpected(id.error());
    auto removed = snippets::remove(*id);
    if (!removed) return std::unexpected(removed.error());
    return std::string("null");
}

Reply read_text_file(AppState&, const Args& args) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto content = file_io::read_all(*path);
    if (!content) return std::unexpected("Could not read file: " + file_io::error_text(content.error()));
    if (!utf8::is_valid(*content)) return std::unexpected(std::string("Could not read file: ") + sys_error::kInvalidUtf8);
    return json_string(*content);
}

Reply write_text_file(AppState&, const Args& args) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto content = args.text("content");
    if (!content) return std::unexpected(content.error());
    auto written = replace_file(*path, *content);
    if (!written) return std::unexpected("Could not write file: " + sys_error::text(written.error()));
    return std::string("null");
}

Reply list_dir(AppState&, const Args& args) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    DIR* dir = ::opendir(path->c_str());
    if (dir == nullptr) return std::unexpected("Could not read folder: " + sys_error::text(errno));
    std::string out;
    json::Writer w(out);
    w.begin_array();
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(dir);
        if (entry == nullptr) break;
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const std::string full = join(*path, name);
        bool is_dir = false;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat attributes {};
            if (::lstat(full.c_str(), &attributes) != 0) continue;
            is_dir = S_ISDIR(attributes.st_mode);
        } else {
            is_dir = entry->d_type == DT_DIR;
        }
        w.begin_object();
        w.key("name").string(utf8::lossy(name));
        w.key("path").string(utf8::lossy(full));
        w.key("isDir").boolean(is_dir);
        w.end_object();
    }
    const int error = errno;
    ::closedir(dir);
    if (error != 0) return std::unexpected("Could not read folder: " + sys_error::text(error));
    w.end_array();
    return out;
}

Reply write_history(AppState&, const Args& args) { return write_document(args, "history.json", "history"); }
Reply read_history(AppState&, const Args&) { return read_document("history.json", "history"); }
Reply read_session(AppState&, const Args&) { return read_document("session.json", "session"); }

Reply open_text_file(AppState&, const Args& args) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto content = file_io::read_all(*path);
    if (!content) return std::unexpected("Could not read file: " + file_io::error_text(content.error()));
    if (!utf8::is_valid(*content)) return std::unexpected(std::string("Could not read file: ") + sys_error::kInvalidUtf8);
    std::string out;
    json::Writer w(out);
    w.begin_object();
    w.key("text").string(*content);
    w.key("stamp").string(file_stamp::of(*path, *content));
    w.end_object();
    return out;
}

// Writes like write_text_file, but only over the file the page last saw: `expect` is the stamp
// the page got when it last read or wrote the file (empty: write whatever is there now). When
// the file changed since, nothing is written and the reply carries the file's stamp now.
Reply save_text_file(AppState&, const Args& args) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    auto content = args.text("content");
    if (!content) return std::unexpected(content.error());
    auto expect = args.text("expect");
    if (!expect) return std::unexpected(expect.error());
    std::string out;
    json::Writer w(out);
    if (!expect->empty()) {
        auto now = file_stamp::current(*path);
        if (!now) return std::unexpected("Could not write file: " + file_io::error_text(now.error()));
        if (!*now || !file_stamp::same_content(**now, *expect)) {
            w.begin_object();
            w.key("written").boolean(false);
            w.key("stamp");
            if (*now) w.string(**now);
            else w.null();
            w.end_object();
            return out;
        }
    }
    auto written = replace_file(*path, *content);
    if (!written) return std::unexpected("Could not write file: " + sys_error::text(written.error()));
    w.begin_object();
    w.key("written").boolean(true);
    w.key("stamp").string(file_stamp::of(*path, *content));
    w.end_object();
    return out;
}

}  // namespace cmd
