/*
 * Implements the waits that watch a run's token. OnStop registers a callback with the token for as
 * long as it lives. wait_socket polls in short slices and checks the token and the deadline
 * between them. sleep_until uses the token's own timed wait when there is a token.
 */
#include "db/stop.hpp"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace db {
namespace {
// How often a waiting socket looks at the token: short enough that Stop feels immediate.
constexpr auto kSlice = std::chrono::milliseconds(20);
}  // namespace

// With no token nothing is registered and handle_ stays 0, so the destructor removes nothing.
OnStop::OnStop(const Stop& stop, std::function<void()> callback) : stop_(stop) {
    if (stop_) handle_ = stop_->on_cancel(std::move(callback));
}

OnStop::~OnStop() {
    if (stop_ && handle_ != 0) stop_->remove_callback(handle_);
}

WaitResult wait_socket(int fd, bool for_read, bool for_write, Deadline deadline, const Stop& stop) {
    for (;;) {
        if (stop_requested(stop)) return WaitResult::Stopped;
        const auto now = Clock::now();
        if (now >= deadline) return WaitResult::TimedOut;
        // The last slice is cut to the time left, and at least 1 ms is passed so that a
        // sub-millisecond remainder does not become a non-blocking poll that spins.
        const auto slice = std::min<Clock::duration>(kSlice, deadline - now);
        const int timeout_ms =
            std::max<int>(1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(slice).count()));
        pollfd entry{fd, static_cast<short>((for_read ? POLLIN : 0) | (for_write ? POLLOUT : 0)), 0};
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready > 0) return WaitResult::Ready;  // errors and hang-ups are read by the client itself
        // EINTR just goes round the loop again, which checks the token and the deadline before the
        // next poll.
        if (ready < 0 && errno != EINTR) return WaitResult::Failed;
    }
}

bool sleep_until(Deadline deadline, const Stop& stop) {
    if (!stop) {
        std::this_thread::sleep_until(deadline);
        return true;
    }
    // The negation turns the token's answer into this function's contract of false when stopped.
    return !stop->wait_until(deadline);
}

}  // namespace db
