#include "store/raw_store.hpp"

#include <cerrno>
#include <map>
#include <memory>
#include <mutex>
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
    if (!content) return std::unexpected(failure("read", label, sys_error::text(content.error())));
    if (!utf8::is_valid(*content)) return std::unexpected(failure("read", label, sys_error::kInvalidUtf8));
    return std::optional<std::string>(std::move(*content));
}

std::expected<void, std::string> write_path(const std::filesystem::path& path, std::string_view label,
                                            std::string_view text) {
    auto written = file_io::replace_atomically(path, text);
    if (!written) return std::unexpected(failure("write", label, sys_error::text(written.error())));
    return {};
}

}  // namespace

std::expected<std::filesystem::path, std::string> config_file(std::string_view file_name) {
    auto folder = config_dir::locate();
    if (!folder) return std::unexpected(folder.error());
    std::error_code error;
    std::filesystem::create_directories(*folder, error);
    if (error || !std::filesystem::is_directory(*folder)) {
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
    return write_path(*path, label, text);
}

std::expected<void, std::string> update(std::string_view file_name, std::string_view label, const Change& change) {
    auto path = config_file(file_name);
    if (!path) return std::unexpected(path.error());
    std::lock_guard lock(document_mutex(*path));
    auto current = read_path(*path, label);
    if (!current) return std::unexpected(current.error());
    auto next = change(*current);
    if (!next) return std::unexpected(next.error());
    if (!*next) return {};
    return write_path(*path, label, **next);
}

}  // namespace raw_store
