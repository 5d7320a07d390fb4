#pragma once
// A database job of a connection command that a Stop or a close of the connection ends, and
// that ends by itself after a bound: its token is registered under the connection id for as
// long as it runs, and a watchdog cancels the token when the bound passes. Cancelling the token
// makes the database layer shut its sockets down, so the job itself ends, not only the wait.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.hpp"
#include "base/runtime.hpp"

namespace cmd {

// The bound of each step of an open (the check, with the TCP connect and the login inside it;
// the schema read): longer than the connect's 30 s and the login's 15 s together.
inline constexpr auto kOpenStepBound = std::chrono::seconds(60);

enum class JobEnd { Done, Stopped, TimedOut, Threw };

template <typename T>
struct JobResult {
    JobEnd end = JobEnd::Done;
    std::optional<T> value;  // set when end is Done
    std::string failure;     // what the job threw, when end is Threw
};

// The job's own text for the two ways it can end without a result.
template <typename T>
std::string job_failure_text(const JobResult<T>& result, std::chrono::seconds bound) {
    if (result.end == JobEnd::TimedOut) return "timed out after " + std::to_string(bound.count()) + " s";
    if (result.end == JobEnd::Threw) return result.failure;
    return "cancelled";
}

template <typename T>
JobResult<T> run_stoppable(AppState& state, const std::string& id, std::chrono::seconds bound,
                           std::function<T(const std::shared_ptr<rt::CancelToken>&)> job) {
    auto token = std::make_shared<rt::CancelToken>();
    auto timed_out = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard lock(state.running_queries.mutex);
        state.running_queries.opens.emplace(id, token);
    }
    const auto deadline = std::chrono::steady_clock::now() + bound;
    rt::spawn([token, timed_out, deadline] {
        if (token->wait_until(deadline)) return;
        timed_out->store(true);
        token->cancel();
    });
    std::optional<T> result;
    std::optional<std::string> thrown;
    try {
        result = rt::race<T>(token, [job = std::move(job), token] { return job(token); });
    } catch (const rt::JobFailed& failed) {
        thrown = failed.what();
    }
    {
        std::lock_guard lock(state.running_queries.mutex);
        auto [from, to] = state.running_queries.opens.equal_range(id);
        for (auto it = from; it != to; ++it)
            if (it->second == token) {
                state.running_queries.opens.erase(it);
                break;
            }
    }
    JobResult<T> out;
    if (thrown) {
        out.end = JobEnd::Threw;
        out.failure = std::move(*thrown);
        token->cancel();
        return out;
    }
    // A job that ended because its token was cancelled answers with its own view of the stop (a
    // closed socket, an "interrupted" run, or an outcome carrying that error): the stop is the answer.
    if (result && !token->cancelled()) {
        out.value = std::move(result);
    } else {
        out.end = timed_out->load() ? JobEnd::TimedOut : JobEnd::Stopped;
    }
    token->cancel();  // the job is over either way: this also lets the watchdog go
    return out;
}

}  // namespace cmd
