#pragma once
// Stopping work inside the database layer. A run carries the cancellation token of its command
// (or none); every blocking wait of the layer - connecting, acquiring from a pool, waiting for a
// server's reply - watches it, so Stop and close end the work itself, not only the wait for it.
#include <chrono>
#include <functional>
#include <memory>

#include "base/runtime.hpp"

namespace db {

using Stop = std::shared_ptr<rt::CancelToken>;
using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline bool stop_requested(const Stop& stop) { return stop && stop->cancelled(); }

// Runs a callback when the token is cancelled, for as long as this object lives.
class OnStop {
public:
    OnStop(const Stop& stop, std::function<void()> callback);
    ~OnStop();
    OnStop(const OnStop&) = delete;
    OnStop& operator=(const OnStop&) = delete;

private:
    Stop stop_;
    std::size_t handle_ = 0;
};

enum class WaitResult { Ready, TimedOut, Stopped, Failed };

// Waits until the socket is readable (and/or writable), the deadline passes or the token is
// cancelled; the token is looked at every few milliseconds.
WaitResult wait_socket(int fd, bool for_read, bool for_write, Deadline deadline, const Stop& stop);

// Sleeps until the deadline or the token, whichever comes first; false when stopped.
bool sleep_until(Deadline deadline, const Stop& stop);

}  // namespace db
