// Jobs on the pool threads: a job that throws must fail its waiter, never end the process, and
// the database commands answer such a failure with their own texts.
#include <gtest/gtest.h>

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "base/runtime.hpp"
#include "commands/dispatcher.hpp"
#include "store/os_keychain.hpp"
#include "store/store.hpp"
#include "support.hpp"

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

// A keychain whose reads throw, as a broken platform library might: the throw happens inside
// the database job, while the connection is being opened.
class ThrowingKeychain : public os_keychain::Backend {
public:
    std::expected<std::string, std::string> get(std::string_view, std::string_view) override {
        throw std::runtime_error("keyring library failed");
    }
    std::expected<void, std::string> set(std::string_view, std::string_view, std::string_view) override { return {}; }
    std::expected<void, std::string> remove(std::string_view, std::string_view) override { return {}; }
};

class JobCommands : public coretest::ConfigTest {};

TEST_F(JobCommands, AJobThatThrowsFailsItsCommandWithThePartsText) {
    models::SaveConnectionRequest request;
    request.name = "pg";
    request.kind = models::DbKind::Postgres;
    request.host = "127.0.0.1";
    request.port = 5432;
    request.database = "d";
    request.username = "u";
    request.password = "p";
    auto saved = store::upsert(request);
    ASSERT_TRUE(saved) << saved.error();
    os_keychain::set_backend_for_tests(std::make_unique<ThrowingKeychain>());
    AppState state;
    const std::string id = nlohmann::json{{"id", saved->id}}.dump();
    const std::string run = nlohmann::json{{"id", saved->id}, {"sql", "SELECT 1"}}.dump();
    const std::pair<const char*, std::string> cases[] = {
        {"open_connection", id},
        {"refresh_schema", id},
        {"execute_query", run},
        {"execute_query_raw", run},
    };
    const char* expected[] = {"connection check failed: keyring library failed",
                              "schema introspection failed: keyring library failed",
                              "query task failed: keyring library failed", "query task failed: keyring library failed"};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto reply = invoke_command(state, cases[i].first, cases[i].second);
        ASSERT_FALSE(reply) << cases[i].first;
        EXPECT_EQ(reply.error(), expected[i]);
    }
    // No run stays registered after its job failed.
    EXPECT_TRUE(state.running_queries.tokens.empty());
    EXPECT_TRUE(state.running_queries.raw_tokens.empty());
}

}  // namespace
