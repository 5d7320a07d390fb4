#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <glib-unix.h>
#include <glib.h>

#include "store/raw_store.hpp"

namespace shell {
namespace {

using Clock = std::chrono::steady_clock;

// How long a later start waits for an owner that holds the lock but does not answer yet: it
// answers from its main loop, which runs only once its window is built, and that can take many
// seconds on a loaded machine.
constexpr auto kClaimWait = std::chrono::seconds(60);
constexpr std::size_t kRequestLimit = 4096;

constexpr std::string_view kRequest = "present ";
constexpr std::string_view kAnswer = "ok\n";

// The abstract socket of one user's one configuration folder. Abstract names live in no folder,
// so a long folder path is no problem, and nothing is left behind when the owner dies.
std::string socket_name(const std::filesystem::path& folder) {
    std::error_code error;
    auto canonical = std::filesystem::weakly_canonical(folder, error);
    const std::string key = (error ? folder : canonical).string();
    std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a: the same in every build
    for (const unsigned char c : key) {
        hash ^= c;
        hash *= 1099511628211ULL;
    }
    char name[96];
    std::snprintf(name, sizeof name, "dunmarrow-window-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(hash));
    return name;
}

socklen_t abstract_address(const std::string& name, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // A leading NUL makes the name abstract.
    std::memcpy(address.sun_path + 1, name.data(), std::min(name.size(), sizeof address.sun_path - 1));
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

// Only this user's processes may ask, or answer.
bool same_user(int fd) {
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return false;
    return credentials.uid == ::getuid();
}

int listen_on(const std::string& name) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return -1;
    sockaddr_un address{};
    const socklen_t length = abstract_address(name, address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Asks the owner to present its window and waits for its answer until `deadline`; true once it
// confirmed, false when there is nobody to ask or it went away without answering.
bool ask_owner(const std::string& name, const std::string& startup_id, Clock::time_point deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    const socklen_t length = abstract_address(name, address);
    bool confirmed = false;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && same_user(fd)) {
        const std::string request = std::string(kRequest) + startup_id + "\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            std::string answer;
            while (answer.size() < kAnswer.size() && Clock::now() < deadline) {
                pollfd p{fd, POLLIN, 0};
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (::poll(&p, 1, static_cast<int>(std::max<long long>(1, left.count()))) <= 0) continue;
                char buffer[16];
                const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) break;  // the owner closed without answering (it is going away)
                answer.append(buffer, static_cast<std::size_t>(n));
            }
            confirmed = answer == kAnswer;
        }
    }
    ::close(fd);
    return confirmed;
}

// One later start's request, read without ever blocking the main loop.
struct Asker {
    int fd;
    std::string request;
    std::function<void(const std::string&)>* present;
};

gboolean on_asker(gint fd, GIOCondition, gpointer data) {
    auto* asker = static_cast<Asker*>(data);
    char buffer[512];
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return G_SOURCE_CONTINUE;
    if (n > 0) asker->request.append(buffer, static_cast<std::size_t>(n));
    const auto line_end = asker->request.find('\n');
    if (line_end == std::string::npos && n > 0 && asker->request.size() < kRequestLimit) return G_SOURCE_CONTINUE;
    if (line_end != std::string::npos && asker->request.starts_with(kRequest)) {
        const std::string startup_id = asker->request.substr(kRequest.size(), line_end - kRequest.size());
        (*asker->present)(startup_id);
        (void)::send(fd, kAnswer.data(), kAnswer.size(), MSG_NOSIGNAL);
    }
    return G_SOURCE_REMOVE;  // the source's destroy notification closes the connection
}

gboolean on_listener(gint fd, GIOCondition, gpointer data) {
    auto* present = static_cast<std::function<void(const std::string&)>*>(data);
    for (;;) {
        const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0) break;
        if (!same_user(connection)) {
            ::close(connection);
            continue;
        }
        auto* asker = new Asker{connection, {}, present};
        g_unix_fd_add_full(G_PRIORITY_DEFAULT, connection, G_IO_IN, on_asker, asker, +[](gpointer d) {
            auto* done = static_cast<Asker*>(d);
            ::close(done->fd);
            delete done;
        });
    }
    return G_SOURCE_CONTINUE;
}

}  // namespace

SingleInstance::SingleInstance(file_io::FileLock lock, int listener) : lock_(std::move(lock)), listener_(listener) {}

SingleInstance::SingleInstance(SingleInstance&& other) noexcept
    : lock_(std::move(other.lock_)), listener_(other.listener_), source_(other.source_),
      present_(std::move(other.present_)) {
    other.lock_.reset();
    other.listener_ = -1;
    other.source_ = 0;
}

SingleInstance::~SingleInstance() { release(); }

std::expected<std::optional<SingleInstance>, std::string> SingleInstance::claim() {
    auto lock_path = raw_store::config_file(".window.lock");
    if (!lock_path) return std::optional<SingleInstance>(SingleInstance());
    const std::string name = socket_name(lock_path->parent_path());
    const char* startup = std::getenv("DESKTOP_STARTUP_ID");
    const std::string startup_id = startup != nullptr ? startup : "";
    const auto deadline = Clock::now() + kClaimWait;
    for (;;) {
        auto lock = file_io::FileLock::try_acquire(*lock_path);
        if (lock) {
            // Should the name be taken by someone else, this window still runs; later starts
            // then wait and report that nobody answers.
            return std::optional<SingleInstance>(SingleInstance(std::move(*lock), listen_on(name)));
        }
        if (lock.error() != EWOULDBLOCK) return std::optional<SingleInstance>(SingleInstance());
        if (ask_owner(name, startup_id, deadline)) return std::optional<SingleInstance>();
        if (Clock::now() >= deadline) {
            return std::unexpected("another Dunmarrow window owns the configuration folder " +
                                   lock_path->parent_path().string() + " but does not answer");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

void SingleInstance::serve(std::function<void(const std::string& startup_id)> present) {
    if (listener_ < 0 || source_ != 0) return;
    present_ = std::make_unique<Present>(std::move(present));
    source_ = g_unix_fd_add(listener_, G_IO_IN, on_listener, present_.get());
}

void SingleInstance::release() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    if (listener_ >= 0) ::close(listener_);
    listener_ = -1;
    lock_.reset();
}

}  // namespace shell
