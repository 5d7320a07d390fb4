#include "base/file_io.hpp"

#include <cerrno>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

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

std::string random_suffix() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("{:016x}", generator());
}

}  // namespace

std::expected<std::string, int> read_all(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(errno);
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

std::expected<void, int> write_in_place(const std::filesystem::path& path, std::string_view content) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) return std::unexpected(errno);
    if (const int error = write_all(fd.get(), content); error != 0) return std::unexpected(error);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return std::unexpected(errno);
    if (const int error = fd.close(); error != 0) return std::unexpected(error);
    return {};
}

}  // namespace file_io
