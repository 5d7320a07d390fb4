#pragma once
// Whole-file reads and crash-safe whole-file replacement, with errno values as errors so each
// caller can put its own prefix before the system's text.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace file_io {

// Not an errno value: the path names something other than a regular file or a folder (a FIFO,
// a socket, a device), whose reading could block for ever or never end.
inline constexpr int kNotRegularFile = -1;
// Not an errno value: the file is larger than the caller's limit; nothing of it was kept.
inline constexpr int kTooLarge = -2;

// The whole content of the regular file at `path`. A folder fails with EISDIR, anything else that
// is not a regular file with kNotRegularFile, without waiting for a writer or reading from it.
// A file of more than `max_bytes` fails with kTooLarge before (or as soon as) it is read that far.
std::expected<std::string, int> read_all(const std::filesystem::path& path,
                                         std::size_t max_bytes = static_cast<std::size_t>(-1));

// Where a write of `path` has to go to keep a symbolic link a link: the file the chain of links
// at `path`'s last component ends in, also when that file does not exist yet (a dangling link);
// `path` itself when it is no link. ELOOP for a chain that does not end.
std::expected<std::filesystem::path, int> resolve_links(const std::filesystem::path& path);

// Whether a file name is one of the temporary names that replace_atomically makes, so that
// folder listings can leave them out.
bool is_temporary_name(std::string_view name);

// The text that follows an error prefix: "not a regular file" for kNotRegularFile, otherwise the
// system's text for the errno value.
std::string error_text(int error);

// Replaces the file at `path` by `content` in one step: a new file with a unique name beside it
// is written, flushed to disk and renamed over `path`, then the folder is flushed. Readers see the
// old or the new content, never a mixture, and a crash never leaves a half-written file in place.
// `mode` is given to the new file (default: 0666 less the process's file-creation mask). The
// temporary name fits NAME_MAX whatever the length of `path`'s name, and its writer holds an
// advisory lock on it until the rename, which tells a live writer's file from a dead one's.
std::expected<void, int> replace_atomically(const std::filesystem::path& path, std::string_view content,
                                            std::optional<mode_t> mode = std::nullopt);

// Removes the temporary files that replace_atomically leaves beside `path` when a writer dies
// between creating and renaming one (a crash, kill -9). A temporary file whose writer still
// holds its lock (a save running in this or another process) is left alone.
void remove_stale_temporaries(const std::filesystem::path& path);

// An advisory lock (flock) on a lock file, held until the object goes: it keeps apart the
// read-change-write sequences of every process that takes the same lock, and the system drops
// it when its process ends, however it ends.
class FileLock {
public:
    FileLock(FileLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileLock& operator=(FileLock&&) = delete;
    FileLock(const FileLock&) = delete;
    ~FileLock();

    // Creates `lock_path` when missing and waits for its exclusive lock until `deadline`;
    // ETIMEDOUT when another holder keeps it that long.
    static std::expected<FileLock, int> acquire(const std::filesystem::path& lock_path,
                                                std::chrono::steady_clock::time_point deadline);
    // Takes the lock only when nobody holds it: EWOULDBLOCK when somebody does.
    static std::expected<FileLock, int> try_acquire(const std::filesystem::path& lock_path);

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Writes `content` over the existing regular file at `path` in place (the file keeps its inode,
// so every hard link sees the new text), for where a rename cannot replace it. The space for the
// new content is reserved first; when a write fails midway the old content is put back, so a
// failed write leaves the old file whole. Only a crash during the write can leave a mixture.
std::expected<void, int> write_in_place(const std::filesystem::path& path, std::string_view content);

}  // namespace file_io
