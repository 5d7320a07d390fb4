// Lost connections through the fault proxy: a reset or a reply cut in the middle is a lost
// connection, a safe text is run once more on a new connection, an unsafe one is not, and a
// server that never answers runs into the acquire time-out.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>

#include "db/mod.hpp"
#include "db_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

struct Engine {
    models::DbKind kind;
    const char* name;
};

// The engine's name is the parameter's text in the test names (never the struct's bytes), so
// the names are the same in every build and `ctest -R` finds them.
void PrintTo(const Engine& engine, std::ostream* out) { *out << engine.name; }

class Rerun : public dbtest::IsolatedTest, public ::testing::WithParamInterface<Engine> {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        // The proxy must see the statements: no TLS between the client and PostgreSQL here.
        setenv("PGSSLMODE", "disable", 1);
        const auto& s = dbtest::servers();
        const int target = GetParam().kind == models::DbKind::Postgres ? s.pg_port : s.my_port;
        proxy = std::make_unique<dbtest::FaultProxy>(target);
        auto req = GetParam().kind == models::DbKind::Postgres ? dbtest::pg_request(proxy->port())
                                                                : dbtest::my_request(proxy->port());
        connection = save(req);
        // A table of this test's own: the cases run as processes of their own at the same time.
        table = dbtest::test_name("rerun");
        if (GetParam().kind == models::DbKind::Postgres)
            dbtest::pg_admin("DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table + "(a int); ALTER TABLE " +
                             table + " OWNER TO dm_user;");
        else
            dbtest::my_admin("DROP TABLE IF EXISTS dm_test." + table + "; CREATE TABLE dm_test." + table + "(a INT);");
        ASSERT_TRUE(db::execute(manager, connection, "SELECT 1"));  // opened through the proxy
    }
    void TearDown() override {
        unsetenv("PGSSLMODE");
        if (GetParam().kind == models::DbKind::Postgres) dbtest::pg_admin("DROP TABLE IF EXISTS " + table);
        else dbtest::my_admin("DROP TABLE IF EXISTS dm_test." + table);
        IsolatedTest::TearDown();
    }
    std::string series(int n) const {
        return GetParam().kind == models::DbKind::Postgres
                   ? "SELECT g, repeat('x', 50) FROM generate_series(1, " + std::to_string(n) + ") AS g"
                   : "SELECT seq, REPEAT('x', 50) FROM seq_1_to_" + std::to_string(n);
    }
    std::unique_ptr<dbtest::FaultProxy> proxy;
    std::string table;
    models::ConnectionInfo connection;
    std::shared_ptr<db::ConnManager> manager = std::make_shared<db::ConnManager>();
};

TEST_P(Rerun, AResetSafeTextRunsAgainUnnoticed) {
    proxy->command("reset cut-here");
    auto outcome = db::execute(manager, connection, "SELECT 42 AS answer /*cut-here*/");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->results[0].rows.json, "[42]");
    EXPECT_TRUE(manager->is_open(connection.id));
}

TEST_P(Rerun, AResetChangeIsNotRunAgain) {
    proxy->command("reset cut-here");
    auto outcome = db::execute(manager, connection, "INSERT INTO " + table + " VALUES (1) /*cut-here*/");
    ASSERT_FALSE(outcome);
    const std::string prefix =
        "The connection went stale and was re-established. Nothing was re-run to avoid applying a change twice "
        "\u2014 please run the statement again. (was: query failed: ";
    EXPECT_TRUE(outcome.error().starts_with(prefix)) << outcome.error();
    EXPECT_TRUE(outcome.error().ends_with(")"));
    EXPECT_FALSE(manager->is_open(connection.id));
    // Nothing reached the server, and nothing was sent twice.
    auto count = db::execute(manager, connection, "SELECT count(*) FROM " + table);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count->results[0].rows.json, "[0]");
}

TEST_P(Rerun, AReplyCutInTheMiddleIsALostConnection) {
    proxy->command("cut cut-reply 20000");
    auto outcome = db::execute(manager, connection, series(5000) + " /*cut-reply*/");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->results[0].rows.count, 5000u);
}

TEST_P(Rerun, ARerunThatLosesTheConnectionAgainAnswersItsFailure) {
    proxy->command("reset twice 2");
    auto outcome = db::execute(manager, connection, "SELECT 1 /*twice*/");
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().starts_with("query failed: ")) << outcome.error();
    EXPECT_TRUE(manager->is_open(connection.id));  // the re-run's handle stays
    EXPECT_TRUE(db::execute(manager, connection, "SELECT 1"));
}

TEST_P(Rerun, AServerThatNeverAnswersTimesOut) {
    manager->close(connection.id);
    proxy->command("blackhole");
    const auto start = Clock::now();
    auto outcome = db::execute(manager, connection, "SELECT 1");
    const auto took = Clock::now() - start;
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), std::string(GetParam().name) +
                                   " connect failed: pool timed out while waiting for an open connection");
    EXPECT_GT(took, std::chrono::seconds(9));
    EXPECT_LT(took, std::chrono::seconds(13));
}

INSTANTIATE_TEST_SUITE_P(Engines, Rerun,
                         ::testing::Values(Engine{models::DbKind::Postgres, "PostgreSQL"},
                                           Engine{models::DbKind::MySql, "MySQL"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
