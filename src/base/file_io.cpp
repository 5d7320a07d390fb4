#include "base/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/sys_error.hpp"

namespace file_io {
namespace {

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now, reporting the error that a deferred write may only show here.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_all(int fd, std::string_view content) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

constexpr std::size_t kSuffixDigits = 16;

std::string random_suffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

}  // namespace

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; the type is then taken
    // from the open file itself, so a swap between a check and the open cannot slip one in.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(errno);
    struct stat attributes {};
    if (::fstat(fd.get(), &attributes) != 0) return std::unexpected(errno);
    if (S_ISDIR(attributes.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(attributes.st_mode)) return std::unexpected(kNotRegularFile);
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::string error_text(int error) {
    if (error == kNotRegularFile) return "not a regular file";
    return sys_error::text(error);
}

std::expected<void, int> replace_atomically(const std::filesystem::path& path, std::string_view content,
                                            std::optional<mode_t> mode) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::filesystem::path temporary;
    int fd_number = -1;
    // A name of its own for every write, so two writers never share one temporary file.
    for (int attempt = 0; attempt < 100 && fd_number < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.{}.tmp", path.filename().string(), random_suffix());
        fd_number = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_number < 0 && errno != EEXIST) return std::unexpected(errno);
    }
    if (fd_number < 0) return std::unexpected(EEXIST);
    Fd fd(fd_number);
    auto fail = [&](int error) -> std::expected<void, int> {
        ::unlink(temporary.c_str());
        return std::unexpected(error);
    };
    if (mode && ::fchmod(fd.get(), *mode) != 0) return fail(errno);
    if (const int error = write_all(fd.get(), content); error != 0) return fail(error);
    if (::fsync(fd.get()) != 0) return fail(errno);
    if (const int error = fd.close(); error != 0) return fail(error);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    // Flush the folder too, so the rename itself survives a crash.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // The names replace_atomically makes: "." + the file's name + "." + 16 hex digits + ".tmp".
    const std::string prefix = "." + path.filename().string() + ".";
    const std::string suffix = ".tmp";
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + kSuffixDigits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        const std::string_view digits = std::string_view(name).substr(prefix.size(), kSuffixDigits);
        const bool hex = std::all_of(digits.begin(), digits.end(),
                                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
        if (!hex) continue;
        struct stat attributes {};
        // Only plain files: never follow a link a user put there, never touch a folder.
        if (::lstat(entry.path().c_str(), &attributes) != 0 || !S_ISREG(attributes.st_mode)) continue;
        ::unlink(entry.path().c_str());
    }
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

namespace {

std::expected<int, int> open_lock_file(const std::filesystem::path& lock_path) {
    const int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return std::unexpected(errno);
    return fd;
}

}  // namespace

std::expected<FileLock, int> FileLock::try_acquire(const std::filesystem::path& lock_path) {
    auto fd = open_lock_file(lock_path);
    if (!fd) return std::unexpected(fd.error());
    Fd owned(*fd);
    for (;;) {
        if (::flock(owned.get(), LOCK_EX | LOCK_NB) == 0) {
            FileLock lock(*fd);
            (void)owned.release();
            return lock;
        }
        if (errno != EINTR) return std::unexpected(errno);
    }
}

std::expected<FileLock, int> FileLock::acquire(const std::filesystem::path& lock_path,
                                               std::chrono::steady_clock::time_point deadline) {
    // Polled rather than a blocking flock, so the wait has a deadline; the lock is held for
    // milliseconds at a time, so short naps lose little.
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        auto lock = try_acquire(lock_path);
        if (lock || lock.error() != EWOULDBLOCK) return lock;
        if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(ETIMEDOUT);
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(20));
    }
}

std::expected<void, int> write_in_place(const std::filesystem::path& path, std::string_view content) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(errno);
    if (const int error = write_all(fd.get(), content); error != 0) return std::unexpected(error);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(errno);
    if (const int error = fd.close(); error != 0) return std::unexpected(error);
    return {};
}

}  // namespace file_io
