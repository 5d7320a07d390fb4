// The SQLite adapter on real database files: cells by declared type and storage class, column
// names of empty results, the catalog, foreign keys and the one-connection pool.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <thread>

#include "db/mod.hpp"
#include "db/sqlite.hpp"
#include "db_support.hpp"

namespace {

// Each test gets a fresh database file in its isolated directory: a seven-column table with one
// row matching the declared types, one whose storage classes differ and one all NULL, a
// parent/child foreign key pair, a view over cells, and two tables whose names contain sqlite in
// different case.
class Sqlite : public dbtest::IsolatedTest {
protected:
    void SetUp() override {
        IsolatedTest::SetUp();
        file = dir() / "t.db";
        dbtest::make_sqlite(file,
                            "CREATE TABLE cells(i INTEGER, r REAL, t TEXT, b BLOB, flag BOOLEAN, d DECIMAL(10,2), "
                            "day DATE);"
                            "INSERT INTO cells VALUES (1, 2.5, 'x', x'01ff', 1, 1.5, '2024-05-01');"
                            "INSERT INTO cells VALUES ('abc', 'n/a', 7, 'hi', 'yes', 'many', 20240501);"
                            "INSERT INTO cells VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
                            "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
                            "CREATE TABLE child(p INTEGER REFERENCES parent(id));"
                            "CREATE VIEW v AS SELECT i FROM cells;"
                            "CREATE TABLE SQLiteData(x); CREATE TABLE my_sqlite_log(y);");
        info.id = "lite";
        info.kind = models::DbKind::Sqlite;
        info.file_path = file.string();
    }
    // Runs sql on the shared manager and turns a failure into a runtime_error carrying its text.
    // It wraps the first result's rows.json in brackets before parsing, so the result holds one
    // inner array per row.
    nlohmann::json rows(const std::string& sql) {
        auto outcome = db::execute(manager, info, sql);
        if (!outcome) throw std::runtime_error(outcome.error());
        return nlohmann::json::parse("[" + outcome->results.at(0).rows.json + "]");
    }
    std::filesystem::path file;
    models::ConnectionInfo info;
    // Shared by every run in a test, so a connection opened by one execute is reused by the next,
    // which ConnectionStateCarriesFromRunToRun relies on.
    std::shared_ptr<db::ConnManager> manager = std::make_shared<db::ConnManager>();
};

TEST_F(Sqlite, CellsFollowTheDeclaredTypeAndNeverHideAValue) {
    const auto r = rows("SELECT * FROM cells");
    // The BLOB x'01ff' reads as uppercase hex with a 0x prefix, and the BOOLEAN and DECIMAL
    // columns read as numbers.
    EXPECT_EQ(r[0].dump(), R"([1,2.5,"x","0x01FF",1,1.5,"2024-05-01"])");
    // Values whose storage class differs from the declared type keep their own text form.
    EXPECT_EQ(r[1].dump(), R"(["abc","n/a","7","0x6869","yes","many",20240501])");
    EXPECT_EQ(r[2].dump(), "[null,null,null,null,null,null,null]");
}

TEST_F(Sqlite, ExpressionsWithoutDeclaredTypes) {
    // Overflowing literals become infinities, which JSON has no number for, so they come as the
    // strings Inf and -Inf.
    EXPECT_EQ(rows("SELECT 1, 2.5, 'x', x'01', NULL, 1e999, -1e999")[0].dump(),
              R"([1,2.5,"x","0x01",null,"Inf","-Inf"])");
    // The largest 64-bit integer comes through exactly, not rounded through a double.
    EXPECT_EQ(rows("SELECT 9223372036854775807")[0].dump(), "[9223372036854775807]");
}

// A REAL reads as the sqlite3 shell prints it, unless the shell's 15 digits would not give the
// stored value back: then the fewest digits that do, in the same layout.
TEST_F(Sqlite, RealsReadAsTheShellPrintsThemWithoutLosingDigits) {
    // For example, 1e14 keeps the plain form while 1e15 switches to 1.0e+15. 0.30000000000000004
    // needs 17 digits because 15 would give back 0.3, 5e-324 keeps the shell's 15 digits since
    // they round back to the same value, and -0.0 reads as 0.0.
    auto outcome = db::execute(manager, info,
                               "SELECT 0.1, 1e100, 100.0, 1e-5, 0.0001, 1e15, 123456789012345.0, 1e14, 0.00012345, -2.5, "
                               "0.30000000000000004, 1.0/3, 5e-324, 1.7976931348623157e308, -0.0");
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_EQ(outcome->results.at(0).rows.json,
              "[0.1,1.0e+100,100.0,1.0e-05,0.0001,1.0e+15,123456789012345.0,100000000000000.0,0.00012345,-2.5,"
              "0.30000000000000004,0.3333333333333333,4.94065645841247e-324,1.7976931348623157e+308,0.0]");
}

TEST_F(Sqlite, AnEmptyResultKeepsItsColumnNamesAndAStatementHasNone) {
    // WHERE 0 yields no rows, yet the columns keep the alias first, and a SELECT reports no
    // affected-row count.
    auto outcome = db::execute(manager, info, "SELECT i AS first, t FROM cells WHERE 0");
    ASSERT_TRUE(outcome);
    ASSERT_EQ(outcome->results.size(), 1u);
    EXPECT_EQ(outcome->results[0].columns, (std::vector<std::string>{"first", "t"}));
    EXPECT_EQ(outcome->results[0].rows.count, 0u);
    EXPECT_EQ(outcome->results[0].rows_affected, std::nullopt);
    // A statement without a result set still gives one result, with an empty column list.
    outcome = db::execute(manager, info, "CREATE TABLE z(a)");
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->results[0].columns.empty());
}

TEST_F(Sqlite, ForeignKeysAreEnforced) {
    // No parent row has id 42, so the insert fails, showing that foreign-key checks are on for
    // connections the adapter opens.
    auto outcome = db::execute(manager, info, "INSERT INTO child VALUES (42)");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "query failed: FOREIGN KEY constraint failed");
}

TEST_F(Sqlite, ServerErrorsAreNotRerun) {
    auto outcome = db::execute(manager, info, "SELECT * FROM nowhere");
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "query failed: no such table: nowhere");
    EXPECT_TRUE(manager->is_open(info.id));
}

TEST_F(Sqlite, CatalogListsTablesAndViewsButNotSqliteOnes) {
    auto tables = db::schema(manager, info);
    ASSERT_TRUE(tables) << tables.error();
    std::vector<std::string> names;
    for (const auto& t : *tables) {
        EXPECT_EQ(t.schema, "");
        names.push_back(t.name);
    }
    // Names come sorted and include the view v; SQLiteData is left out while my_sqlite_log stays.
    EXPECT_EQ(names, (std::vector<std::string>{"cells", "child", "my_sqlite_log", "parent", "v"}));
    // The first entry is cells, with columns in table order; d keeps its declared type text whole,
    // with precision and scale.
    ASSERT_EQ((*tables)[0].columns.size(), 7u);
    EXPECT_EQ((*tables)[0].columns[5].name, "d");
    EXPECT_EQ((*tables)[0].columns[5].data_type, "DECIMAL(10,2)");
    EXPECT_TRUE((*tables)[0].columns[5].nullable);
}

TEST_F(Sqlite, ABusyPoolTimesOutAsAPlainFailure) {
    // The pool is made directly, outside the manager; while held keeps its one connection, a
    // second acquire with a 200 ms deadline must fail.
    auto pool = db::sqlite::connect(info);
    ASSERT_TRUE(pool);
    auto held = (*pool)->acquire_until(db::Clock::now() + std::chrono::seconds(1), {});
    ASSERT_TRUE(held);
    auto waited = (*pool)->acquire_until(db::Clock::now() + std::chrono::milliseconds(200), {});
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().text, "pool timed out while waiting for an open connection");
    // A busy in-process database is not a lost connection: nothing would be re-run.
    EXPECT_EQ(db::classify_driver_error(waited.error()), db::DbErrorClass::Other);
}

TEST_F(Sqlite, ConnectionStateCarriesFromRunToRun) {
    // A TEMP table lives only on the connection that created it, so reading it back shows the runs
    // share one connection.
    ASSERT_TRUE(db::execute(manager, info, "CREATE TEMP TABLE scratch(a)"));
    ASSERT_TRUE(db::execute(manager, info, "INSERT INTO scratch VALUES (5)"));
    EXPECT_EQ(rows("SELECT a FROM scratch")[0].dump(), "[5]");
}

TEST_F(Sqlite, TestingAConnectionOpensAndClosesTheFile) {
    models::SaveConnectionRequest r;
    r.name = " lite ";
    r.kind = models::DbKind::Sqlite;
    r.file_path = file.string();
    // Spaces around the name do not make it blank. When both name and path are blank, the name is
    // the error reported. A Postgres request without a host fails on the host.
    EXPECT_TRUE(db::test_ephemeral(r));
    r.file_path = "  ";
    EXPECT_EQ(db::test_ephemeral(r).error(), "database file path is required");
    r.name = " ";
    EXPECT_EQ(db::test_ephemeral(r).error(), "connection name is required");
    r.name = "pg";
    r.kind = models::DbKind::Postgres;
    EXPECT_EQ(db::test_ephemeral(r).error(), "host is required");
    r.kind = models::DbKind::Sqlite;
    r.file_path = (dir() / "nope.db").string();
    // A missing file fails with the SQLite connect prefix, and the attempt leaves no file behind.
    EXPECT_TRUE(db::test_ephemeral(r).error().starts_with("SQLite connect failed: "));
    EXPECT_FALSE(std::filesystem::exists(dir() / "nope.db"));
}

}  // namespace
