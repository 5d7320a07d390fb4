// PostgreSQL 15 and MariaDB on the throwaway servers: cells per type, catalogs, column names of
// empty results, the TLS-only role, and the connect failures (wrong password at once, a closed
// port after the acquire time-out).
#include <gtest/gtest.h>
#include <sstream>
#include <nlohmann/json.hpp>

#include "db/mod.hpp"
#include "db/mysql.hpp"
#include "db/postgres.hpp"
#include "db_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Each test saves its connections through IsolatedTest and runs them on one ConnManager, so a pool
// opened by one call is reused by the next.
class Engines : public dbtest::IsolatedTest {
protected:
    models::ConnectionInfo pg() { return save(dbtest::pg_request(dbtest::servers().pg_port)); }
    models::ConnectionInfo my() { return save(dbtest::my_request(dbtest::servers().my_port)); }
    // The helper throws on an error or on any count of result sets other than one, so a bad run
    // stops the test with the server's text.
    models::QueryResult run(const models::ConnectionInfo& c, const std::string& sql) {
        auto outcome = db::execute(manager, c, sql);
        if (!outcome) throw std::runtime_error(outcome.error());
        if (outcome->results.size() != 1) throw std::runtime_error("expected one result set");
        return outcome->results[0];
    }
    // rows.json holds the rows joined by commas without outer brackets. Wrapping it in [] yields
    // an array of rows, and at(0) gives the first row.
    nlohmann::json row(const models::ConnectionInfo& c, const std::string& sql) {
        return nlohmann::json::parse("[" + run(c, sql).rows.json + "]").at(0);
    }
    std::shared_ptr<db::ConnManager> manager = std::make_shared<db::ConnManager>();
};

TEST_F(Engines, PostgresCellsByType) {
    // The enum is made by the admin, so its name "mood" can only come from asking the server's
    // catalog.
    dbtest::pg_admin("DROP TYPE IF EXISTS mood; CREATE TYPE mood AS ENUM ('happy');");
    const auto c = pg();
    const auto result = run(c,
                       "SELECT 1::int2 AS a, 2::int4, 9007199254740993::int8, 0.1::float4, 0.1::float8, "
                       "'NaN'::float8, 'Infinity'::float4, 1.50::numeric(12,2), 10000::numeric, 1e16::numeric, "
                       "0.0000001::numeric, 0::numeric, 'NaN'::numeric, 'ab'::char(5), 'x'::varchar, 'n'::name, "
                       "'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'::uuid, '2024-05-01'::date, '12:30:00.5'::time, "
                       "'12:30:00.000123'::time, '10:15:30+02'::timetz, '2024-05-01 10:00:00'::timestamp, "
                       "'2024-05-01 10:00:00+02'::timestamptz, '2024-05-01 10:00:00.123+02'::timestamptz, "
                       "'{\"b\": 1, \"a\": {\"z\": 1, \"y\": [true]}}'::jsonb, 'null'::json, '\"t\"'::json, "
                       "''::bytea, '\\x00abff'::bytea, true, NULL::int, "
                       "ARRAY[1,2], interval '1 day 2 hours', 'happy'::mood, '10.0.0.1'::inet, 12.5::money");
    const auto r = nlohmann::json::parse("[" + result.rows.json + "]").at(0);
    // Examples from this row: int8 9007199254740993 stays exact past 2^53, where a double would
    // round it. numeric and money come back as text keeping their scale. timestamptz "10:00:00+02"
    // becomes ISO "08:00:00+00:00". bytea shows as 0x upper-case hex, with "0x" for an empty
    // value. jsonb keeps the server's reordered key text. Arrays and intervals come back as the
    // server writes them.
    EXPECT_EQ(r.dump(),
              R"([1,2,9007199254740993,0.1,0.1,"NaN","Infinity","1.50","10000","10000000000000000","0.0000001","0",)"
              R"("NaN","ab   ","x","n","a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11","2024-05-01","12:30:00.500",)"
              R"("12:30:00.000123","10:15:30+02","2024-05-01 10:00:00","2024-05-01T08:00:00+00:00",)"
              R"("2024-05-01T08:00:00.123+00:00","{\"a\": {\"y\": [true], \"z\": 1}, \"b\": 1}","null","\"t\"","0x",)"
              R"("0x00ABFF",true,null,"{1,2}","1 day 02:00:00","happy","10.0.0.1","$12.50"])");
    // The catalog's names, the enum's (and the array's) asked of the server.
    EXPECT_EQ(nlohmann::json(result.column_types).dump(),
              R"(["int2","int4","int8","float4","float8","float8","float4","numeric","numeric","numeric","numeric",)"
              R"("numeric","numeric","bpchar","varchar","name","uuid","date","time","time","timetz","timestamp",)"
              R"("timestamptz","timestamptz","jsonb","json","json","bytea","bytea","bool","int4","_int4","interval",)"
              R"("mood","inet","money"])");
}

// The built-in type names the adapter knows without asking are the server's own.
TEST_F(Engines, PostgresBuiltinTypeNamesMatchTheCatalog) {
    // pg_admin returns one "oid|typname" line per type; any line without a bar is skipped.
    const auto listed = dbtest::pg_admin("SELECT oid, typname FROM pg_type WHERE oid < 10000 ORDER BY oid");
    std::istringstream lines(listed);
    std::string line;
    int known = 0;
    while (std::getline(lines, line)) {
        const auto bar = line.find('|');
        if (bar == std::string::npos) continue;
        const unsigned oid = static_cast<unsigned>(std::stoul(line.substr(0, bar)));
        const auto name = db::postgres::builtin_type_name(oid);
        // Only oids the adapter names without asking are compared; an empty name means the adapter
        // has no entry for that oid.
        if (name.empty()) continue;
        ++known;
        EXPECT_EQ(name, line.substr(bar + 1)) << oid;
    }
    // Keeps the loop from passing when the adapter knows almost no oids and so checks almost
    // nothing.
    EXPECT_GT(known, 90);
    // These oids must keep a built-in name whatever the catalog listing returned above.
    for (const unsigned oid : {16u, 20u, 114u, 700u, 1266u, 1700u, 3802u}) EXPECT_FALSE(db::postgres::builtin_type_name(oid).empty());
}

TEST_F(Engines, MysqlCellsByType) {
    dbtest::my_admin(
        "DROP TABLE IF EXISTS dm_test.cells; CREATE TABLE dm_test.cells (u INT UNSIGNED, bu BIGINT UNSIGNED, "
        "t1 TINYINT(1), ti TINYINT, y YEAR, bt BIT(1), f FLOAT, d DOUBLE, dec1 DECIMAL(10,2), dec2 DECIMAL(20,10), "
        "dec3 DECIMAL(20,6), dt3 DATETIME(3), dt6 DATETIME(6), ts TIMESTAMP NULL, tm TIME, vb VARBINARY(10), "
        "bl BLOB, eb VARBINARY(4), j JSON, e ENUM('a','b'), s SET('x','y'), g GEOMETRY, c CHAR(3), n INT);"
        "INSERT INTO dm_test.cells VALUES (4294967295, 18446744073709551615, 1, -5, 2024, b'1', 0.1, 0.1, 1.50, "
        "0.0000001, 0, '2024-05-01 10:00:00.500', '2024-05-01 10:00:00', '2024-05-01 10:00:00', '838:59:59', "
        "X'68C3A96C6C6F', X'00FF', X'', '{\"b\": 1, \"a\": [1, 2]}', 'b', 'x,y', POINT(1, 2), 'ab', NULL);");
    const auto c = my();
    // HEX(g) = HEX(g) replaces the geometry with a comparison, so that column reports type int and
    // the value 1.
    const auto result = run(c, "SELECT u, bu, t1, ti, y, bt, f, d, dec1, dec2, dec3, dt3, dt6, ts, tm, vb, bl, eb, j, "
                               "e, s, HEX(g) = HEX(g) AS same, c, n, NULL AS bare FROM cells");
    EXPECT_EQ(result.columns.front(), "u");
    EXPECT_EQ(result.columns.back(), "bare");
    // The unsigned maxima keep every digit. DECIMAL keeps its column scale as text: 0.0000001 at
    // scale 10 is "0.0000001000", and 0 at scale 6 is "0.000000". TIME past 24 hours is kept, and
    // BIT(1) reads as 1. The first VARBINARY comes back as text, the BLOB as 0x hex and the empty
    // one as "".
    EXPECT_EQ(nlohmann::json::parse("[" + result.rows.json + "]")[0].dump(),
              R"([4294967295,18446744073709551615,1,-5,2024,1,0.1,0.1,"1.50","0.0000001000",)"
              R"("0.000000","2024-05-01 10:00:00.500","2024-05-01 10:00:00","2024-05-01 10:00:00","838:59:59",)"
              R"("héllo","0x00FF","","{\"b\": 1, \"a\": [1, 2]}","b","x,y",1,"ab",null,null])");
    // The bare NULL column has the type "null".
    EXPECT_EQ(nlohmann::json(result.column_types).dump(),
              R"(["int","bigint","tinyint","tinyint","year","bit","float","double","decimal","decimal","decimal",)"
              R"("datetime","datetime","timestamp","time","varbinary","blob","varbinary","json","enum","set","int",)"
              R"("char","int","null"])");
    // A geometry value is bytes: shown in hex, never as null.
    const auto g = row(c, "SELECT g FROM cells");
    ASSERT_TRUE(g[0].is_string());
    EXPECT_TRUE(g[0].get<std::string>().starts_with("0x")) << g.dump();
    // TIMESTAMP is shown in the connection's zone, UTC.
    EXPECT_EQ(row(c, "SELECT CAST(FROM_UNIXTIME(0) AS DATETIME)")[0], "1970-01-01 00:00:00");
    // By default MariaDB reads || as a logical OR, so "ab" here shows that the session enables
    // PIPES_AS_CONCAT.
    EXPECT_EQ(row(c, "SELECT 'a' || 'b'")[0], "ab");  // PIPES_AS_CONCAT
}

TEST_F(Engines, EmptyResultsKeepTheirColumnsAndStatementsHaveNone) {
    for (const auto& c : {pg(), my()}) {
        // WHERE 1 = 0 returns no rows, but the column names must still come from the result's
        // metadata.
        auto empty = run(c, "SELECT 1 AS one, 'x' AS two FROM (SELECT 1) AS t WHERE 1 = 0");
        EXPECT_EQ(empty.columns, (std::vector<std::string>{"one", "two"}));
        EXPECT_EQ(empty.rows.count, 0u);
        // A SELECT with no rows still leaves rows_affected unset, not zero.
        EXPECT_EQ(empty.rows_affected, std::nullopt);
        EXPECT_TRUE(empty.messages.empty());
        // Each engine gets a statement that returns no result set, and it must report no columns.
        auto statement = run(c, c.kind == models::DbKind::Postgres ? "SET search_path TO public" : "SET @dm_x = 1");
        EXPECT_TRUE(statement.columns.empty());
        EXPECT_EQ(statement.rows.count, 0u);
    }
}

TEST_F(Engines, CatalogsListTablesInOrder) {
    // Both schemas have a table named "same", so each must be listed under its own schema.
    dbtest::pg_admin(
        "DROP SCHEMA IF EXISTS other CASCADE; CREATE SCHEMA other AUTHORIZATION dm_user;"
        "DROP TABLE IF EXISTS public.same, public.zeta; CREATE TABLE public.same(a int NOT NULL, b text);"
        "CREATE TABLE other.same(c int); CREATE TABLE public.zeta(z int);"
        "ALTER TABLE public.same OWNER TO dm_user; ALTER TABLE other.same OWNER TO dm_user;");
    auto tables = db::schema(manager, pg());
    ASSERT_TRUE(tables) << tables.error();
    std::vector<std::string> names;
    for (const auto& t : *tables) names.push_back(t.schema + "." + t.name);
    EXPECT_NE(std::find(names.begin(), names.end(), "other.same"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "public.same"), names.end());
    // The order is checked on the joined "schema.name" text.
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& t : *tables)
        if (t.schema == "public" && t.name == "same") {
            ASSERT_EQ(t.columns.size(), 2u);
            // Catalog types use the information_schema spelling "integer", unlike "int4" among the
            // cell types.
            EXPECT_EQ(t.columns[0].data_type, "integer");
            EXPECT_FALSE(t.columns[0].nullable);
            EXPECT_TRUE(t.columns[1].nullable);
        }

    dbtest::my_admin("DROP TABLE IF EXISTS dm_other.elsewhere; CREATE TABLE dm_other.elsewhere(x INT);"
                     "DROP TABLE IF EXISTS dm_test.here; CREATE TABLE dm_test.here(y INT NOT NULL);");
    // my() names dm_test, so tables in dm_other must not appear.
    auto only = db::schema(manager, my());
    ASSERT_TRUE(only) << only.error();
    for (const auto& t : *only) EXPECT_EQ(t.schema, "dm_test");
    auto req = dbtest::my_request(dbtest::servers().my_port);
    // With no database set, the catalog lists every schema except the system ones, which brings in
    // dm_other.
    req.database = "";
    const auto everywhere = save(req);
    auto all = db::schema(manager, everywhere);
    ASSERT_TRUE(all) << all.error();
    bool saw_other = false;
    for (const auto& t : *all) {
        EXPECT_NE(t.schema, "mysql");
        EXPECT_NE(t.schema, "information_schema");
        saw_other = saw_other || (t.schema == "dm_other" && t.name == "elsewhere");
    }
    EXPECT_TRUE(saw_other);
}

TEST_F(Engines, AConnectedPoolHoldsOneIdleConnection) {
    const auto& s = dbtest::servers();
    auto pool = db::postgres::connect(dbtest::info_from(dbtest::pg_request(s.pg_port), "x"), "dm_pass");
    ASSERT_TRUE(pool) << pool.error();
    // A freshly connected pool already holds one idle connection, for each engine.
    EXPECT_EQ((*pool)->idle_count(), 1u);
    auto mpool = db::mysql::connect(dbtest::info_from(dbtest::my_request(s.my_port), "x"), "dm_pass");
    ASSERT_TRUE(mpool) << mpool.error();
    EXPECT_EQ((*mpool)->idle_count(), 1u);
}

TEST_F(Engines, LocalhostWithAPortIsReachedOverTcp) {
    auto req = dbtest::my_request(dbtest::servers().my_port);
    // By default MySQL client libraries reach "localhost" through a local socket, so reaching this
    // port shows TCP is used when a port is given.
    req.host = "localhost";
    EXPECT_EQ(row(save(req), "SELECT 1")[0], 1);
}

TEST_F(Engines, TheTlsOnlyRoleLogsInOverTls) {
    // Saves a connection as the dm_tls role with its own password; pg_stat_ssl for the session's
    // own backend must report TLS.
    const auto c = save(dbtest::pg_request(dbtest::servers().pg_port, "tls_pass", "dm_tls"));
    EXPECT_EQ(row(c, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()")[0], true);
}

TEST_F(Engines, WrongPasswordsFailAtOnceWithTheServersText) {
    const auto& s = dbtest::servers();
    const auto start = Clock::now();
    auto pg_fail = db::test_ephemeral(dbtest::pg_request(s.pg_port, "wrong"));
    ASSERT_FALSE(pg_fail);
    EXPECT_TRUE(pg_fail.error().starts_with("PostgreSQL connect failed: ")) << pg_fail.error();
    const auto said = pg_fail.error().find("password authentication failed");
    EXPECT_NE(said, std::string::npos) << pg_fail.error();
    // libpq tries with TLS and then without; the same refusal is said once.
    EXPECT_EQ(pg_fail.error().find("password authentication failed", said + 1), std::string::npos) << pg_fail.error();
    auto my_fail = db::test_ephemeral(dbtest::my_request(s.my_port, "wrong"));
    ASSERT_FALSE(my_fail);
    EXPECT_TRUE(my_fail.error().starts_with("MySQL connect failed: Access denied for user 'dm_user'"))
        << my_fail.error();
    // Both refusals must come back within 3 seconds, not after the pool's acquire time-out.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
    // The right password then succeeds, so the failures above came from the password and not from
    // an unreachable server.
    EXPECT_TRUE(db::test_ephemeral(dbtest::pg_request(s.pg_port)));
    EXPECT_TRUE(db::test_ephemeral(dbtest::my_request(s.my_port)));
}

TEST_F(Engines, AStoredPasswordIsUsedByATestWithoutOne) {
    const auto saved = pg();
    // An empty password plus the id of a saved connection makes the test use the stored password.
    auto req = dbtest::pg_request(dbtest::servers().pg_port, "");
    req.id = saved.id;
    EXPECT_TRUE(db::test_ephemeral(req));
}

TEST_F(Engines, AClosedPortIsRefusedAtOnce) {
    for (auto kind : {models::DbKind::Postgres, models::DbKind::MySql}) {
        // Each engine gets its own port where nothing listens, freed when the loop iteration ends.
        const dbtest::ClosedPort closed;
        const int port = closed.port();
        auto req = kind == models::DbKind::Postgres ? dbtest::pg_request(port) : dbtest::my_request(port);
        const auto start = Clock::now();
        auto failed = db::execute(manager, save(req), "SELECT 1");
        const auto took = Clock::now() - start;
        ASSERT_FALSE(failed);
        const std::string prefix = std::string(kind == models::DbKind::Postgres ? "PostgreSQL" : "MySQL") + " connect failed: ";
        EXPECT_TRUE(failed.error().starts_with(prefix)) << failed.error();
        EXPECT_NE(failed.error().find("Connection refused"), std::string::npos) << failed.error();
        // A refusal must fail within 3 seconds, well before the acquire time-out that a silent
        // server runs into.
        EXPECT_LT(took, std::chrono::seconds(3));
    }
}

TEST_F(Engines, AFailedStatementLeavesNoCancelTarget) {
    for (const auto& c : {pg(), my()}) {
        auto failed = db::execute(manager, c, "SELECT * FROM no_such_table");
        ASSERT_FALSE(failed);
        EXPECT_TRUE(failed.error().starts_with("query failed: ")) << failed.error();
        // A failed statement must leave no cancel target behind, and its connection stays open for
        // the next run.
        EXPECT_EQ(manager->take_cancel_target(c.id), std::nullopt);
        EXPECT_TRUE(manager->is_open(c.id));
    }
}

}  // namespace
