#pragma once
// The core's run time: command tasks and blocking database jobs both run on one growable pool of
// threads, and a run races its job against a cancellation token. Every wait in the core is a
// blocking call with a deadline; nothing here knows about the database or the shell.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace rt {

// Runs `job` on a pool thread. Idle threads are reused; a new one is started when none is idle,
// so a long blocking job never starves a short task.
void spawn(std::function<void()> job);

// A one-shot cancellation signal shared between a run and whoever may stop it.
class CancelToken {
public:
    void cancel();
    bool cancelled() const;

    // Runs `callback` once when the token is cancelled (at once when it already is).
    // Returns a handle for remove_callback; callbacks must not block for long.
    std::size_t on_cancel(std::function<void()> callback);
    // Once this returns, the callback is not running and never will, so it may refer to objects
    // that its owner destroys next. Must not be called from inside a callback of this token.
    void remove_callback(std::size_t handle);

    // Waits until cancelled or the deadline passes; true when cancelled.
    bool wait_until(std::chrono::steady_clock::time_point deadline) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::mutex running_;  // held while cancel() runs the callbacks
    bool cancelled_ = false;
    std::size_t next_handle_ = 1;
    std::map<std::size_t, std::function<void()>> callbacks_;
};

// A job that ended by throwing instead of returning; `what()` describes why. Thrown by `race`
// and `run_blocking` on the waiting thread, so an exception never ends a pool thread (and with
// it the process).
class JobFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description of the exception being handled now.
std::string describe_current_exception();

// Runs `job` on a pool thread and waits for whichever comes first: its result or the token.
// On cancellation it returns nullopt at once; the job keeps its thread until it ends by itself
// (the canceller is expected to have made the engine stop it), and its result is dropped.
// A job that throws makes the waiter throw `JobFailed`.
template <typename T>
std::optional<T> race(const std::shared_ptr<CancelToken>& token, std::function<T()> job) {
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<T> result;
        std::optional<std::string> failure;
        bool cancelled = false;
    };
    auto shared = std::make_shared<Shared>();
    const auto handle = token->on_cancel([shared] {
        std::lock_guard lock(shared->mutex);
        shared->cancelled = true;
        shared->done.notify_all();
    });
    spawn([shared, job = std::move(job)] {
        std::optional<T> value;
        std::optional<std::string> failure;
        try {
            value.emplace(job());
        } catch (...) {
            failure = describe_current_exception();
        }
        std::lock_guard lock(shared->mutex);
        if (value) shared->result.emplace(std::move(*value));
        else shared->failure = std::move(failure);
        shared->done.notify_all();
    });
    std::optional<T> out;
    std::optional<std::string> failure;
    {
        std::unique_lock lock(shared->mutex);
        shared->done.wait(lock, [&] { return shared->result || shared->failure || shared->cancelled; });
        if (shared->result) out = std::move(shared->result);
        else if (shared->failure && !shared->cancelled) failure = std::move(shared->failure);
    }
    token->remove_callback(handle);
    if (failure) throw JobFailed(*failure);
    return out;
}

// Runs `job` on a pool thread and waits for its result (a "blocking job" awaited by a task).
template <typename T>
T run_blocking(std::function<T()> job) {
    auto never = std::make_shared<CancelToken>();
    return std::move(*race<T>(never, std::move(job)));
}

}  // namespace rt
