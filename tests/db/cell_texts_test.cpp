// Cell texts that must not depend on the session or lose digits: PostgreSQL timestamptz in any
// session zone as the UTC instant, and JSON documents whose numbers keep their exact text.
#include <gtest/gtest.h>

#include "db/json_document.hpp"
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

TEST(JsonDocuments, KeepTheirNumbersExactlyAndSortTheirKeys) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"a":123456789012345678901234567890})", R"({"a":123456789012345678901234567890})"},
        {"[1.0, 1e400]", "[1.0,1e400]"},
        {"[-0, 0.10, 1E+2, -12.5e-3, 9007199254740993]", "[-0,0.10,1E+2,-12.5e-3,9007199254740993]"},
        {R"( {"b" : 1, "a" : {"z": [true, false, null], "y": "x"}} )", R"({"a":{"y":"x","z":[true,false,null]},"b":1})"},
        // The last of a repeated key stands; keys compare by their bytes once escapes are read.
        {R"({"k":1,"k":2})", R"({"k":2})"},
        {R"({"\u0062":1,"a\/":"\u00e9\ud83d\ude00\n"})", "{\"a/\":\"\u00e9\U0001F600\\n\",\"b\":1}"},
        {R"({"é":1,"z":2})", "{\"z\":2,\"\u00e9\":1}"},
        {"{}", "{}"},
        {"[]", "[]"},
        {"\"t\"", "\"t\""},
        {"null", "null"},
    };
    for (const auto& [text, expected] : cases) {
        auto normalized = db::normalize_json_document(text);
        ASSERT_TRUE(normalized) << text;
        EXPECT_EQ(*normalized, expected) << text;
    }
    // Not one whole JSON value: no document.
    for (const char* bad : {"", "[1,]", "{\"a\"}", "01", "1.", "-", "[1] x", "\"\\ud800\"", "tru", "{\"a\":1,}",
                            "\"a\tb\"", "[\"\xff\"]"})
        EXPECT_FALSE(db::normalize_json_document(bad)) << bad;
}

TEST(JsonDocuments, ReachBothEnginesCells) {
    EXPECT_EQ(pg(R"({"n": 123456789012345678901234567890, "f": [1.0, 1e400]})", kJson),
              R"({"f":[1.0,1e400],"n":123456789012345678901234567890})");
    EXPECT_EQ(pg("[1,", kJson), R"("[1,")");  // not a document: its text
    std::string out;
    json::Writer w(out);
    db::mysql::cell_to_json(w, R"({"b": 1e400, "a": 123456789012345678901234567890})", db::mysql::ColumnKind{"JSON"});
    EXPECT_EQ(out, R"({"a":123456789012345678901234567890,"b":1e400})");
}

TEST(JsonDocuments, AVeryDeepDocumentIsLeftAsItsText) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(db::normalize_json_document(deep));
    EXPECT_EQ(pg(deep, kJson).size(), deep.size() + 2);
}

}  // namespace
