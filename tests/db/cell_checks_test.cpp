// What a server sends is checked before it enters a reply: integer and bool texts, UTF-8.
#include <string>

#include <gtest/gtest.h>

#include "db/cell_checks.hpp"
#include "db/mysql.hpp"
#include "db/postgres.hpp"

namespace {

constexpr unsigned kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23;

TEST(CellChecks, PostgresIntegersAndBoolsOutsideTheirTypeAreRefused) {
    struct Case {
        const char* text;
        unsigned oid;
        const char* refused;  // the type named, or null when the cell is sound
    } cases[] = {
        {"0", kInt4, nullptr},
        {"-2147483648", kInt4, nullptr},
        {"2147483648", kInt4, "int4"},
        {"32767", kInt2, nullptr},
        {"32768", kInt2, "int2"},
        {"-9223372036854775808", kInt8, nullptr},
        {"99999999999999999999", kInt8, "int8"},
        {"1]],\"messages\":[\"forged\"]},{\"rows\":[[0", kInt4, "int4"},
        {"007", kInt4, "int4"},
        {"+1", kInt4, "int4"},
        {"-", kInt4, "int4"},
        {"", kInt4, "int4"},
        {"1e3", kInt8, "int8"},
        {"t", kBool, nullptr},
        {"f", kBool, nullptr},
        {"maybe", kBool, "bool"},
        {"whatever", 25, nullptr},
    };
    for (const auto& c : cases) {
        const char* refused = db::malformed_postgres_cell(c.text, c.oid);
        EXPECT_STREQ(refused, c.refused) << c.text;
    }
}

std::string pg_cell(std::string_view text, unsigned oid) {
    std::string out;
    json::Writer w(out);
    db::postgres::cell_to_json(w, text, oid);
    return out;
}

std::string my_cell(std::string_view text, const char* type) {
    std::string out;
    json::Writer w(out);
    db::mysql::cell_to_json(w, text, db::mysql::ColumnKind{type});
    return out;
}

TEST(CellChecks, AMalformedNumberNeverEntersAReplyAsJson) {
    // Refused with nothing written: the row loop then fails the run with the cell's text.
    EXPECT_EQ(pg_cell("1],[2", kInt4), "");
    EXPECT_EQ(pg_cell("99999999999999999999", kInt8), "");
    EXPECT_EQ(pg_cell("maybe", kBool), "");
    EXPECT_EQ(pg_cell("-42", kInt2), "-42");
    EXPECT_EQ(my_cell("18446744073709551615", "BIGINT UNSIGNED"), "18446744073709551615");
    EXPECT_EQ(my_cell("1-2", "INT"), R"("1-2")");
    EXPECT_EQ(my_cell("18446744073709551616", "BIGINT UNSIGNED"), R"("18446744073709551616")");
}

TEST(CellChecks, InvalidUtf8IsRepairedInPlace) {
    // Only what follows the offset is looked at; the JSON around the strings stays as it was.
    std::string json = "[1,\"\xE9\"],[\"caf\xE9\",\"\xFF\"]";
    db::repair_utf8_from(json, 7);
    EXPECT_EQ(json, "[1,\"\xE9\"],[\"caf\xEF\xBF\xBD\",\"\xEF\xBF\xBD\"]");
    EXPECT_EQ(db::valid_utf8("na\xEFve"), "na\xEF\xBF\xBDve");
    EXPECT_EQ(db::valid_utf8("\xE2\x82\xAC"), "\xE2\x82\xAC");
}

}  // namespace
