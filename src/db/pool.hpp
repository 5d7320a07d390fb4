/*
 * Each caller of acquire or acquire_until takes a ticket in a State shared with every Lease, then
 * either gets the most recently returned idle connection, once its age and a Tester exchange pass,
 * or reserves a slot and opens a new one through the Opener with growing pauses. A Lease holds its
 * own reference to that State, so it can still return or close its connection after the pool is
 * gone. Its destructor puts the connection back on the idle list and wakes the waiters. After
 * close, returned connections are closed and counted off instead of kept.
 */
#pragma once
// The connection pool of the PostgreSQL and MySQL adapters: at most `max_connections` server
// connections, handed out first come first served; every acquire waits at most its deadline,
// which also bounds opening a new connection (failures marked retryable are retried until then).
// A run detaches its connection for good; the pool stops counting it and the run closes it.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "db/errors.hpp"
#include "db/stop.hpp"

namespace db {

// idle_timeout and max_lifetime are checked only when acquire takes an idle connection; a
// connection past either limit is closed then, never while it sits idle.
struct PoolSettings {
    std::size_t max_connections = 5;
    Clock::duration acquire_timeout = std::chrono::seconds(10);
    Clock::duration idle_timeout = std::chrono::seconds(600);
    Clock::duration max_lifetime = std::chrono::seconds(1800);
};

inline constexpr std::size_t POOL_MAX_CONNECTIONS = 5;
inline constexpr std::size_t SQLITE_POOL_MAX_CONNECTIONS = 1;
inline constexpr auto POOL_ACQUIRE_TIMEOUT = std::chrono::seconds(10);

template <class Conn>
class ConnPool {
public:
    // Opens one connection, giving up at the deadline; a failure marked `retryable` (a server
    // that is busy or starting) is tried again until the deadline.
    using Opener = std::function<std::expected<std::unique_ptr<Conn>, DriverError>(Deadline, const Stop&)>;
    // An exchange with the server before an idle connection is handed out.
    using Tester = std::function<bool(Conn&, Deadline)>;

private:
    struct Idle {
        std::unique_ptr<Conn> conn;
        Clock::time_point opened;
        Clock::time_point idle_since;
    };
    // The mutex guards every field, and changed is notified on each change to idle, counted,
    // waiting or closed so that waiters look again.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Idle> idle;
        std::size_t counted = 0;  // idle + lent + being opened
        bool closed = false;
        std::uint64_t next_ticket = 0;
        // Tickets in arrival order; only the ticket at the front may take an idle connection or
        // open a new one.
        std::deque<std::uint64_t> waiting;
    };

public:
    class Lease {
    public:
        Lease() = default;
        Lease(Lease&& other) noexcept { *this = std::move(other); }
        // Gives back this lease's own connection before taking the other's; the moved-from state_
        // is null, so the other lease's destructor returns nothing.
        Lease& operator=(Lease&& other) noexcept {
            give_back();
            state_ = std::move(other.state_);
            conn_ = std::move(other.conn_);
            opened_ = other.opened_;
            return *this;
        }
        ~Lease() { give_back(); }
        Conn& operator*() const { return *conn_; }
        Conn* operator->() const { return conn_.get(); }
        // Takes the connection out of the pool for good; the pool no longer counts it.
        std::unique_ptr<Conn> detach() {
            // Uncounting the connection frees a slot, and the notify lets a waiter open a
            // replacement.
            if (state_) {
                std::lock_guard lock(state_->mutex);
                --state_->counted;
                state_->changed.notify_all();
            }
            state_.reset();
            return std::move(conn_);
        }
        // Drops a connection that proved broken instead of returning it.
        void discard() {
            auto conn = detach();
            conn.reset();
        }

    private:
        friend class ConnPool;
        // A closed pool's connection is held in stale and destroyed only when the function ends,
        // after the mutex is released.
        void give_back() {
            if (!state_ || !conn_) return;
            std::unique_ptr<Conn> stale;
            {
                std::lock_guard lock(state_->mutex);
                if (state_->closed) {
                    stale = std::move(conn_);
                    --state_->counted;
                } else {
                    // idle_since restarts at return, so idle_timeout counts from the last use.
                    state_->idle.push_back(Idle{std::move(conn_), opened_, Clock::now()});
                }
                state_->changed.notify_all();
            }
            state_.reset();
        }
        std::shared_ptr<State> state_;
        std::unique_ptr<Conn> conn_;
        Clock::time_point opened_{};
    };

    ConnPool(PoolSettings settings, Opener opener, Tester tester)
        : settings_(settings), opener_(std::move(opener)), tester_(std::move(tester)), state_(std::make_shared<State>()) {}
    ~ConnPool() { close(); }
    ConnPool(const ConnPool&) = delete;
    ConnPool& operator=(const ConnPool&) = delete;

    const PoolSettings& settings() const { return settings_; }

    std::expected<Lease, DriverError> acquire(const Stop& stop) {
        return acquire_until(Clock::now() + settings_.acquire_timeout, stop);
    }

    std::expected<Lease, DriverError> acquire_until(Deadline deadline, const Stop& stop) {
        OnStop wake(stop, [state = state_] {
            std::lock_guard lock(state->mutex);
            state->changed.notify_all();
        });
        std::unique_lock lock(state_->mutex);
        const auto ticket = state_->next_ticket++;
        state_->waiting.push_back(ticket);
        auto leave_queue = [&] {
            auto& q = state_->waiting;
            q.erase(std::remove(q.begin(), q.end(), ticket), q.end());
            state_->changed.notify_all();
        };
        for (;;) {
            if (state_->closed) {
                leave_queue();
                return std::unexpected(DriverError{DriverError::Kind::PoolClosed, kPoolClosedText});
            }
            if (stop_requested(stop)) {
                leave_queue();
                return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
            }
            // The caller's own ticket is in the queue, so front() never sees an empty deque here.
            const bool my_turn = state_->waiting.front() == ticket;
            if (my_turn && !state_->idle.empty()) {
                // Taking from the back hands out the newest connection and leaves older ones to
                // reach their limits.
                Idle entry = std::move(state_->idle.back());
                state_->idle.pop_back();
                leave_queue();
                lock.unlock();
                const auto now = Clock::now();
                // The test gets at most 5 seconds; with a deadline 10 seconds away, it must end 5
                // seconds from now.
                if (now - entry.idle_since <= settings_.idle_timeout && now - entry.opened <= settings_.max_lifetime &&
                    tester_(*entry.conn, std::min(deadline, now + std::chrono::seconds(5)))) {
                    Lease lease;
                    lease.state_ = state_;
                    lease.conn_ = std::move(entry.conn);
                    lease.opened_ = entry.opened;
                    return lease;
                }
                // The slot is released and the ticket goes back to the front, so this caller keeps
                // its turn and, with idle empty, may open a new connection on the next pass.
                entry.conn.reset();  // failed its test or too old: close it and try again
                lock.lock();
                --state_->counted;
                state_->waiting.push_front(ticket);
                continue;
            }
            // The slot is counted before the lock is released, so concurrent callers cannot push
            // the total past max_connections while this one connects.
            if (my_turn && state_->counted < settings_.max_connections) {
                ++state_->counted;
                leave_queue();
                lock.unlock();
                auto opened = open_with_retry(deadline, stop);
                if (!opened) {
                    lock.lock();
                    --state_->counted;
                    state_->changed.notify_all();
                    return std::unexpected(std::move(opened.error()));
                }
                Lease lease;
                lease.state_ = state_;
                lease.conn_ = std::move(*opened);
                lease.opened_ = Clock::now();
                return lease;
            }
            // A wake before the deadline, from a notify, from the OnStop callback or spuriously,
            // goes round the loop again; a timeout is believed only once the clock agrees.
            if (state_->changed.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline) {
                leave_queue();
                return std::unexpected(DriverError{DriverError::Kind::PoolTimeout, kPoolTimeoutText});
            }
        }
    }

    // Closes the idle connections; later acquires fail, lent connections close when returned.
    void close() {
        // The idle connections are swapped out and destroyed when this function returns, after the
        // lock is released; lent ones stay counted until given back.
        std::vector<Idle> idle;
        {
            std::lock_guard lock(state_->mutex);
            state_->closed = true;
            idle.swap(state_->idle);
            state_->counted -= idle.size();
            state_->changed.notify_all();
        }
    }

    std::size_t idle_count() const {
        std::lock_guard lock(state_->mutex);
        return state_->idle.size();
    }

private:
    std::expected<std::unique_ptr<Conn>, DriverError> open_with_retry(Deadline deadline, const Stop& stop) {
        const auto start = Clock::now();
        // Pauses start at 10 ms and double, capped at a fifth of the time left; with 10 seconds
        // left they run 10, 20, ... 1280 ms, then 2000 ms each.
        const auto cap = (deadline > start ? deadline - start : Clock::duration::zero()) / 5;
        Clock::duration wait = std::chrono::milliseconds(10);
        for (;;) {
            if (Clock::now() >= deadline)
                return std::unexpected(DriverError{DriverError::Kind::PoolTimeout, kPoolTimeoutText});
            auto opened = opener_(deadline, stop);
            if (opened) return opened;
            if (stop_requested(stop)) return opened;
            // A PoolTimeout from the opener means the deadline already passed during the connect.
            if (opened.error().kind == DriverError::Kind::PoolTimeout) return opened;
            if (!opened.error().retryable) return opened;
            const auto pause = std::min(wait, cap);
            // A pause that would reach the deadline is slept out and reported as a timeout rather
            // than spending one more attempt past it.
            if (Clock::now() + pause >= deadline) {
                sleep_until(deadline, stop);
                return std::unexpected(DriverError{DriverError::Kind::PoolTimeout, kPoolTimeoutText});
            }
            // When sleep_until answers false, the last opener failure is returned as it is.
            if (!sleep_until(Clock::now() + pause, stop)) return opened;
            wait *= 2;
        }
    }

    PoolSettings settings_;
    Opener opener_;
    Tester tester_;
    std::shared_ptr<State> state_;
};

}  // namespace db
