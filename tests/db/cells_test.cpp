// Cell conversions that need no server: the text forms the PostgreSQL and MySQL clients deliver,
// exact decimals, binary text, time fractions and SQLite's column type names.
#include <gtest/gtest.h>

#include "db/mysql.hpp"
#include "db/postgres.hpp"
#include "db/sqlite.hpp"
#include "db/text.hpp"

namespace {

// Returns what the converter wrote, so a refused cell reads as an empty string here; the
// converter's bool result is dropped.
std::string pg(std::string_view text, unsigned oid) {
    std::string out;
    json::Writer w(out);
    db::postgres::cell_to_json(w, text, oid);
    return out;
}

std::string my(std::string_view text, std::string type, bool binary = false) {
    std::string out;
    json::Writer w(out);
    db::mysql::cell_to_json(w, text, db::mysql::ColumnKind{std::move(type), binary});
    return out;
}

TEST(PostgresCells, ConvertByType) {
    EXPECT_EQ(pg("t", 16), "true");
    EXPECT_EQ(pg("f", 16), "false");
    EXPECT_EQ(pg("-9223372036854775808", 20), "-9223372036854775808");
    EXPECT_EQ(pg("0.1", 700), "0.1");  // the server's own shortest text
    EXPECT_EQ(pg("1e+100", 701), "1e+100");
    // Float texts pass through as the server wrote them, so negative zero stays "-0" rather than
    // becoming 0.
    EXPECT_EQ(pg("-0", 701), "-0");
    // JSON has no NaN or infinity literal, so these become strings while finite floats stay bare
    // numbers.
    EXPECT_EQ(pg("NaN", 701), "\"NaN\"");
    EXPECT_EQ(pg("Infinity", 701), "\"Infinity\"");
    EXPECT_EQ(pg("-Infinity", 700), "\"-Infinity\"");
    EXPECT_EQ(pg("NaN", 1700), "\"NaN\"");
    EXPECT_EQ(pg("-Infinity", 1700), "\"-Infinity\"");
    // Decimal is written as a string so scale and every digit survive: "1.50" keeps its trailing
    // zero, which a JSON number could lose.
    EXPECT_EQ(pg("1.50", 1700), "\"1.50\"");
    EXPECT_EQ(pg("-0.0000000001", 1700), "\"-0.0000000001\"");
    EXPECT_EQ(pg("ab   ", 1042), "\"ab   \"");
    EXPECT_EQ(pg("2024-05-01", 1082), "\"2024-05-01\"");
    // The fraction is regrouped by append_fraction, so ".5" becomes ".500" and ".000123" stays six
    // digits.
    EXPECT_EQ(pg("12:30:00.5", 1083), "\"12:30:00.500\"");
    EXPECT_EQ(pg("12:30:00.000123", 1083), "\"12:30:00.000123\"");
    EXPECT_EQ(pg("10:15:30+02", 1266), "\"10:15:30+02\"");
    EXPECT_EQ(pg("12:30:00.5+05:30", 1266), "\"12:30:00.500+05:30\"");
    EXPECT_EQ(pg("00:00:00-00:53:28", 1266), "\"00:00:00-00:53:28\"");
    EXPECT_EQ(pg("2024-05-01 10:00:00", 1114), "\"2024-05-01 10:00:00\"");
    EXPECT_EQ(pg("2024-05-01 08:00:00+00", 1184), "\"2024-05-01T08:00:00+00:00\"");
    EXPECT_EQ(pg("2024-05-01 08:00:00.123+00", 1184), "\"2024-05-01T08:00:00.123+00:00\"");
    // Timestamptz becomes the UTC instant in ISO form: 08:00 at +05:30 is 02:30 at +00:00.
    EXPECT_EQ(pg("2024-05-01 08:00:00+05:30", 1184), "\"2024-05-01T02:30:00+00:00\"");  // the UTC instant
    EXPECT_EQ(pg("{\"b\": 1, \"aa\": [1, 2.50]}", 3802), R"("{\"b\": 1, \"aa\": [1, 2.50]}")");
    EXPECT_EQ(pg("null", 114), "\"null\"");  // JSON null, not SQL NULL
    EXPECT_EQ(pg("\"text\"", 114), R"("\"text\"")");
    // The server's "\x" prefix becomes "0x" and the hex is upper-cased, so an empty bytea is just
    // "0x".
    EXPECT_EQ(pg("\\x", 17), "\"0x\"");
    EXPECT_EQ(pg("\\x00abff", 17), "\"0x00ABFF\"");
    // Types without a line of their own keep the server's text, never null.
    EXPECT_EQ(pg("{1,2}", 1007), "\"{1,2}\"");
    EXPECT_EQ(pg("1 day 02:00:00", 1186), "\"1 day 02:00:00\"");
    EXPECT_EQ(pg("192.168.0.1/32", 869), "\"192.168.0.1/32\"");
    EXPECT_EQ(pg("$1.50", 790), "\"$1.50\"");
    EXPECT_EQ(pg("infinity", 1184), "\"infinity\"");
}

// A numeric or float text that is not of its type's form is refused, never shown rewritten.
TEST(PostgresCells, RefuseMalformedNumbers) {
    // Numeric accepts only plain digits with an optional minus and inner point: no exponent, plus
    // sign, bare dot, comma, hex, trailing space, or lower-case "nan" (while "NaN" passes above).
    // A refusal writes nothing.
    for (const char* bad : {"1.5e", "", "-", ".5", "1.", "+1", "1e5", "1,5", "0x10", "nan", "1.5 "}) {
        std::string out;
        json::Writer w(out);
        EXPECT_FALSE(db::postgres::cell_to_json(w, bad, 1700)) << bad;
        EXPECT_EQ(out, "") << bad;
    }
    // Float accepts an exponent ("1e+100" above) but not a leading zero, a dangling "e", or "inf";
    // spellings differ from "Infinity" even by a trailing space are refused.
    for (const char* bad : {"1.5e", "", "-", ".5", "1.", "+1", "01", "1e", "inf", "nan", "Infinity "}) {
        std::string out;
        json::Writer w(out);
        EXPECT_FALSE(db::postgres::cell_to_json(w, bad, 701)) << bad;
        EXPECT_EQ(out, "") << bad;
    }
}

TEST(MySqlCells, ConvertByTypeName) {
    EXPECT_EQ(my("18446744073709551615", "BIGINT UNSIGNED"), "18446744073709551615");
    EXPECT_EQ(my("1", "BOOLEAN"), "1");
    EXPECT_EQ(my("-128", "TINYINT"), "-128");
    EXPECT_EQ(my("2024", "YEAR"), "2024");
    EXPECT_EQ(my(std::string_view("\0", 1), "BIT"), "0");
    EXPECT_EQ(my(std::string_view("\0\1", 2), "BIT"), "1");
    EXPECT_EQ(my("\xa5", "BIT"), "165");  // b'10100101', as b+0 shows it
    EXPECT_EQ(my(std::string(8, '\xff'), "BIT"), "18446744073709551615");
    EXPECT_EQ(my("0.1", "FLOAT"), "0.1");
    EXPECT_EQ(my("3.40282e38", "FLOAT"), "3.40282e38");
    EXPECT_EQ(my("1e100", "DOUBLE"), "1e100");
    EXPECT_EQ(my("0.1", "DOUBLE"), "0.1");
    // Decimals stay strings with their scale, including all-zero values like "0.000000".
    EXPECT_EQ(my("1.50", "DECIMAL"), "\"1.50\"");
    EXPECT_EQ(my("0.0000001000", "DECIMAL"), "\"0.0000001000\"");
    EXPECT_EQ(my("0.0000000000", "DECIMAL"), "\"0.0000000000\"");
    EXPECT_EQ(my("0.000000", "DECIMAL"), "\"0.000000\"");
    EXPECT_EQ(my("-0.05", "DECIMAL"), "\"-0.05\"");
    EXPECT_EQ(my("2024-05-01 10:00:00.500", "DATETIME"), "\"2024-05-01 10:00:00.500\"");
    EXPECT_EQ(my("2024-05-01 10:00:00.000000", "DATETIME"), "\"2024-05-01 10:00:00\"");
    // The zero date and TIME values past 24 hours or negative pass through as text, not refused.
    EXPECT_EQ(my("0000-00-00 00:00:00", "DATETIME"), "\"0000-00-00 00:00:00\"");
    EXPECT_EQ(my("10:00:00.250000", "TIME"), "\"10:00:00.250\"");
    EXPECT_EQ(my("838:59:59", "TIME"), "\"838:59:59\"");
    EXPECT_EQ(my("-01:00:00", "TIME"), "\"-01:00:00\"");
    EXPECT_EQ(my("h\xc3\xa9llo", "VARBINARY", true), "\"h\xc3\xa9llo\"");
    EXPECT_EQ(my(std::string_view("\0\xff", 2), "BLOB", true), "\"0x00FF\"");
    EXPECT_EQ(my("", "BLOB", true), "\"\"");
    EXPECT_EQ(my("{\"b\": 1, \"a\": 123.4500}", "JSON"), R"("{\"b\": 1, \"a\": 123.4500}")");
    EXPECT_EQ(my("null", "JSON"), "\"null\"");
    EXPECT_EQ(my("\"x\"", "JSON"), R"("\"x\"")");
    EXPECT_EQ(my("a,b", "SET"), "\"a,b\"");
    EXPECT_EQ(my("x", "ENUM"), "\"x\"");
    EXPECT_EQ(my(std::string_view("\0\0\1", 3), "GEOMETRY", true), "\"0x000001\"");
}

TEST(MySqlCells, RefuseMalformedNumbers) {
    auto refused = [](std::string_view text, const char* type) {
        std::string out;
        json::Writer w(out);
        return !db::mysql::cell_to_json(w, text, db::mysql::ColumnKind{type}) && out.empty();
    };
    // DECIMAL refuses any exponent form, even "0E-10", and the same half-numbers Postgres numeric
    // refuses.
    for (const char* bad : {"0E-10", "1.5e", "", "-", ".5", "1.", "1,5"}) EXPECT_TRUE(refused(bad, "DECIMAL")) << bad;
    for (const char* bad : {"1.5e", "", "inf", "nan", "+1", "01"}) EXPECT_TRUE(refused(bad, "DOUBLE")) << bad;
    EXPECT_TRUE(refused(std::string(9, '\1'), "BIT"));
}

TEST(MySqlCells, ColumnTypesAreTheServersDataTypeNames) {
    using db::mysql::ColumnKind;
    // column_type_name gives the lower-case base type: "BIGINT UNSIGNED" becomes "bigint" and
    // "BOOLEAN" becomes "tinyint"; the binary flag does not change it.
    const std::pair<ColumnKind, const char*> cases[] = {
        {{"BIGINT UNSIGNED"}, "bigint"}, {{"BOOLEAN"}, "tinyint"}, {{"DECIMAL"}, "decimal"}, {{"JSON"}, "json"},
        {{"BIT"}, "bit"}, {{"VARBINARY", true}, "varbinary"}, {{"LONGTEXT"}, "longtext"}, {{"BLOB", true}, "blob"},
    };
    for (const auto& [kind, name] : cases) EXPECT_EQ(db::mysql::column_type_name(kind), name) << kind.type_name;
}

TEST(HexEncode, WritesUpperCaseDigits) {
    EXPECT_EQ(db::hex_encode(""), "0x");
    EXPECT_EQ(db::hex_encode(std::string_view("\0\xab\xff", 3)), "0x00ABFF");
}

TEST(TimeFraction, UsesTheFewestExactDigits) {
    auto f = [](std::uint32_t nanos) {
        std::string out;
        db::append_fraction(out, nanos);
        return out;
    };
    // Zero nanoseconds give no fraction at all; otherwise 3, 6 or 9 digits, whichever is the
    // fewest that hold the value exactly: 123456700 needs seven, so it gets nine.
    EXPECT_EQ(f(0), "");
    EXPECT_EQ(f(500000000), ".500");
    EXPECT_EQ(f(123000), ".000123");
    EXPECT_EQ(f(123456700), ".123456700");
}

// Matching is case-insensitive and by substring: "POINT" becomes INTEGER because it contains
// "INT", and "CHARACTER" becomes TEXT. Numeric, decimal, empty or absent declarations give "NULL".
TEST(SqliteTypeName, FollowsTheDeclaredType) {
    EXPECT_EQ(db::sqlite::type_name(nullptr), "NULL");
    EXPECT_EQ(db::sqlite::type_name("INT8"), "INTEGER");
    EXPECT_EQ(db::sqlite::type_name("BIGINT"), "INTEGER");
    EXPECT_EQ(db::sqlite::type_name("POINT"), "INTEGER");
    EXPECT_EQ(db::sqlite::type_name("Boolean"), "BOOLEAN");
    EXPECT_EQ(db::sqlite::type_name("date"), "DATE");
    EXPECT_EQ(db::sqlite::type_name("TIMESTAMP"), "DATETIME");
    EXPECT_EQ(db::sqlite::type_name("VARCHAR(40)"), "TEXT");
    EXPECT_EQ(db::sqlite::type_name("CHARACTER"), "TEXT");
    EXPECT_EQ(db::sqlite::type_name("blob"), "BLOB");
    EXPECT_EQ(db::sqlite::type_name("DOUBLE PRECISION"), "REAL");
    EXPECT_EQ(db::sqlite::type_name("FLOAT"), "REAL");
    EXPECT_EQ(db::sqlite::type_name("NUMERIC"), "NULL");
    EXPECT_EQ(db::sqlite::type_name("DECIMAL(10,2)"), "NULL");
    EXPECT_EQ(db::sqlite::type_name(""), "NULL");
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpace) {
    // Multi-byte white space, such as the no-break space, is trimmed at both ends, while the inner
    // ASCII space stays.
    EXPECT_EQ(db::trim_ws("\xe3\x80\x80 a b\xc2\xa0\n"), "a b");
    EXPECT_EQ(db::trim_ws("  "), "");
}

}  // namespace
