// Stop and close of running statements through the commands: the run ends within about a second
// with the cancellation text, the server really stops the statement, and a Stop always reaches
// the newest run on a connection.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "app/app_state.hpp"
#include "db/conn_manager.hpp"
#include "db/mod.hpp"
#include "db_support.hpp"
#include "commands/dispatcher.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

class Stop : public dbtest::IsolatedTest {
protected:
    std::future<Reply> start(const std::string& id, const std::string& sql) {
        const std::string args = nlohmann_args(id, sql);
        return std::async(std::launch::async, [this, args] { return invoke_command(state, "execute_query", args); });
    }
    static std::string nlohmann_args(const std::string& id, const std::string& sql) {
        return nlohmann::json{{"id", id}, {"sql", sql}}.dump();
    }
    Reply cancel(const std::string& id) { return invoke_command(state, "cancel_query", "{\"id\":\"" + id + "\"}"); }
    // How many statements containing `marker` the server is running for other sessions.
    static int running(models::DbKind kind, const std::string& marker) {
        const std::string count =
            kind == models::DbKind::Postgres
                ? dbtest::pg_admin("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%" + marker +
                                   "%' AND pid <> pg_backend_pid() AND state = 'active'")
                : dbtest::my_admin("SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%" + marker +
                                   "%' AND id <> CONNECTION_ID()");
        return std::stoi(count);
    }
    // Waits (at most `limit`) until the server runs no statement containing `marker`. The marker
    // is the test's own tag: other tests run their statements on the same servers meanwhile.
    bool server_idle(models::DbKind kind, const std::string& marker, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (running(kind, marker) == 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // Waits (at most `limit`) until the server runs a statement containing `marker`.
    bool server_running(models::DbKind kind, const std::string& marker, std::chrono::milliseconds limit = 20s) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (running(kind, marker) > 0) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    // The statement tag of the running test (and engine).
    static std::string tag(models::DbKind kind) {
        return dbtest::test_name(kind == models::DbKind::Postgres ? "stop_pg" : "stop_my");
    }
    static std::string sleep_sql(models::DbKind kind, const std::string& seconds = "30") {
        return (kind == models::DbKind::Postgres ? "SELECT pg_sleep(" + seconds + ") /*" : "SELECT SLEEP(" + seconds + ") /*") +
               tag(kind) + "*/";
    }
    models::ConnectionInfo connection(models::DbKind kind) {
        const auto& s = dbtest::servers();
        return save(kind == models::DbKind::Postgres ? dbtest::pg_request(s.pg_port) : dbtest::my_request(s.my_port));
    }
    AppState state;
};

TEST_F(Stop, StopEndsALongStatementWithinASecond) {
    for (auto kind : {models::DbKind::Postgres, models::DbKind::MySql}) {
        const auto c = connection(kind);
        auto run = start(c.id, sleep_sql(kind));
        ASSERT_TRUE(server_running(kind, tag(kind)));
        ASSERT_EQ(run.wait_for(0s), std::future_status::timeout);
        const auto stopped_at = Clock::now();
        auto cancelled = cancel(c.id);
        ASSERT_TRUE(cancelled) << cancelled.error();
        EXPECT_EQ(*cancelled, "null");
        ASSERT_EQ(run.wait_for(3s), std::future_status::ready);
        const auto reply = run.get();
        EXPECT_LT(Clock::now() - stopped_at, 1500ms);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "cancelled: query cancelled by user");
        EXPECT_TRUE(server_idle(kind, tag(kind), 2000ms));
        // The connection goes on working.
        auto next = invoke_command(state, "execute_query", nlohmann_args(c.id, "SELECT 1"));
        EXPECT_TRUE(next) << next.error();
    }
}

TEST_F(Stop, ClosingAConnectionStopsItsRunningStatement) {
    for (auto kind : {models::DbKind::Postgres, models::DbKind::MySql}) {
        const auto c = connection(kind);
        auto run = start(c.id, sleep_sql(kind));
        ASSERT_TRUE(server_running(kind, tag(kind)));
        ASSERT_TRUE(invoke_command(state, "close_connection", "{\"id\":\"" + c.id + "\"}"));
        ASSERT_EQ(run.wait_for(2s), std::future_status::ready);
        EXPECT_EQ(run.get().error(), "cancelled: query cancelled by user");
        EXPECT_FALSE(state.conns->is_open(c.id));
        EXPECT_TRUE(server_idle(kind, tag(kind), 3000ms));
    }
}

TEST_F(Stop, StopReachesTheNewestRunEvenAfterAnOlderOneEnds) {
    for (auto kind : {models::DbKind::Postgres, models::DbKind::MySql}) {
        const auto c = connection(kind);
        const std::string older_tag = tag(kind) + "_older";
        auto older = start(c.id, (kind == models::DbKind::Postgres ? "SELECT pg_sleep(4) /*" : "SELECT SLEEP(4) /*") +
                                     older_tag + "*/");
        ASSERT_TRUE(server_running(kind, older_tag));
        auto newer = start(c.id, sleep_sql(kind));
        // Both run on the server, the older one ends first; it must take neither the newer run's
        // token nor its target.
        ASSERT_TRUE(server_running(kind, tag(kind) + "*/"));
        ASSERT_EQ(older.wait_for(0s), std::future_status::timeout) << "the older run ended before the newer began";
        ASSERT_EQ(older.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(older.get());
        const auto stopped_at = Clock::now();
        ASSERT_TRUE(cancel(c.id));
        ASSERT_EQ(newer.wait_for(3s), std::future_status::ready);
        EXPECT_EQ(newer.get().error(), "cancelled: query cancelled by user");
        EXPECT_LT(Clock::now() - stopped_at, 1500ms);
        EXPECT_TRUE(server_idle(kind, tag(kind), 2000ms));
    }
}

TEST_F(Stop, AStopWhileRowsStreamInEndsTheRun) {
    for (auto kind : {models::DbKind::Postgres, models::DbKind::MySql}) {
        const auto c = connection(kind);
        // The series in the SELECT list streams; in FROM the server builds all of it before the
        // first row is sent and hears the cancel only then, seconds later.
        const std::string sql = (kind == models::DbKind::Postgres
                                     ? "SELECT generate_series(1, 100000000) AS g, repeat('x', 200) /*"
                                     : "SELECT seq, REPEAT('x', 200) FROM seq_1_to_100000000 /*") +
                                tag(kind) + "*/";
        auto token = std::make_shared<rt::CancelToken>();
        auto run = std::async(std::launch::async, [&] { return db::execute(state.conns, c, sql, token); });
        ASSERT_TRUE(server_running(kind, tag(kind)));
        ASSERT_EQ(run.wait_for(0s), std::future_status::timeout);
        const auto stopped_at = Clock::now();
        token->cancel();
        ASSERT_EQ(run.wait_for(3s), std::future_status::ready);
        EXPECT_FALSE(run.get());
        EXPECT_LT(Clock::now() - stopped_at, 1500ms);
        // PostgreSQL gets a cancel request. (A MariaDB thread that was streaming rows may sit in its
        // network write for a while after the client cut the socket and sent KILL QUERY.)
        if (kind == models::DbKind::Postgres) EXPECT_TRUE(server_idle(kind, tag(kind), 10000ms));
    }
}

TEST_F(Stop, CancelWithoutAnOpenHandleIsALostConnection) {
    const auto c = connection(models::DbKind::Postgres);
    EXPECT_EQ(cancel(c.id).error(), "connection lost");
    // An id that no saved connection has: nothing to stop, no failure.
    EXPECT_EQ(*cancel("not-saved"), "null");
}

TEST_F(Stop, BlankSqlAndUnknownIds) {
    EXPECT_EQ(invoke_command(state, "execute_query", nlohmann_args("nope", " \n\t")).error(), "nothing to run");
    EXPECT_EQ(invoke_command(state, "execute_query", nlohmann_args("nope", "SELECT 1")).error(),
              "unknown connection id: nope");
    EXPECT_EQ(invoke_command(state, "open_connection", "{\"id\":\"nope\"}").error(), "unknown connection id: nope");
    EXPECT_EQ(*invoke_command(state, "close_connection", "{\"id\":\"nope\"}"), "null");
}

}  // namespace
