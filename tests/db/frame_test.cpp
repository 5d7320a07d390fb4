// The run frame, the re-run policy and the connection manager, driven through a scripted SQL
// Server session (the wire client is not needed for the frame) and real SQLite files.
#include <gtest/gtest.h>

#include <deque>
#include <thread>

#include "db/mod.hpp"
#include "db/sqlserver.hpp"
#include "db_support.hpp"
#include "store/os_keychain.hpp"

namespace {

using db::DbError;
using db::DbErrorClass;

// A SQL Server session that answers each request from a script and records what it was sent.
class ScriptedClient : public db::sqlserver::Client {
public:
    // A default Answer succeeds at once with one set, which is also what next gives once the
    // script runs out.
    struct Answer {
        std::optional<DbError> error;
        int sets = 1;
        std::chrono::milliseconds takes{0};  // how long the server takes to answer
    };
    // Consumed front first, one per request, by query and simple_query alike.
    std::deque<Answer> answers;
    // SQL batch requests, and sp_executesql calls (which no run path may use).
    std::vector<std::string> sent;
    std::vector<std::string> sent_rpc;

    std::expected<models::ExecOutcome, DbError> query(std::string_view sql, const db::Stop&) override {
        sent_rpc.emplace_back(sql);
        return next();
    }
    std::expected<models::ExecOutcome, DbError> simple_query(std::string_view sql, const db::Stop&) override {
        sent.emplace_back(sql);
        return next();
    }
    // Always succeeds at once, so a liveness check of the scripted session never fails.
    std::expected<void, DbError> probe(db::Deadline, const db::Stop&) override { return {}; }

private:
    // Takes the next scripted answer, sleeps for its takes so the run lasts that long, then
    // returns its error or a.sets results, each with one column c and no rows: sets 3 gives three
    // results.
    std::expected<models::ExecOutcome, DbError> next() {
        Answer a = answers.empty() ? Answer{} : answers.front();
        if (!answers.empty()) answers.pop_front();
        if (a.takes.count() > 0) std::this_thread::sleep_for(a.takes);
        if (a.error) return std::unexpected(*a.error);
        std::vector<models::QueryResult> sets(static_cast<std::size_t>(a.sets));
        for (auto& s : sets) s.columns = {"c"};
        models::ExecOutcome outcome;
        outcome.results = std::move(sets);
        return outcome;
    }
};

// Each test stores a fresh ScriptedClient under id mssql-1 in its own manager, so runs find that
// session open and use the script instead of opening a connection.
class Frame : public dbtest::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        info.id = "mssql-1";
        info.kind = models::DbKind::SqlServer;
        info.host = "127.0.0.1";
        info.port = 1;
        client = std::make_shared<ScriptedClient>();
        // The manager holds it as the base class; the fixture keeps the derived pointer to set
        // answers and read what was sent.
        manager->store(info.id, std::shared_ptr<db::sqlserver::Client>(client));
    }
    std::shared_ptr<db::ConnManager> manager = std::make_shared<db::ConnManager>();
    models::ConnectionInfo info;
    std::shared_ptr<ScriptedClient> client;
};

// GO 3 sends one batch three times; a failing batch or repetition ends the run and keeps the
// earlier sets, and it is reported in the outcome's error while the run itself succeeds.
TEST_F(Frame, GoBatchesRunWithRepetitionsAndNumberedFailures) {
    auto outcome = db::execute(manager, info, "SELECT 1\nGO 3");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->results.size(), 3u);
    EXPECT_EQ(client->sent.size(), 3u);

    client->sent.clear();
    // A succeeds with the default answer and B fails, so C is never sent and one set remains.
    client->answers = {{}, {DbError{"query failed: boom", DbErrorClass::Other}}};
    outcome = db::execute(manager, info, "A\nGO\nB\nGO\nC");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, "Batch 2 of 3 failed: query failed: boom");
    EXPECT_EQ(outcome->results.size(), 1u);
    EXPECT_EQ(client->sent, (std::vector<std::string>{"A", "B"}));
    EXPECT_TRUE(client->sent_rpc.empty());

    // The second of three repetitions fails, so the text names batch 1 and repetition 2, and only
    // the first repetition's set is kept.
    client->answers = {{}, {DbError{"query failed: again", DbErrorClass::Other}}};
    outcome = db::execute(manager, info, "SELECT 1\nGO 3");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, "Batch 1 (repetition 2 of 3) failed: query failed: again");
    EXPECT_EQ(outcome->results.size(), 1u);

    // A single batch's failure is answered bare, without a batch number, and with no sets.
    client->answers = {{DbError{"query failed: alone", DbErrorClass::Other}}};
    outcome = db::execute(manager, info, "SELECT 1");
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->error, "query failed: alone");
    EXPECT_TRUE(outcome->results.empty());
}

// GO lines and blank lines leave no batch, so nothing is sent, yet the run answers one empty set.
TEST_F(Frame, OnlyGoLinesSendNothingAndAnswerOneEmptySet) {
    auto outcome = db::execute(manager, info, "GO\n  \nGO 2\n");
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->results.size(), 1u);
    EXPECT_TRUE(outcome->results[0].columns.empty());
    EXPECT_TRUE(client->sent.empty());
}

TEST_F(Frame, RawRunSendsTheTextWholeAndDropsPartialResults) {
    // The raw path sends the whole text once, GO line included; outcome_results turns an outcome
    // carrying an error into that error even when it also holds a set.
    auto sets = db::execute_raw(manager, info, "SELECT 1\nGO\nSELECT 2");
    ASSERT_TRUE(sets);
    EXPECT_EQ(client->sent, (std::vector<std::string>{"SELECT 1\nGO\nSELECT 2"}));
    EXPECT_TRUE(client->sent_rpc.empty());
    EXPECT_EQ(db::outcome_results(models::ExecOutcome{{models::QueryResult{}}, std::string("late"), {}}).error(), "late");
}

TEST_F(Frame, EverySetCarriesTheSameDuration) {
    // The run takes at least 40 ms: every set carries the whole run's time, not 0 or its own.
    client->answers = {{std::nullopt, 3, std::chrono::milliseconds(40)}};
    auto outcome = db::execute(manager, info, "SELECT 1");
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->results.size(), 3u);
    for (const auto& set : outcome->results) {
        EXPECT_GE(set.duration_ms, 40u);
        EXPECT_EQ(set.duration_ms, outcome->results[0].duration_ms);
    }
}

// The run succeeds even when USE fails, since the failure goes into the outcome's error, but only
// a run without error records the target; close keeps it and only clear_session_db drops it.
TEST_F(Frame, UseTargetIsRecordedOnlyForRunsWithoutError) {
    ASSERT_TRUE(db::execute(manager, info, "USE sales"));
    EXPECT_EQ(manager->session_db(info.id), "sales");
    client->answers = {{DbError{"query failed: no", DbErrorClass::Other}}};
    ASSERT_TRUE(db::execute(manager, info, "USE other"));
    EXPECT_EQ(manager->session_db(info.id), "sales");
    manager->close(info.id);
    EXPECT_EQ(manager->session_db(info.id), "sales");  // survives a close
    manager->clear_session_db(info.id);
    EXPECT_EQ(manager->session_db(info.id), std::nullopt);
}

// A lost connection closes the session; text that may change data is sent only once, and the error
// explains why, quoting the server's text after was:.
TEST_F(Frame, LostConnectionWithUnsafeTextIsNotRerun) {
    client->answers = {{DbError{"query failed: reset", DbErrorClass::ConnectionLost}}};
    auto outcome = db::execute(manager, info, "UPDATE t SET a = 1");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "The connection went stale and was re-established. Nothing was re-run to avoid applying "
                               "a change twice \u2014 please run the statement again. (was: query failed: reset)");
    EXPECT_FALSE(manager->is_open(info.id));
    EXPECT_EQ(client->sent.size(), 1u);
}

// A read-only text is re-run, but the re-run reopens rather than reusing the scripted client, and
// the open's failure is what the run answers.
TEST_F(Frame, LostConnectionWithSafeTextIsRerunOnAFreshOpen) {
    client->answers = {{DbError{"query failed: reset", DbErrorClass::ConnectionLost}}};
    auto outcome = db::execute(manager, info, "SELECT 1");
    // The re-run opens anew: no password is stored for this id, so the open's own text is answered.
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "no saved password for this connection \u2014 edit it and re-enter the password");
    EXPECT_FALSE(manager->is_open(info.id));
}

// Checking out an id that was never opened answers connection lost, and closing it is harmless.
TEST_F(Frame, CheckoutOfAClosedIdIsNotALostConnection) {
    db::ConnManager m;
    EXPECT_EQ(db::checkout(m, "nope").error(), "connection lost");
    m.close("nope");  // closing what is not open does nothing
    EXPECT_FALSE(m.is_open("nope"));
}

// take removes the target, so a second take finds none; finish answers Stopped when a take already
// removed its value, Other when a newer set replaced it, leaving the newer one, and Ours when it
// is still in place, removing it.
TEST(ConnManager, CancelTargetsAreTakenOnceAndEndedOnlyByTheirOwnRun) {
    db::ConnManager m;
    m.set_cancel_target("a", 10);
    EXPECT_EQ(m.take_cancel_target("a"), 10);
    EXPECT_EQ(m.take_cancel_target("a"), std::nullopt);
    // The run whose target a Stop took learns so when its statement ends.
    EXPECT_EQ(m.finish_cancel_target("a", 10), db::ConnManager::TargetEnd::Stopped);
    // An older run ending after a newer one started leaves the newer run's target in place.
    m.set_cancel_target("a", 1);
    m.set_cancel_target("a", 2);
    EXPECT_EQ(m.finish_cancel_target("a", 1), db::ConnManager::TargetEnd::Other);
    EXPECT_EQ(m.take_cancel_target("a"), 2);
    m.set_cancel_target("b", 3);
    EXPECT_EQ(m.finish_cancel_target("b", 3), db::ConnManager::TargetEnd::Ours);
    EXPECT_EQ(m.take_cancel_target("b"), std::nullopt);
}

// idle_for is empty until touch_last_used stamps the id, and close removes the stamp.
TEST(ConnManager, IdleTimeIsKeptOnlyOnceStamped) {
    db::ConnManager m;
    EXPECT_FALSE(m.idle_for("x"));
    m.touch_last_used("x");
    ASSERT_TRUE(m.idle_for("x"));
    EXPECT_LT(*m.idle_for("x"), std::chrono::seconds(1));
    m.close("x");
    EXPECT_FALSE(m.idle_for("x"));
}

// The path is padded with two spaces before and a tab after, so opens must trim it; the AAD auth
// method is set to show SQLite opens without using it.
class SqliteFrame : public dbtest::IsolatedTest {
protected:
    models::ConnectionInfo sqlite_info(const std::filesystem::path& file) {
        models::ConnectionInfo i;
        i.id = "lite";
        i.kind = models::DbKind::Sqlite;
        i.file_path = "  " + file.string() + "\t";
        i.auth_method = models::AuthMethod::AadInteractive;  // never used for SQLite
        return i;
    }
    std::shared_ptr<db::ConnManager> manager = std::make_shared<db::ConnManager>();
};

TEST_F(SqliteFrame, OpensWithoutCredentialsAndStampsNoIdleTime) {
    const auto file = dir() / "a.db";
    dbtest::make_sqlite(file, "CREATE TABLE t(x)");
    const auto i = sqlite_info(file);
    // SQLite opens with no password lookup and gets no idle stamp.
    ASSERT_TRUE(db::ensure_open(*manager, i));
    EXPECT_TRUE(manager->is_open(i.id));
    EXPECT_FALSE(manager->idle_for(i.id));
}

TEST_F(SqliteFrame, FailedOpenLeavesTheManagerUnchangedAndCreatesNoFile) {
    const auto missing = dir() / "missing.db";
    auto i = sqlite_info(missing);
    // A missing file fails to open instead of being created, and the manager keeps nothing; a
    // blank path and no path at all both answer the same required-path text.
    auto opened = db::execute(manager, i, "SELECT 1");
    ASSERT_FALSE(opened);
    EXPECT_TRUE(opened.error().starts_with("SQLite connect failed: ")) << opened.error();
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(manager->is_open(i.id));
    i.file_path = "   ";
    EXPECT_EQ(db::execute(manager, i, "SELECT 1").error(), "SQLite database file path is required");
    i.file_path.reset();
    EXPECT_EQ(db::execute(manager, i, "SELECT 1").error(), "SQLite database file path is required");
}

// A stop after 300 ms ends a recursive query that never finishes on its own; the 3 s bound shows
// it ended early, and the connection then takes the next run.
TEST_F(SqliteFrame, AStoppedRunEndsItsStatement) {
    const auto file = dir() / "a.db";
    dbtest::make_sqlite(file, "CREATE TABLE t(x)");
    const auto i = sqlite_info(file);
    auto stop = std::make_shared<rt::CancelToken>();
    std::thread canceller([stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop->cancel();
    });
    const auto start = std::chrono::steady_clock::now();
    auto outcome = db::execute(manager, i,
                               "WITH RECURSIVE n(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM n) SELECT count(*) FROM n",
                               stop);
    // Joined before the checks so the cancel has surely happened.
    canceller.join();
    EXPECT_FALSE(outcome);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    // The connection is free again for the next run.
    EXPECT_TRUE(db::execute(manager, i, "SELECT 1"));
}

}  // namespace
