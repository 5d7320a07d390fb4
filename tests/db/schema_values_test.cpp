// Folding catalog rows into tables, and reading their values whatever JSON form they come in.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/mod.hpp"
#include "db/schema_values.hpp"

namespace {

TEST(SchemaValues, TruthAndTextOfEveryJsonForm) {
    using nlohmann::json;
    // Text must be exact to count as true: "YES" is true, while a leading space or the text "0" is
    // false.
    EXPECT_TRUE(db::as_bool(json("YES")));
    EXPECT_FALSE(db::as_bool(json(" yes")));
    EXPECT_FALSE(db::as_bool(json("0")));
    // Among numbers, the integer 2 is true, but the double 1.0 and the unsigned 64-bit maximum are
    // false, so each numeric JSON form gets its own rule.
    EXPECT_TRUE(db::as_bool(json(2)));
    EXPECT_FALSE(db::as_bool(json(1.0)));
    EXPECT_FALSE(db::as_bool(json(18446744073709551615ull)));
    EXPECT_FALSE(db::as_bool(json(nullptr)));
    EXPECT_TRUE(db::as_bool(json(true)));
    // null reads as empty text, scalars read as their JSON text, and arrays or objects read as
    // compact JSON without spaces.
    EXPECT_EQ(db::as_str(json(nullptr)), "");
    EXPECT_EQ(db::as_str(json(5)), "5");
    EXPECT_EQ(db::as_str(json(true)), "true");
    EXPECT_EQ(db::as_str(json::parse("[1, {\"a\": 2}]")), "[1,{\"a\":2}]");
}

TEST(SchemaRows, GroupByTableInOrderOfFirstAppearance) {
    models::RowsJson rows;
    // Each row holds schema, table, column, type and nullable. The row with six values still
    // becomes column d of s.t, the three-value row of s.u is dropped, and s.u keeps only f.
    rows.json = R"(["s","t","a","int",true],["s","t","b","text",false],["x","t","c","int",1],)"
                R"(["s","t","d","int",0,"extra"],["s","u","e"],["s","u","f","int","yes"])";
    const auto tables = db::schema_from_rows(rows);
    // Expect s.t, then x.t, then s.u: a table is keyed by schema and name together, and tables are
    // ordered by where they first appear.
    ASSERT_EQ(tables.size(), 3u);
    EXPECT_EQ(tables[0].schema, "s");
    ASSERT_EQ(tables[0].columns.size(), 3u);  // the later row of s.t joins its first table
    EXPECT_EQ(tables[0].columns[2].name, "d");
    EXPECT_EQ(tables[1].schema, "x");
    ASSERT_EQ(tables[2].columns.size(), 1u);  // the four-value row is skipped
    // f's nullable is the lowercase text "yes", which is read here as true.
    EXPECT_TRUE(tables[2].columns[0].nullable);
}

// The configured name holds a quote, yet the SQL must filter through DATABASE() and never contain
// the name's text.
TEST(SchemaSql, MysqlNamesTheDatabaseOnlyThroughDatabaseFunction) {
    models::ConnectionInfo info;
    info.kind = models::DbKind::MySql;
    info.database = "sales'; DROP";
    const auto sql = db::schema_sql(info);
    EXPECT_NE(sql.find("table_schema = DATABASE()"), std::string::npos);
    EXPECT_EQ(sql.find("sales"), std::string::npos);
    // A database that is only whitespace counts as none, so every schema except the four system
    // ones is listed.
    info.database = " \t";
    EXPECT_NE(db::schema_sql(info).find("NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')"),
              std::string::npos);
}

}  // namespace
