#include "store/raw_store.hpp"

#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>

#include "store/config_dir.hpp"
#include "base/file_io.hpp"
#include "base/sys_error.hpp"
#include "base/utf8.hpp"

namespace raw_store {
namespace {

// One mutex per document path, made on first use; the map's own mutex is held only for the
// look-up, the document's mutex for one whole read or read-change-write.
std::mutex& document_mutex(const std::filesystem::path& path) {
    static std::mutex map_mutex;
    static auto* documents = new std::map<std::string, std::unique_ptr<std::mutex>>();
    std::lock_guard lock(map_mutex);
    auto& entry = (*documents)[path.string()];
    if (!entry) entry = std::make_unique<std::mutex>();
    return *entry;
}

std::string failure(std::string_view verb, std::string_view label, const std::string& system_text) {
    return std::string(verb) + " " + std::string(label) + ": " + system_text;
}

std::expected<std::optional<std::string>, std::string> read_path(const std::filesystem::path& path,
                                                                  std::string_view label) {
    struct stat attributes {};
    if (::stat(path.c_str(), &attributes) != 0) {
        // Only a document that is not there reads as absent; a document that cannot be examined
        // must not look empty, or the next save would overwrite what the user has.
        if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
        return std::unexpected(failure("read", label, sys_error::text(errno)));
    }
    auto content = file_io::read_all(path);
    if (!content) return std::unexpected(failure("read", label, file_io::error_text(content.error())));
    if (!utf8::is_valid(*content)) return std::unexpected(failure("read", label, sys_error::kInvalidUtf8));
    return std::optional<std::string>(std::move(*content));
}

std::expected<void, std::string> write_path(const std::filesystem::path& path, std::string_view label,
                                            std::string_view text) {
    // A document kept elsewhere through a symbolic link (a dotfiles folder) is replaced where it
    // lives, and the link stays.
    auto target = file_io::resolve_links(path);
    if (!target) return std::unexpected(failure("write", label, sys_error::text(target.error())));
    // Temporary files of writers that died; without this they would pile up for ever.
    file_io::remove_stale_temporaries(*target);
    auto written = file_io::replace_atomically(*target, text);
    if (!written) return std::unexpected(failure("write", label, sys_error::text(written.error())));
    return {};
}

// Another process holds a document's lock for milliseconds; a wait this long means it is stuck.
constexpr auto kLockWait = std::chrono::seconds(10);

// The document's lock across processes (the app and dunmarrow-invoke, or the app started twice):
// an advisory lock on "." + name + ".lock" beside it, taken after the in-process mutex.
std::expected<file_io::FileLock, std::string> lock_document(const std::filesystem::path& path, std::string_view label) {
    const auto lock_path = path.parent_path() / ("." + path.filename().string() + ".lock");
    auto lock = file_io::FileLock::acquire(lock_path, std::chrono::steady_clock::now() + kLockWait);
    if (lock) return std::move(*lock);
    if (lock.error() == ETIMEDOUT) {
        return std::unexpected(failure("write", label, "another Dunmarrow process kept the document locked"));
    }
    return std::unexpected(failure("write", label, sys_error::text(lock.error())));
}

// What keeps `folder` from being made, when one of it or its parents is a symbolic link that
// leads nowhere or to something that is no folder (the system only says "File exists").
std::optional<std::string> broken_link_in(const std::filesystem::path& folder) {
    for (auto p = folder; !p.empty(); p = p.parent_path()) {
        struct stat link {};
        if (::lstat(p.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            std::error_code error;
            const auto target = std::filesystem::read_symlink(p, error);
            const std::string shown = error ? std::string("?") : target.string();
            struct stat followed {};
            if (::stat(p.c_str(), &followed) != 0) {
                if (errno == ENOENT) return p.string() + " is a symbolic link to " + shown + ", which does not exist";
                return p.string() + " is a symbolic link to " + shown + ", which cannot be reached: " + sys_error::text(errno);
            }
            if (!S_ISDIR(followed.st_mode)) return p.string() + " is a symbolic link to " + shown + ", which is not a folder";
        }
        if (p == p.parent_path()) break;
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_file(std::string_view file_name) {
    auto folder = config_dir::locate();
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error || !std::filesystem::is_directory(*folder)) {
        if (auto why = broken_link_in(*folder)) return std::unexpected("could not create config dir: " + *why);
        const int code = error ? error.value() : ENOTDIR;
        return std::unexpected("could not create config dir: " + sys_error::text(code));
    }
    return *folder / std::string(file_name);
}

std::expected<std::optional<std::string>, std::string> read_raw(std::string_view file_name, std::string_view label) {
    auto path = config_file(file_name);
    if (!path) return std::unexpected(path.error());
    return read_path(*path, label);
}

std::expected<void, std::string> write_raw(std::string_view file_name, std::string_view label, std::string_view text) {
    auto path = config_file(file_name);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(document_mutex(*path));
    auto locked = lock_document(*path, label);
    if (!locked) return std::unexpected(locked.error());
    return write_path(*path, label, text);
}

std::expected<void, std::string> update(std::string_view file_name, std::string_view label, const Change& change,
                                        const Written& written) {
    auto path = config_file(file_name);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(document_mutex(*path));
    auto locked = lock_document(*path, label);
    if (!locked) return std::unexpected(locked.error());
    auto current = read_path(*path, label);
    if (!current) return std::unexpected(current.error());
    auto next = change(*current);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    auto outcome = write_path(*path, label, **next);
    if (written) written(outcome);
    return outcome;
}

}  // namespace raw_store
