// Workspace commands: snippets, the user's folders and files, and the page's two documents.
#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

#include "commands/commands.hpp"
#include "commands/file_stamp.hpp"
#include "base/file_io.hpp"
#include "base/json_writer.hpp"
#include "base/path_text.hpp"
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

// The largest file read_text_file gives the page: the whole text goes into one reply and then
// into the editor, which cannot usefully hold more.
constexpr std::size_t kMaxTextFileBytes = std::size_t{256} << 20;
constexpr const char* kTooLargeText = "the file is larger than 256 MiB";

// A path argument as the bytes it names. A NUL would end the name the system sees and so name
// another file; such a path is refused.
std::expected<std::string, std::string> path_argument(const Args& args, std::string_view failure_prefix) {
    auto path = args.text("path");
    if (!path) return std::unexpected(path.error());
    if (path->find('\0') != std::string::npos) {
        return std::unexpected(std::string(failure_prefix) + "the path contains a NUL character");
    }
    return path_text::from_page(*path);
}

// Writes `content` over the file at `path` so that a crash never leaves it half written: a
// temporary file beside it, renamed over it, with the old file's permissions. A symbolic link
// (also one whose file does not exist yet) is written through and stays a link. Where a rename
// cannot keep the file (a file with several hard links, a folder that only allows writing the
// file itself) it is written in place, which keeps the old content when the write fails.
std::expected<void, int> replace_file(const std::string& path, std::string_view content) {
    auto target = file_io::resolve_links(path);
    if (!target) return std::unexpected(target.error());
    struct stat existing {};
    std::optional<mode_t> mode;
    bool in_place = false;
    if (::stat(target->c_str(), &existing) == 0) {
        if (S_ISDIR(existing.st_mode)) return std::unexpected(EISDIR);
        // A FIFO or a device: opening it to write could wait for ever.
        if (!S_ISREG(existing.st_mode)) return std::unexpected(file_io::kNotRegularFile);
        mode = existing.st_mode & 07777;
        if (::access(target->c_str(), W_OK) != 0) return std::unexpected(errno);
        in_place = existing.st_nlink > 1;  // a rename would part the names
    } else if (errno != ENOENT) {
        return std::unexpected(errno);
    }
    // What an earlier save that was killed left beside the file.
    file_io::remove_stale_temporaries(*target);
    if (!in_place) {
        auto replaced = file_io::replace_atomically(*target, content, mode);
        if (replaced) {
            if (mode && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid())) {
                // Keep the owner where we may (we run as root, for instance); otherwise it is ours now.
                (void)::chown(target->c_str(), existing.st_uid, existing.st_gid);
            }
            return replaced;
        }
        const int error = replaced.error();
        if (!mode || (error != EACCES && error != EPERM && error != EXDEV)) return std::unexpected(error);
    }
    return file_io::write_in_place(*target, content);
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
    auto path = path_argument(args, "Could not read file: ");
    if (!path) return std::unexpected(path.error());
    auto content = file_io::read_all(*path, kMaxTextFileBytes);
    if (!content && content.error() == file_io::kTooLarge) return std::unexpected(std::string("Could not read file: ") + kTooLargeText);
    if (!content) return std::unexpected("Could not read file: " + file_io::error_text(content.error()));
    if (!utf8::is_valid(*content)) return std::unexpected(std::string("Could not read file: ") + sys_error::kInvalidUtf8);
    return json_string(*content);
}

Reply write_text_file(AppState&, const Args& args) {
    auto path = path_argument(args, "Could not write file: ");
    if (!path) return std::unexpected(path.error());
    auto content = args.text("content");
    if (!content) return std::unexpected(content.error());
    auto written = replace_file(*path, *content);
    if (!written) return std::unexpected("Could not write file: " + file_io::error_text(written.error()));
    return std::string("null");
}

Reply list_dir(AppState&, const Args& args) {
    auto path = path_argument(args, "Could not read folder: ");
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
        // A save's own temporary file (one that a killed save left) is no file of the user's.
        if (file_io::is_temporary_name(name)) continue;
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
        // The path keeps the name's exact bytes, so that opening or saving it finds this file.
        w.key("path").string(path_text::to_page(full));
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
