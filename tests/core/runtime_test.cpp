// Jobs on the pool threads: a job that throws must fail its waiter, never end the process.
#include <gtest/gtest.h>

#include <stdexcept>

#include "base/runtime.hpp"

namespace {

TEST(Jobs, AThrowingJobFailsItsWaiterWithTheExceptionsText) {
    auto token = std::make_shared<rt::CancelToken>();
    try {
        rt::race<int>(token, []() -> int { throw std::runtime_error("cell buffer exhausted"); });
        FAIL() << "no failure";
    } catch (const rt::JobFailed& failed) {
        EXPECT_STREQ(failed.what(), "cell buffer exhausted");
    }
    try {
        rt::run_blocking<int>([]() -> int { throw 42; });
        FAIL() << "no failure";
    } catch (const rt::JobFailed& failed) {
        EXPECT_STREQ(failed.what(), "unknown exception");
    }
    // The pool goes on running jobs.
    EXPECT_EQ(rt::run_blocking<int>([] { return 7; }), 7);
}

TEST(Jobs, AJobThatThrowsAfterItsRunWasCancelledIsDropped) {
    auto token = std::make_shared<rt::CancelToken>();
    auto release = std::make_shared<rt::CancelToken>();
    token->cancel();
    EXPECT_EQ(rt::race<int>(token, [release]() -> int {
                  release->wait_until(std::chrono::steady_clock::now() + std::chrono::seconds(5));
                  throw std::runtime_error("late");
              }),
              std::nullopt);
    release->cancel();
    EXPECT_EQ(rt::run_blocking<int>([] { return 1; }), 1);
}

}  // namespace
