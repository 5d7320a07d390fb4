// Faults of the PostgreSQL and MariaDB run paths on the throwaway servers: COPY with the
// client's side, stopping and closing raw runs, notices, session time zones, exact JSON numbers,
// local files, multi-result replies.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "app/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "db/conn_manager.hpp"
#include "db/mod.hpp"
#include "db_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A result that may never come: the work runs on a detached thread, so a run that hangs fails
// its test instead of holding the test process for ever.
template <typename T>
class Pending {
public:
    // The promise is shared with the detached thread, so the thread can still set its value after
    // a test that gave up has destroyed this Pending.
    explicit Pending(std::function<T()> work) {
        auto promise = std::make_shared<std::promise<T>>();
        future_ = promise->get_future();
        std::thread([promise, work = std::move(work)] { promise->set_value(work()); }).detach();
    }
    // Waits at most limit and reports whether the value has arrived; a false answer lets a test
    // fail with a message instead of blocking in get, which waits without bound.
    bool ready_within(std::chrono::milliseconds limit) { return future_.wait_for(limit) == std::future_status::ready; }
    // std::future allows one get, so call it once, and only after ready_within has returned true.
    T get() { return future_.get(); }

private:
    std::future<T> future_;
};

// Each test gets a fresh AppState; pg and my save a connection to the shared PostgreSQL or MariaDB
// test server and return its stored info, whose id the commands and runs below take.
class EngineFaults : public dbtest::IsolatedTest {
protected:
    models::ConnectionInfo pg() { return save(dbtest::pg_request(dbtest::servers().pg_port)); }
    models::ConnectionInfo my() { return save(dbtest::my_request(dbtest::servers().my_port)); }
    // Builds the argument text a command takes, e.g. id pg-1 and sql SELECT 1 give
    // {"id":"pg-1","sql":"SELECT 1"}.
    static std::string args(const std::string& id, const std::string& sql) {
        return nlohmann::json{{"id", id}, {"sql", sql}}.dump();
    }
    // Runs the command on a detached thread; the copied shared_ptr keeps the AppState alive for a
    // run that outlasts the fixture, and the arguments are built here, not on that thread.
    Pending<Reply> command(const std::string& name, const std::string& id, const std::string& sql) {
        auto* app = state.get();
        auto keep = state;
        return Pending<Reply>([app, keep, name, a = args(id, sql)] { return invoke_command(*app, name, a); });
    }
    // Goes straight through db::execute, bypassing the command layer, and throws on failure so the
    // test stops with the text; only the result sets are returned, not the outcome's own error
    // field.
    std::vector<models::QueryResult> run(const models::ConnectionInfo& c, const std::string& sql) {
        auto outcome = db::execute(state->conns, c, sql);
        if (!outcome) throw std::runtime_error(outcome.error());
        return outcome->results;
    }
    // rows.json holds the rows joined by commas without outer brackets, so wrapping it parses e.g.
    // ["x",2],["y",3] into a two-row array.
    static nlohmann::json rows(const models::QueryResult& set) { return nlohmann::json::parse("[" + set.rows.json + "]"); }
    // Polls pg_stat_activity every 50 ms until no other backend's query text contains marker, and
    // answers false once limit passes; the admin's own backend is excluded because its query holds
    // the marker in the LIKE pattern.
    bool pg_idle(const std::string& marker, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        while (Clock::now() < until) {
            if (dbtest::pg_admin("SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%" + marker +
                                 "%' AND pid <> pg_backend_pid()") == "0\n")
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }
    std::shared_ptr<AppState> state = std::make_shared<AppState>();
};

constexpr const char* kCopyRefused = "query failed: COPY to or from the client is not supported";

TEST_F(EngineFaults, PostgresCopyWithTheClientsSideFailsInBothRunPathsAndEndsTheCopy) {
    // 50000 rows give the copy-out plenty to stream, and the count checked at the end shows the
    // copy-in added none.
    dbtest::pg_admin("DROP TABLE IF EXISTS dm_copy_faults; CREATE TABLE dm_copy_faults(n int);"
                     "INSERT INTO dm_copy_faults SELECT generate_series(1, 50000);"
                     "ALTER TABLE dm_copy_faults OWNER TO dm_user;");
    const auto c = pg();
    // Four runs on one connection, each path with each direction; the markers in the texts let
    // pg_idle find a backend still inside a copy.
    for (const char* name : {"execute_query", "execute_query_raw"}) {
        for (const char* sql : {"COPY dm_copy_faults TO STDOUT /*copy-out*/", "COPY dm_copy_faults FROM STDIN /*copy-in*/"}) {
            auto reply = command(name, c.id, sql);
            // A copy left waiting on the client would hang, so the 10 s limit turns that into a
            // failure.
            ASSERT_TRUE(reply.ready_within(10s)) << name << " never ended: " << sql;
            const auto got = reply.get();
            ASSERT_FALSE(got) << name << ": " << sql;
            EXPECT_EQ(got.error(), kCopyRefused) << name << ": " << sql;
        }
    }
    // Nothing was copied in, the server holds no copy open, and the connection goes on working.
    EXPECT_EQ(dbtest::pg_admin("SELECT count(*) FROM dm_copy_faults"), "50000\n");
    // The prefix matches both texts' markers, so a backend still running either COPY keeps this
    // false.
    EXPECT_TRUE(pg_idle("/*copy-", 5000ms));
    EXPECT_EQ(rows(run(c, "SELECT 1").at(0))[0][0], 1);
}

// For each engine, a 30 s sleep on the raw path is ended first by cancel_query and then by
// close_connection, each long before the sleep would finish and with the same text.
TEST_F(EngineFaults, StopAndCloseEndARawRun) {
    for (auto kind : {models::DbKind::Postgres, models::DbKind::MySql}) {
        const auto c = kind == models::DbKind::Postgres ? pg() : my();
        const std::string sleep = kind == models::DbKind::Postgres ? "SELECT pg_sleep(30) /*raw-stop*/"
                                                                   : "SELECT SLEEP(30) /*raw-stop*/";
        ASSERT_TRUE(run(c, "SELECT 1").size() == 1);  // open, so that Stop finds the handle
        auto stopped = command("execute_query_raw", c.id, sleep);
        // Still running after 1.5 s shows the sleep has reached the server before the stop is
        // sent.
        ASSERT_FALSE(stopped.ready_within(1500ms));
        const auto stopped_at = Clock::now();
        auto cancel = invoke_command(*state, "cancel_query", nlohmann::json{{"id", c.id}}.dump());
        ASSERT_TRUE(cancel) << cancel.error();
        ASSERT_TRUE(stopped.ready_within(3s));
        // Measured from the stop: an answer this soon rules out the sleep simply running to its
        // end.
        EXPECT_LT(Clock::now() - stopped_at, 1500ms);
        EXPECT_EQ(stopped.get().error(), "cancelled: query cancelled by user");

        // The second run on the same id shows the stop left the connection usable; closing it then
        // ends the run with the stop's text.
        auto closed = command("execute_query_raw", c.id, sleep);
        ASSERT_FALSE(closed.ready_within(1500ms));
        ASSERT_TRUE(invoke_command(*state, "close_connection", nlohmann::json{{"id", c.id}}.dump()));
        ASSERT_TRUE(closed.ready_within(3s));
        EXPECT_EQ(closed.get().error(), "cancelled: query cancelled by user");
    }
}

// Stderr is captured around this one run; neither the NOTICE nor the WARNING may be printed there,
// and the result's messages stay empty as well.
TEST_F(EngineFaults, PostgresNoticesStayOutOfStandardError) {
    const auto c = pg();
    testing::internal::CaptureStderr();
    auto outcome = db::execute(state->conns, c, "DO $$BEGIN RAISE NOTICE 'dm-notice-marker'; RAISE WARNING 'dm-warning-marker'; END$$");
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(err.find("dm-notice-marker"), std::string::npos) << err;
    EXPECT_EQ(err.find("dm-warning-marker"), std::string::npos) << err;
    EXPECT_TRUE(outcome->results.at(0).messages.empty());
}

// set_config with false keeps the zone for the session, yet cells are rendered in UTC:
// 10:00:00.123+02 becomes 08:00:00.123+00:00, fractions appear only when present, and St_Johns'
// half-hour offset changes nothing.
TEST_F(EngineFaults, PostgresTimestamptzIsUtcWhateverTheSessionZone) {
    const auto c = pg();
    const auto set = run(c,
                         "SELECT set_config('TimeZone', 'Asia/Kolkata', false) AS zone, "
                         "'2024-05-01 10:00:00.123+02'::timestamptz AS at, '2024-05-01 00:10:00+00'::timestamptz AS early")
                         .at(0);
    EXPECT_EQ(rows(set)[0].dump(), R"(["Asia/Kolkata","2024-05-01T08:00:00.123+00:00","2024-05-01T00:10:00+00:00"])");
    const auto west = run(c, "SELECT set_config('TimeZone', 'America/St_Johns', false), '2024-01-01 01:00:00+00'::timestamptz").at(0);
    EXPECT_EQ(rows(west)[0][1], "2024-01-01T01:00:00+00:00");
}

TEST_F(EngineFaults, JsonCellsKeepTheirNumbersExactly) {
    // The 30-digit integer fits no 64-bit integer and 1e400 no double, so parsing them into either
    // would change them; jsonb is stored normalised by the server, hence its reordered, spaced
    // keys.
    const auto pg_text = run(pg(),
                             "SELECT '{\"a\":123456789012345678901234567890}'::json, '[1.0, 1e400]'::json, "
                             "'{\"b\": 0.10, \"a\": 123456789012345678901234567890}'::jsonb")
                             .at(0)
                             .rows.json;
    // Each document is the server's own text, as a JSON string: digits, spacing and order kept.
    EXPECT_EQ(pg_text,
              R"(["{\"a\":123456789012345678901234567890}","[1.0, 1e400]","{\"a\": 123456789012345678901234567890, \"b\": 0.10}"])");

    dbtest::my_admin("DROP TABLE IF EXISTS dm_test.dm_json_exact; CREATE TABLE dm_test.dm_json_exact (j JSON);"
                     "INSERT INTO dm_test.dm_json_exact VALUES ('{\"a\":123456789012345678901234567890}'), "
                     "('[1.0, 1e400]');");
    // The unqualified name resolves only while the saved MariaDB connection's database is dm_test;
    // each row's JSON text comes back as one string cell.
    const auto my_text = run(my(), "SELECT j FROM dm_json_exact").at(0).rows.json;
    EXPECT_EQ(my_text, R"(["{\"a\":123456789012345678901234567890}"],["[1.0, 1e400]"])");
}

// The client must refuse to send the file: the run fails with the engine's query-failed prefix and
// the table stays empty.
TEST_F(EngineFaults, MysqlNeverHandsALocalFileToTheServer) {
    const auto secret = dir() / "secret.txt";
    std::ofstream(secret) << "dm-secret-line\n";
    dbtest::my_admin("DROP TABLE IF EXISTS dm_test.dm_infile; CREATE TABLE dm_test.dm_infile (line TEXT);");
    auto loaded = db::execute(state->conns, my(),
                              "LOAD DATA LOCAL INFILE '" + secret.string() + "' INTO TABLE dm_infile");
    ASSERT_FALSE(loaded) << "the local file was read";
    EXPECT_TRUE(loaded.error().starts_with("query failed: ")) << loaded.error();
    EXPECT_EQ(dbtest::my_admin("SELECT COUNT(*) FROM dm_test.dm_infile"), "0\n");
}

TEST_F(EngineFaults, MysqlProceduresAnswerEveryResultSetAndFailOnALaterError) {
    // DELIMITER // lets the bodies contain semicolons; it is read by the mysql command-line
    // client, not by the server.
    dbtest::my_admin(
        "DROP PROCEDURE IF EXISTS dm_test.dm_two_sets; DROP PROCEDURE IF EXISTS dm_test.dm_fails_late;\n"
        "DROP PROCEDURE IF EXISTS dm_test.dm_no_sets;\nDELIMITER //\n"
        "CREATE PROCEDURE dm_test.dm_two_sets() BEGIN SELECT 1 AS a; SELECT 'x' AS b, 2 AS c UNION ALL SELECT 'y', 3; "
        "END //\n"
        "CREATE PROCEDURE dm_test.dm_fails_late() BEGIN SELECT 1 AS a; SELECT * FROM dm_test.dm_no_such_table; END //\n"
        "CREATE PROCEDURE dm_test.dm_no_sets() BEGIN DO 1; END //\nDELIMITER ;\n");
    const auto c = my();
    const auto sets = run(c, "CALL dm_two_sets()");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[0].columns, (std::vector<std::string>{"a"}));
    EXPECT_EQ(sets[0].rows.json, "[1]");
    EXPECT_EQ(sets[1].columns, (std::vector<std::string>{"b", "c"}));
    EXPECT_EQ(sets[1].rows.json, R"(["x",2],["y",3])");
    EXPECT_EQ(sets[0].duration_ms, sets[1].duration_ms);

    // dm_fails_late's first SELECT succeeds before the missing table fails; the run must fail as a
    // whole instead of answering that first set.
    auto failed = db::execute(state->conns, c, "CALL dm_fails_late()");
    ASSERT_FALSE(failed) << "a failing statement of the procedure was reported as a success";
    EXPECT_EQ(failed.error(), "query failed: Table 'dm_test.dm_no_such_table' doesn't exist");

    const auto none = run(c, "CALL dm_no_sets()");
    // A procedure with no SELECT still answers one set, with no columns and no rows.
    ASSERT_EQ(none.size(), 1u);
    EXPECT_TRUE(none[0].columns.empty());
    EXPECT_EQ(none[0].rows.count, 0u);
    // Ordinary statements still answer one set.
    EXPECT_EQ(run(c, "SELECT 5").size(), 1u);
}

}  // namespace
