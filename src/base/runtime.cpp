#include "base/runtime.hpp"

#include <deque>
#include <exception>
#include <thread>
#include <vector>

namespace rt {
namespace {

// Threads that find no work for this long end, so an idle program holds few of them.
constexpr auto kIdleLifetime = std::chrono::seconds(30);

class Pool {
public:
    void submit(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (idle_ > 0) {
            work_ready_.notify_one();
            return;
        }
        ++threads_;
        std::thread([this] { worker(); }).detach();
    }

private:
    void worker() {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (jobs_.empty()) {
                ++idle_;
                const bool got_work = work_ready_.wait_for(lock, kIdleLifetime, [this] { return !jobs_.empty(); });
                --idle_;
                if (!got_work) {
                    --threads_;
                    return;
                }
            }
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // release captures before taking the lock again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable work_ready_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
    std::size_t threads_ = 0;
};

Pool& pool() {
    // Never destroyed: detached workers may still be finishing when the process exits.
    static Pool* instance = new Pool();
    return *instance;
}

}  // namespace

void spawn(std::function<void()> job) { pool().submit(std::move(job)); }

std::string describe_current_exception() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

void CancelToken::cancel() {
    std::map<std::size_t, std::function<void()>> to_run;
    // Taken before the flag is set, so remove_callback after cancellation waits for the callbacks.
    std::lock_guard running(running_);
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) return;
        cancelled_ = true;
        to_run.swap(callbacks_);
    }
    changed_.notify_all();
    for (auto& [handle, callback] : to_run) callback();
}

bool CancelToken::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

std::size_t CancelToken::on_cancel(std::function<void()> callback) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            const auto handle = next_handle_++;
            callbacks_.emplace(handle, std::move(callback));
            return handle;
        }
    }
    callback();
    return 0;
}

void CancelToken::remove_callback(std::size_t handle) {
    {
        std::lock_guard lock(mutex_);
        if (callbacks_.erase(handle) > 0 || !cancelled_) return;
    }
    // Cancelled already: the callback may be running on the cancelling thread; wait for it.
    std::lock_guard running(running_);
}

bool CancelToken::wait_until(std::chrono::steady_clock::time_point deadline) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return cancelled_; });
}

}  // namespace rt
