#include "base/file_io.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <random>
#include <sys/file.h>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

int pwrite_all(int fd, std::string_view content, off_t offset) {
    const char* data = content.data();
    std::size_t left = content.size();
    while (left > 0) {
        const ssize_t n = ::pwrite(fd, data, left, offset);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        data += n;
        offset += n;
        left -= static_cast<std::size_t>(n);
    }
    return 0;
}

constexpr std::size_t kSuffixDigits = 16;
// The longest file name the common Linux file systems take (NAME_MAX).
constexpr std::size_t kNameMax = 255;
// "." + stem + "." + 16 hex digits + ".tmp"
constexpr std::size_t kTemporaryExtra = 1 + 1 + kSuffixDigits + 4;

std::string random_suffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

// The part of a temporary name that stands for the target's name: the name itself while the
// temporary name fits NAME_MAX, else its start (never splitting a UTF-8 sequence) and a hash of
// the whole name, so that the stale files of one long name are still told from another's.
std::string temporary_stem(std::string_view name) {
    if (name.size() + kTemporaryExtra <= kNameMax) return std::string(name);
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (const char c : name) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    const std::string tail = fmt::format("~{:08x}", hash);
    std::size_t keep = kNameMax - kTemporaryExtra - tail.size();
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return std::string(name.substr(0, keep)) + tail;
}

bool is_hex_suffix(std::string_view digits) {
    return digits.size() == kSuffixDigits && std::all_of(digits.begin(), digits.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

}  // namespace

bool is_temporary_name(std::string_view name) {
    if (name.size() < kTemporaryExtra + 1 || name.front() != '.' || !name.ends_with(".tmp")) return false;
    const std::size_t digits_at = name.size() - 4 - kSuffixDigits;
    return name[digits_at - 1] == '.' && is_hex_suffix(name.substr(digits_at, kSuffixDigits));
}

std::expected<std::filesystem::path, int> resolve_links(const std::filesystem::path& path) {
    std::filesystem::path current = path;
    // The system's own bound on a chain of links (MAXSYMLINKS).
    for (int hop = 0; hop < 40; ++hop) {
        struct stat attributes {};
        if (::lstat(current.c_str(), &attributes) != 0 || !S_ISLNK(attributes.st_mode)) return current;
        std::vector<char> buffer(static_cast<std::size_t>(attributes.st_size > 0 ? attributes.st_size : 255) + 1);
        const ssize_t n = ::readlink(current.c_str(), buffer.data(), buffer.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) >= buffer.size()) return std::unexpected(ENAMETOOLONG);  // changed meanwhile
        const std::filesystem::path link_target(std::string(buffer.data(), static_cast<std::size_t>(n)));
        current = link_target.is_absolute() ? link_target : current.parent_path() / link_target;
    }
    return std::unexpected(ELOOP);
}

std::expected<std::string, int> read_all(const std::filesystem::path& path, std::size_t max_bytes) {
    // Non-blocking, so that opening a FIFO does not wait for a writer; the type is then taken
    // from the open file itself, so a swap between a check and the open cannot slip one in.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(errno);
    struct stat attributes {};
    if (::fstat(fd.get(), &attributes) != 0) return std::unexpected(errno);
    if (S_ISDIR(attributes.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(attributes.st_mode)) return std::unexpected(kNotRegularFile);
    // Checked before anything is held, so a huge (or sparse) file costs no memory.
    if (static_cast<std::uintmax_t>(attributes.st_size) > max_bytes) return std::unexpected(kTooLarge);
    std::string content;
    // One allocation for the usual file; a huge one grows as it is read, as before.
    content.reserve(std::min<std::size_t>(static_cast<std::size_t>(attributes.st_size), std::size_t{256} << 20));
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(errno);
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same limit.
        if (static_cast<std::size_t>(n) > max_bytes - content.size()) return std::unexpected(kTooLarge);
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

std::string error_text(int error) {
    if (error == kNotRegularFile) return "not a regular file";
    if (error == kTooLarge) return "the file is too large";
    return sys_error::text(error);
}

std::expected<void, int> replace_atomically(const std::filesystem::path& path, std::string_view content,
                                            std::optional<mode_t> mode) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    std::filesystem::path temporary;
    int fd_number = -1;
    // A name of its own for every write, so two writers never share one temporary file.
    const std::string stem = temporary_stem(path.filename().string());
    for (int attempt = 0; attempt < 100 && fd_number < 0; ++attempt) {
        temporary = folder / fmt::format(".{}.{}.tmp", stem, random_suffix());
        fd_number = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_number < 0 && errno != EEXIST) return std::unexpected(errno);
        if (fd_number < 0) continue;
        // Held until the file is renamed (or this process dies), so that removing stale files
        // never takes a live one. A remover may have taken the file between its creation and
        // this lock: then it is gone from the folder, and another name is tried.
        struct stat attributes {};
        while (::flock(fd_number, LOCK_EX) != 0 && errno == EINTR) {
        }
        if (::fstat(fd_number, &attributes) != 0 || attributes.st_nlink == 0) {
            ::close(fd_number);
            fd_number = -1;
        }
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
    // The file stays open, and so locked, until it has its final name: closed earlier, a
    // concurrent clean-up could take it for a dead writer's. The fsync has already reported
    // any error that closing could show.
    if (::rename(temporary.c_str(), path.c_str()) != 0) return fail(errno);
    (void)fd.close();
    // Flush the folder too, so the rename itself survives a crash.
    Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) ::fsync(dir.get());
    return {};
}

void remove_stale_temporaries(const std::filesystem::path& path) {
    const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // The names replace_atomically makes: "." + the name's stem + "." + 16 hex digits + ".tmp".
    const std::string prefix = "." + temporary_stem(path.filename().string()) + ".";
    const std::string suffix = ".tmp";
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (name.size() != prefix.size() + kSuffixDigits + suffix.size() || !name.starts_with(prefix) ||
            !name.ends_with(suffix))
            continue;
        if (!is_hex_suffix(std::string_view(name).substr(prefix.size(), kSuffixDigits))) continue;
        // Only plain files: never follow a link a user put there, never touch a folder, never
        // wait on a FIFO.
        Fd fd(::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY));
        struct stat opened {};
        if (fd.get() < 0 || ::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) continue;
        // Its writer holds the lock while it lives: only a file nobody holds is stale.
        if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
        struct stat named {};
        if (::lstat(entry.path().c_str(), &named) != 0 || named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)
            continue;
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
    // Non-blocking and checked on the open file, as read_all does: nothing but a regular file is
    // written, and never by waiting on it.
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (fd.get() < 0) return std::unexpected(errno);
    struct stat attributes {};
    if (::fstat(fd.get(), &attributes) != 0) return std::unexpected(errno);
    if (S_ISDIR(attributes.st_mode)) return std::unexpected(EISDIR);
    if (!S_ISREG(attributes.st_mode)) return std::unexpected(kNotRegularFile);
    const auto old_size = static_cast<std::size_t>(attributes.st_size);

    // The bytes the new content covers, to put back when a write fails midway; the old tail past
    // the new content is cut only once everything else is on disk.
    std::string old_head(std::min(old_size, content.size()), '\0');
    for (std::size_t done = 0; done < old_head.size();) {
        const ssize_t n = ::pread(fd.get(), old_head.data() + done, old_head.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errno);
        if (n == 0) {  // shrunk meanwhile
            old_head.resize(done);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    // Reserve the blocks first, so that a full disk fails here with the file untouched rather
    // than halfway through it. File systems without fallocate go on; the restore covers them.
    if (content.size() > old_size) {
        int rc;
        do {
            rc = ::fallocate(fd.get(), FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(content.size()));
        } while (rc != 0 && errno == EINTR);
        if (rc != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return std::unexpected(errno);
    }

    auto restore = [&](int error) -> std::expected<void, int> {
        // Overwriting the old bytes needs no new space; cutting what was appended frees some.
        (void)pwrite_all(fd.get(), old_head, 0);
        (void)::ftruncate(fd.get(), static_cast<off_t>(old_size));
        (void)::fsync(fd.get());
        return std::unexpected(error);
    };
    if (const int error = pwrite_all(fd.get(), content, 0); error != 0) return restore(error);
    if (::fdatasync(fd.get()) != 0 && errno != EINVAL) return restore(errno);
    if (content.size() < old_size && ::ftruncate(fd.get(), static_cast<off_t>(content.size())) != 0) {
        return restore(errno);
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(errno);
    if (const int error = fd.close(); error != 0) return std::unexpected(error);
    return {};
}

}  // namespace file_io
