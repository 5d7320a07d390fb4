/*
 * Handles the browser-redirect side of an interactive sign-in. open_listeners binds loopback
 * sockets on one port that the system picks. wait_for_code then loops: accept_any takes a
 * connection, and serve_redirect reads its request head, judges it with decide and answers with
 * response_for. Every wait is a poll that also watches the StopSignal's eventfd, so cancelling the
 * token ends an accept or a read at once. Two deadlines apply: the sign-in's deadline ends the
 * whole wait, while a per-connection head deadline drops only that connection. UniqueFd owns each
 * descriptor and closes it when it goes out of scope.
 */
#include "aad/loopback.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

#include "aad/text.hpp"
#include "base/runtime.hpp"
#include "base/utf8.hpp"

namespace aad::loopback {
namespace {

std::string system_text(int error) { return std::strerror(error); }

// Milliseconds from now until `deadline`, rounded up, at least 0.
int ms_until(Clock::time_point deadline) {
    // A deadline 2.3 ms away rounds up to 3, so poll never wakes before it. The one-hour cap keeps
    // the value within an int; a caller woken at the cap finds the deadline unmet and polls again.
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(std::min<long long>(ms, 1000LL * 60 * 60));
}

// Stopped outranks the others, because wait_ready checks the stop descriptor before it looks at
// poll's count.
enum class Wait { Ready, TimedOut, Stopped };

// Waits for `events` on `fd` until `deadline` or until `stop_fd` becomes readable.
Wait wait_ready(int fd, short events, Clock::time_point deadline, int stop_fd) {
    for (;;) {
        pollfd p[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        // A negative stop_fd shrinks the poll set to the single socket entry.
        const int rc = ::poll(p, stop_fd >= 0 ? 2 : 1, ms_until(deadline));
        if (stop_fd >= 0 && p[1].revents != 0) return Wait::Stopped;
        if (rc > 0) return Wait::Ready;
        // A zero result before the deadline comes from the one-hour cap in ms_until, so the loop
        // polls again with the time that is left.
        if (rc == 0) {
            if (Clock::now() >= deadline) return Wait::TimedOut;
            continue;
        }
        if (errno != EINTR) return Wait::Ready;  // let the following call report the error
    }
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Returns the second field of the request line, for example "/?code=x&state=y" from "GET
// /?code=x&state=y HTTP/1.1". It returns an empty view when the line has fewer than two fields.
// Only the text before the first newline is searched, with a trailing carriage return dropped.
std::string_view request_target(std::string_view text) {
    std::string_view line = text;
    if (const auto lf = text.find('\n'); lf != std::string_view::npos) {
        line = text.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    }
    // The second field when split at runs of white space.
    std::size_t i = 0;
    int field = 0;
    while (i < line.size()) {
        while (i < line.size() && is_space(line[i])) ++i;
        if (i >= line.size()) break;
        std::size_t end = i;
        while (end < line.size() && !is_space(line[end])) ++end;
        if (field == 1) return line.substr(i, end - i);
        ++field;
        i = end;
    }
    return {};
}

// Builds a complete HTTP/1.1 reply whose content-length is the body's byte count. The connection:
// close header matches serve_redirect closing each connection after its one answer.
std::string response(std::string_view status, std::string_view body) {
    std::string out = "HTTP/1.1 ";
    out += status;
    out += "\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: ";
    out += std::to_string(body.size());
    out += "\r\nconnection: close\r\n\r\n";
    out += body;
    return out;
}

// On failure it returns an empty UniqueFd (descriptor -1) and sets error to errno; a socket made
// before a failed bind or listen is closed by the local UniqueFd. Sockets are non-blocking, so an
// accept after a spurious wake-up returns EAGAIN instead of blocking.
UniqueFd listen_on(const sockaddr* address, socklen_t length, int family, int& error) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (fd.get() < 0) {
        error = errno;
        return {};
    }
    if (family == AF_INET6) {
        const int one = 1;
        ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    }
    if (::bind(fd.get(), address, length) != 0 || ::listen(fd.get(), 16) != 0) {
        error = errno;
        return {};
    }
    return fd;
}

}  // namespace

// The self-check stops a self-move from closing the descriptor it would then keep.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

UniqueFd::~UniqueFd() {
    if (fd_ >= 0) ::close(fd_);
}

// Gives up ownership: the caller must close the returned descriptor, because this object's
// destructor no longer will.
int UniqueFd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

StopSignal::StopSignal(Stop stop) : stop_(std::move(stop)) {
    if (!stop_) return;
    // The eventfd counter starts at 0. The cancel callback adds 1, which makes the descriptor
    // readable for every later poll, since nothing here reads the counter back.
    fd_ = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    const int fd = fd_.get();
    // Should the system refuse an eventfd, Stop is still seen between connections (fired()).
    if (fd < 0) return;
    // The lambda captures the raw descriptor number, not the UniqueFd, so it depends on the
    // destructor removing the callback before fd_ closes.
    handle_ = stop_->on_cancel([fd] {
        const std::uint64_t one = 1;
        (void)!::write(fd, &one, sizeof one);
    });
}

bool StopSignal::fired() const { return stop_ && stop_->cancelled(); }

// The destructor body runs before the members are destroyed, so the callback is removed before fd_
// closes.
StopSignal::~StopSignal() {
    // After this the callback never runs again, so the descriptor may close.
    if (stop_ && handle_ != 0) stop_->remove_callback(handle_);
}

// Port 0 lets the system pick a free port, which getsockname then reads back. The ::1 socket asks
// for that same number; if the port is taken or IPv6 is absent, the result keeps only the IPv4
// socket.
std::expected<Listeners, std::string> open_listeners() {
    Listeners listeners;
    sockaddr_in v4{};
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = 0;
    int error = 0;
    UniqueFd first = listen_on(reinterpret_cast<const sockaddr*>(&v4), sizeof v4, AF_INET, error);
    if (first.get() < 0) return std::unexpected("could not start the sign-in listener: " + system_text(error));

    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(first.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0)
        return std::unexpected("sign-in listener failed: " + system_text(errno));
    listeners.port = ntohs(bound.sin_port);
    listeners.sockets.push_back(std::move(first));

    sockaddr_in6 v6{};
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(listeners.port);
    UniqueFd second = listen_on(reinterpret_cast<const sockaddr*>(&v6), sizeof v6, AF_INET6, error);
    if (second.get() >= 0) listeners.sockets.push_back(std::move(second));  // IPv4 alone is enough
    return listeners;
}

// Only code, state, error and error_description are read. A repeated name keeps its last value,
// and a piece without '=' gives an empty value. With head "GET /?code=abc&state=s1 HTTP/1.1" and
// expected_state "s1" the result is Code{"abc"}; with state "s2" it is Failed; with neither code
// nor error, as in a favicon request, it is NotForUs.
RedirectOutcome decide(std::string_view head, std::string_view expected_state) {
    const std::string text = utf8::lossy(head);
    const std::string_view target = request_target(text);
    std::string_view query;
    if (const auto q = target.find('?'); q != std::string_view::npos) query = target.substr(q + 1);

    std::optional<std::string> code, state, error, description;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        if (piece.empty()) continue;
        const auto eq = piece.find('=');
        const std::string_view name = piece.substr(0, eq);
        const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
        if (name == "code") code = percent_decode(value);
        else if (name == "state") state = percent_decode(value);
        else if (name == "error") error = percent_decode(value);
        else if (name == "error_description") description = percent_decode(value);
    }
    // An error parameter wins over any code in the same query, and its state is not checked.
    if (error) {
        std::string message = "Entra sign-in failed: " + *error;
        if (description) message += " \xE2\x80\x94 " + *description;
        return Failed{std::move(message)};
    }
    if (!code) return NotForUs{};
    // State is compared after percent-decoding, so encoded and plain spellings of the same value
    // match. A missing state fails like a wrong one.
    if (!state || *state != expected_state) return Failed{"Entra sign-in failed: state mismatch on the browser redirect"};
    return Code{std::move(*code)};
}

// The message is HTML-escaped because it carries error text taken from the query.
std::string failure_page(std::string_view message) {
    return "<html><body><h1>Sign-in failed</h1><p>" + html_escape(message) + "</p></body></html>";
}

// Failures get 200 so that the browser shows the page. NotForUs gets 404 with an empty body.
std::string response_for(const RedirectOutcome& outcome) {
    if (std::holds_alternative<Code>(outcome)) return response("200 OK", kSuccessPage);
    if (const auto* failed = std::get_if<Failed>(&outcome)) return response("200 OK", failure_page(failed->message));
    return response("404 Not Found", "");
}

// Only the first two listeners are polled, which leaves the third pollfd slot free for the stop
// descriptor.
std::expected<std::optional<UniqueFd>, std::string> accept_any(const Listeners& listeners, Clock::time_point deadline,
                                                               int stop_fd) {
    if (listeners.sockets.empty()) return std::unexpected(std::string("sign-in listener failed: no sign-in listeners"));
    const std::size_t count = std::min<std::size_t>(listeners.sockets.size(), 2);
    thread_local std::mt19937 random{std::random_device{}()};
    for (;;) {
        pollfd polls[3];
        for (std::size_t i = 0; i < count; ++i) polls[i] = pollfd{listeners.sockets[i].get(), POLLIN, 0};
        polls[count] = pollfd{stop_fd, POLLIN, 0};
        const int rc = ::poll(polls, count + (stop_fd >= 0 ? 1 : 0), ms_until(deadline));
        // The stop descriptor is checked first, so a cancel wins even when connections are also
        // waiting.
        if (stop_fd >= 0 && polls[count].revents != 0) return std::unexpected(std::string(kStoppedText));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return std::unexpected("sign-in listener failed: " + system_text(errno));
        }
        // A zero result before the deadline means poll woke at the one-hour cap, so the loop waits
        // again.
        if (rc == 0) {
            if (Clock::now() >= deadline) return std::optional<UniqueFd>{};
            continue;
        }
        // The stop descriptor was handled above, so a positive count means at least one listener
        // is ready and ready is never empty.
        std::vector<std::size_t> ready;
        for (std::size_t i = 0; i < count; ++i)
            if (polls[i].revents != 0) ready.push_back(i);
        // Even odds when both have a connection waiting; the other stays queued.
        const std::size_t pick = ready.size() > 1 ? ready[random() % ready.size()] : ready.front();
        // The accepted connection is non-blocking, so serve_redirect's recv and send never block
        // outside its poll waits.
        const int fd = ::accept4(listeners.sockets[pick].get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd >= 0) return std::optional<UniqueFd>(UniqueFd(fd));
        // A peer that gave up between the wake-up and the accept is no failure of ours.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED || errno == EPROTO)
            continue;
        return std::unexpected("sign-in listener failed: " + system_text(errno));
    }
}

// Reads until the blank line that ends the head, until the peer closes, or until the buffer holds
// more than kRequestHeadLimit bytes. Because the limit is checked before each read, the buffer can
// reach kRequestHeadLimit plus kReadChunk bytes. Whatever arrived, even an incomplete head, is
// judged by decide. The connection closes when it goes out of scope on return.
std::expected<Served, std::string> serve_redirect(UniqueFd connection, std::string_view expected_state,
                                                  Clock::time_point head_deadline, Clock::time_point sign_in_deadline,
                                                  int stop_fd) {
    // Read waits end at whichever deadline comes first, and the write waits below use the same
    // bound.
    const auto read_deadline = std::min(head_deadline, sign_in_deadline);
    std::string buffer;
    buffer.reserve(kReadChunk);
    char chunk[kReadChunk];
    for (;;) {
        if (buffer.find("\r\n\r\n") != std::string::npos || buffer.size() > kRequestHeadLimit) break;
        if (Clock::now() >= sign_in_deadline) return TimedOut{};
        const Wait waited = wait_ready(connection.get(), POLLIN, read_deadline, stop_fd);
        if (waited == Wait::Stopped) return std::unexpected(std::string(kStoppedText));
        // Which deadline expired decides the outcome: the sign-in's deadline gives TimedOut, and
        // the head's deadline alone gives Dropped.
        if (waited == Wait::TimedOut) {
            if (Clock::now() >= sign_in_deadline) return TimedOut{};
            return Dropped{};  // closed without an answer; the wait for the real redirect goes on
        }
        const ssize_t n = ::recv(connection.get(), chunk, sizeof chunk, 0);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return std::unexpected("sign-in listener read failed: " + system_text(errno));
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }

    RedirectOutcome outcome = decide(buffer, expected_state);
    const std::string answer = response_for(outcome);
    std::size_t sent = 0;
    while (sent < answer.size()) {
        // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE; the send fails
        // instead and the loop ends.
        const ssize_t n = ::send(connection.get(), answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) &&
            wait_ready(connection.get(), POLLOUT, read_deadline, stop_fd) == Wait::Ready)
            continue;
        break;  // a failed write does not change the outcome
    }
    return Served{std::move(outcome)};
}

// Each connection gets its own head deadline, head_timeout after its accept, while the sign-in's
// deadline still bounds it. A NotForUs outcome matches none of the returns below, so its
// connection closes and the next one is accepted, as with Dropped.
std::expected<std::string, std::string> wait_for_code(const Listeners& listeners, std::string_view expected_state,
                                                      Clock::time_point sign_in_deadline,
                                                      std::chrono::milliseconds head_timeout, const Stop& stop) {
    // signal lives for the whole loop, so its eventfd stays valid across every accept_any and
    // serve_redirect call.
    const StopSignal signal(stop);
    for (;;) {
        if (signal.fired()) return std::unexpected(std::string(kStoppedText));
        // Checked here too: connections that keep arriving must not stretch the wait.
        if (Clock::now() >= sign_in_deadline) return std::unexpected(std::string(kTimedOutText));
        auto accepted = accept_any(listeners, sign_in_deadline, signal.fd());
        if (!accepted) return std::unexpected(accepted.error());
        // An empty optional means accept_any reached the sign-in deadline.
        if (!*accepted) return std::unexpected(std::string(kTimedOutText));
        auto served = serve_redirect(std::move(**accepted), expected_state, Clock::now() + head_timeout, sign_in_deadline,
                                     signal.fd());
        if (!served) return std::unexpected(served.error());
        if (std::holds_alternative<TimedOut>(*served)) return std::unexpected(std::string(kTimedOutText));
        if (std::holds_alternative<Dropped>(*served)) continue;
        auto& outcome = std::get<RedirectOutcome>(*served);
        if (auto* code = std::get_if<Code>(&outcome)) return std::move(code->code);
        if (auto* failed = std::get_if<Failed>(&outcome)) return std::unexpected(std::move(failed->message));
    }
}

}  // namespace aad::loopback
