#pragma once
// The loopback redirect listener of the interactive sign-in: TCP listeners on 127.0.0.1 (and
// ::1 on the same port when it can be bound), one connection served at a time, one request
// head read, a small HTML page (or 404) written back.
#include <chrono>
#include <cstdint>
#include <memory>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace rt {
class CancelToken;
}

namespace aad::loopback {

inline constexpr std::size_t kReadChunk = 4096;
inline constexpr std::size_t kRequestHeadLimit = 65535;

inline constexpr std::string_view kSuccessPage =
    "<html><body><h1>Signed in</h1><p>You can close this tab and return to Dunmarrow.</p></body></html>";

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int get() const { return fd_; }
    int release();

private:
    int fd_ = -1;
};

struct Listeners {
    std::vector<UniqueFd> sockets;  // IPv4 first, then IPv6 when it could be bound
    std::uint16_t port = 0;
};

// 127.0.0.1 on a port the system picks, then ::1 on that port when possible.
std::expected<Listeners, std::string> open_listeners();

struct Code {
    std::string code;
};
struct Failed {
    std::string message;
};
struct NotForUs {};
using RedirectOutcome = std::variant<Code, Failed, NotForUs>;

// What the request head (raw bytes) asks for, judged against the expected state.
RedirectOutcome decide(std::string_view head, std::string_view expected_state);

// The exact bytes written back for an outcome.
std::string response_for(const RedirectOutcome& outcome);
std::string failure_page(std::string_view message);

// The run's cancellation token (Stop), or none.
using Stop = std::shared_ptr<rt::CancelToken>;

// A cancellation token as a file descriptor that becomes readable when the token is cancelled, so
// that the waits below watch it beside their sockets and end the moment Stop comes.
class StopSignal {
public:
    explicit StopSignal(Stop stop);  // none: never fires, fd() is -1
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;
    int fd() const { return fd_.get(); }
    bool fired() const;

private:
    Stop stop_;
    UniqueFd fd_;
    std::size_t handle_ = 0;
};

inline constexpr std::string_view kStoppedText = "Entra sign-in stopped before the browser answered";

// One accepted connection, or none when the deadline passed first; kStoppedText when `stop_fd`
// (a StopSignal's) became readable first.
std::expected<std::optional<UniqueFd>, std::string> accept_any(const Listeners& listeners, Clock::time_point deadline,
                                                               int stop_fd = -1);

// The outcome of serving one connection. `Dropped`: the peer did not deliver its head within its
// own deadline and was closed without an answer. `TimedOut`: the sign-in's deadline passed.
struct Dropped {};
struct TimedOut {};
using Served = std::variant<RedirectOutcome, Dropped, TimedOut>;

std::expected<Served, std::string> serve_redirect(UniqueFd connection, std::string_view expected_state,
                                                  Clock::time_point head_deadline, Clock::time_point sign_in_deadline,
                                                  int stop_fd = -1);

// Accepts and serves connections one after another until one brings a code (the result), a
// failure (its text), the sign-in's deadline passes (the time-out text) or `stop` is cancelled
// (kStoppedText, at once, also while a connection is being read).
std::expected<std::string, std::string> wait_for_code(const Listeners& listeners, std::string_view expected_state,
                                                      Clock::time_point sign_in_deadline,
                                                      std::chrono::milliseconds head_timeout, const Stop& stop = {});

inline constexpr std::string_view kTimedOutText = "Entra sign-in timed out \xE2\x80\x94 no response from the browser";

}  // namespace aad::loopback
