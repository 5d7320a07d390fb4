// Cell texts that must not depend on the session or lose digits: PostgreSQL timestamptz in any
// session zone as the UTC instant, and JSON documents as the exact text the server sent.
#include <gtest/gtest.h>

#include "db/mysql.hpp"
#include "db/postgres.hpp"

namespace {

constexpr unsigned kTimestamptz = 1184;
constexpr unsigned kJson = 114;

std::string pg(std::string_view text, unsigned oid) {
    std::string out;
    json::Writer w(out);
    db::postgres::cell_to_json(w, text, oid);
    return out;
}

TEST(TimestamptzCells, AreTheUtcInstantWhateverTheSessionZone) {
    const std::pair<const char*, const char*> cases[] = {
        {"2024-05-01 08:00:00+00", R"("2024-05-01T08:00:00+00:00")"},
        {"2024-05-01 13:30:00+05:30", R"("2024-05-01T08:00:00+00:00")"},
        {"2024-05-01 13:30:00.123+05:30", R"("2024-05-01T08:00:00.123+00:00")"},
        {"2024-05-01 05:00:00.000123-03", R"("2024-05-01T08:00:00.000123+00:00")"},
        // Across midnight, a month's and a leap year's end.
        {"2024-03-01 02:00:00+05", R"("2024-02-29T21:00:00+00:00")"},
        {"2023-12-31 22:30:00-02", R"("2024-01-01T00:30:00+00:00")"},
        // A historic local mean time has seconds in its offset.
        {"1890-01-01 00:53:28+00:53:28", R"("1890-01-01T00:00:00+00:00")"},
        {"12024-05-01 08:00:00+00", R"("12024-05-01T08:00:00+00:00")"},
        {"0001-01-01 00:30:00+01 BC", R"("0002-12-31T23:30:00+00:00 BC")"},
        // Not an instant the conversion knows: the server's text.
        {"infinity", R"("infinity")"},
        {"-infinity", R"("-infinity")"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(pg(text, kTimestamptz), expected) << text;
}

// A JSON cell is the document's text as the server sent it, carried as a JSON string: member
// order, repeated keys, spacing and every digit stay, whatever the document holds.
TEST(JsonCells, AreTheServersTextInBothEngines) {
    const char* documents[] = {
        R"({"b": 1, "a": {"z": [true, false, null], "y": "x"}})",
        R"({"a":123456789012345678901234567890, "n": 123.4500, "f": [1.0, 1e400]})",
        R"({"k":1,"k":2})",
        R"({"\u0062":1,"a\/":"\u00e9\ud83d\ude00\n"})",
        "[\"tab\\there\", \"\u00e9\"]",
        "null",
        "\"t\"",
    };
    for (const char* document : documents) {
        std::string expected;
        json::append_string(expected, document);
        EXPECT_EQ(pg(document, kJson), expected) << document;
        std::string out;
        json::Writer w(out);
        EXPECT_TRUE(db::mysql::cell_to_json(w, document, db::mysql::ColumnKind{"JSON"}));
        EXPECT_EQ(out, expected) << document;
    }
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_EQ(pg(deep, kJson), "\"" + deep + "\"");
}

}  // namespace
