// Opening connections through the commands: a run after an open connection was edited uses the
// new settings, and a Stop while the run still waits for the pool to open a connection ends the
// run at once.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>
#include <thread>

#include "app/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "db/conn_manager.hpp"
#include "db_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using nlohmann::json;

class Open : public dbtest::IsolatedTest {
protected:
    Reply run(const std::string& id, const std::string& sql) {
        return invoke_command(state, "execute_query", json{{"id", id}, {"sql", sql}}.dump());
    }
    // The first cell of the first set of a run's reply.
    static json first_cell(const Reply& reply) {
        return json::parse(*reply)["results"][0]["rows"][0][0];
    }
    Reply save_command(const json& req) { return invoke_command(state, "save_connection", json{{"req", req}}.dump()); }
    static json request(const char* kind, int port, const std::string& database) {
        return {{"name", "edited"}, {"kind", kind},      {"host", "127.0.0.1"}, {"port", port},
                {"database", database}, {"username", "dm_user"}, {"password", "dm_pass"}};
    }
    AppState state;
};

TEST_F(Open, ARunAfterAnEditUsesTheNewSettings) {
    const auto& s = dbtest::servers();
    // A database of this test's own on PostgreSQL; MariaDB has dm_test and dm_other.
    const std::string pg_db = dbtest::test_name("open");
    dbtest::pg_admin("DROP DATABASE IF EXISTS " + pg_db, "postgres");
    dbtest::pg_admin("CREATE DATABASE " + pg_db + " OWNER dm_user", "postgres");
    struct Case {
        const char* kind;
        int port;
        std::string before, after, sql;
    };
    for (const auto& c : {Case{"postgres", s.pg_port, "dm_test", pg_db, "SELECT current_database()"},
                          Case{"mysql", s.my_port, "dm_test", "dm_other", "SELECT DATABASE()"}}) {
        SCOPED_TRACE(c.kind);
        auto saved = save_command(request(c.kind, c.port, c.before));
        ASSERT_TRUE(saved) << saved.error();
        const std::string id = json::parse(*saved)["id"];
        auto first = run(id, c.sql);
        ASSERT_TRUE(first) << first.error();
        EXPECT_EQ(first_cell(first), c.before);
        ASSERT_TRUE(state.conns->is_open(id));

        // Edited while open (the password kept from the keychain): the next run connects afresh.
        auto edit = request(c.kind, c.port, c.after);
        edit["id"] = id;
        edit["password"] = "";
        auto edited = save_command(edit);
        ASSERT_TRUE(edited) << edited.error();
        auto second = run(id, c.sql);
        ASSERT_TRUE(second) << second.error();
        EXPECT_EQ(first_cell(second), c.after);

        // A wrong password saved over an open connection is used too: the run fails with it.
        edit["password"] = "wrong";
        ASSERT_TRUE(save_command(edit));
        auto third = run(id, c.sql);
        ASSERT_FALSE(third);
        EXPECT_NE(third.error().find(c.kind == std::string("postgres") ? "password authentication failed" : "Access denied"),
                  std::string::npos)
            << third.error();
        ASSERT_TRUE(invoke_command(state, "close_connection", json{{"id", id}}.dump()));
    }
    dbtest::pg_admin("DROP DATABASE IF EXISTS " + pg_db + " WITH (FORCE)", "postgres");
}

TEST_F(Open, AStopDuringThePoolWaitEndsTheRunAtOnce) {
    const auto& s = dbtest::servers();
    for (const auto& [kind, port] : {std::pair{"postgres", s.pg_port}, std::pair{"mysql", s.my_port}}) {
        SCOPED_TRACE(kind);
        // A server that accepts and never answers: the open waits for the pool's time-out.
        dbtest::FaultProxy proxy(port);
        proxy.command("blackhole");
        auto saved = save_command(request(kind, proxy.port(), "dm_test"));
        ASSERT_TRUE(saved) << saved.error();
        const std::string id = json::parse(*saved)["id"];
        auto pending = std::async(std::launch::async, [this, id] { return run(id, "SELECT 1"); });
        // The open is under way once the proxy has its connection.
        const auto until = Clock::now() + 20s;
        while (proxy.accepted() == 0 && Clock::now() < until) std::this_thread::sleep_for(20ms);
        ASSERT_GT(proxy.accepted(), 0) << "the run never tried to connect";
        ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);

        const auto stopped_at = Clock::now();
        auto stopped = invoke_command(state, "cancel_query", json{{"id", id}}.dump());
        ASSERT_TRUE(stopped) << stopped.error();
        EXPECT_EQ(*stopped, "null");
        ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "the Stop did not end the run";
        EXPECT_LT(Clock::now() - stopped_at, 1500ms);
        EXPECT_EQ(pending.get().error(), "cancelled: query cancelled by user");
    }
}

}  // namespace
