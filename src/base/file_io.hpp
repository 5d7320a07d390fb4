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

// The whole content of the regular file at `path`. A folder fails with EISDIR, anything else that
// is not a regular file with kNotRegularFile, without waiting for a writer or reading from it.
std::expected<std::string, int> read_all(const std::filesystem::path& path);

// The text that follows an error prefix: "not a regular file" for kNotRegularFile, otherwise the
// system's text for the errno value.
std::string error_text(int error);

// Replaces the file at `path` by `content` in one step: a new file with a unique name beside it
// is written, flushed to disk and renamed over `path`, then the folder is flushed. Readers see the
// old or the new content, never a mixture, and a crash never leaves a half-written file in place.
// `mode` is given to the new file (default: 0666 less the process's file-creation mask).
std::expected<void, int> replace_atomically(const std::filesystem::path& path, std::string_view content,
                                            std::optional<mode_t> mode = std::nullopt);

// Removes the temporary files that replace_atomically leaves beside `path` when a writer dies
// between creating and renaming one (a crash, kill -9). Only for callers that keep every writer
// of `path` out while it runs, e.g. under the path's FileLock: a live writer's file would go too.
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

// Truncates or creates the file at `path` and writes `content` into it in place.
std::expected<void, int> write_in_place(const std::filesystem::path& path, std::string_view content);

}  // namespace file_io
