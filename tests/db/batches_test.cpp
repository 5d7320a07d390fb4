// The GO batch splitter: separators, counts, and every place a GO must not count.
#include <gtest/gtest.h>

#include "db/batches.hpp"

namespace {

using db::batches::Batch;
using db::batches::split_batches;

struct Case {
    const char* text;
    std::vector<std::pair<std::string, std::uint64_t>> batches;
};

class SplitBatches : public ::testing::TestWithParam<Case> {};

// Each Case runs through this one test, so the whole table below shares one body.
TEST_P(SplitBatches, GivesTheExpectedBatches) {
    const auto& c = GetParam();
    const auto got = split_batches(c.text);
    // ASSERT_EQ stops the test when the counts differ, so the loop never indexes past either
    // vector; streaming the input text makes each failure name its script.
    ASSERT_EQ(got.size(), c.batches.size()) << c.text;
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].sql_text, c.batches[i].first) << c.text;
        EXPECT_EQ(got[i].repeat, c.batches[i].second) << c.text;
    }
}

// By these cases, a separator is its own line: GO in any case, optionally indented, with an
// optional count (leading zeros allowed), one optional semicolon and a trailing dash-dash comment.
// Anything else after GO, a count of 0, or a count past 18446744073709551615 leaves the line as
// SQL. GO inside single, double or bracket quotes or nested block comments never splits. Blank
// batches are dropped even with a count. A batch keeps its leading blank lines but loses trailing
// white space, including the multi-byte kind in the last case.
INSTANTIATE_TEST_SUITE_P(
    Cases, SplitBatches,
    ::testing::Values(
        Case{"SELECT 1\nGO\nSELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 1}}},
        Case{"SELECT 1\r\nGO\r\nSELECT 2\r\n", {{"SELECT 1", 1}, {"SELECT 2", 1}}},
        Case{"SELECT 1\ngo 3\nSELECT 2", {{"SELECT 1", 3}, {"SELECT 2", 1}}},
        Case{"SELECT 1\nGO 007", {{"SELECT 1", 7}}},
        Case{"SELECT 1\n  GO\nSELECT 2", {{"SELECT 1", 1}, {"SELECT 2", 1}}},
        Case{"SELECT 1\nGo\nSELECT 2\ngO\n", {{"SELECT 1", 1}, {"SELECT 2", 1}}},
        Case{"SELECT 1 GO", {{"SELECT 1 GO", 1}}},
        Case{"A\nGO;\nB\nGO 2;\nC\nGO 2 ; -- again\n", {{"A", 1}, {"B", 2}, {"C", 2}}},
        Case{"A\nGO; 2", {{"A\nGO; 2", 1}}},
        Case{"A\nGO ;;", {{"A\nGO ;;", 1}}},
        Case{"A\nGO - x", {{"A\nGO - x", 1}}},
        Case{"A\nGO /* c */", {{"A\nGO /* c */", 1}}},
        Case{"A\nGO SELECT 1", {{"A\nGO SELECT 1", 1}}},
        Case{"A\nGO3\nGOTO x", {{"A\nGO3\nGOTO x", 1}}},
        Case{"SELECT 1\nGO 0", {{"SELECT 1\nGO 0", 1}}},
        Case{"A\nGO 18446744073709551615", {{"A", 18446744073709551615ull}}},
        Case{"A\nGO 18446744073709551616", {{"A\nGO 18446744073709551616", 1}}},
        Case{"A\nGO -- next\nB", {{"A", 1}, {"B", 1}}},
        Case{"SELECT 'a\nGO\nb'", {{"SELECT 'a\nGO\nb'", 1}}},
        Case{"SELECT [a\nGO\nb]", {{"SELECT [a\nGO\nb]", 1}}},
        Case{"SELECT \"a\nGO\nb\"", {{"SELECT \"a\nGO\nb\"", 1}}},
        Case{"/* x /* y */\nGO\n*/ SELECT 1", {{"/* x /* y */\nGO\n*/ SELECT 1", 1}}},
        Case{"-- note\nGO", {{"-- note", 1}}},
        Case{"GO", {}},
        Case{"   \n\t", {}},
        Case{"\n\nGO\n\nGO\n", {}},
        Case{"GO 5\nSELECT 1", {{"SELECT 1", 1}}},
        Case{"SELECT 1\nGO\n\n  SELECT 2  \n", {{"SELECT 1", 1}, {"\n  SELECT 2", 1}}},
        Case{"SELECT 'It''s\nGO\nx'", {{"SELECT 'It''s\nGO\nx'", 1}}},
        Case{"SELECT [a]]\nGO\nb]", {{"SELECT [a]]\nGO\nb]", 1}}},
        Case{"SELECT \"a\"\"\nGO\nb\"", {{"SELECT \"a\"\"\nGO\nb\"", 1}}},
        Case{"SELECT 'abc", {{"SELECT 'abc", 1}}},
        Case{"SELECT 1\xe3\x80\x80\nGO", {{"SELECT 1", 1}}}));

// go_repeat_count reads a single line and yields the count, or an empty result (hence
// EXPECT_FALSE) for a line that is not a separator or whose count is 0; tabs and a trailing
// semicolon or comment are accepted.
TEST(GoRepeatCount, ReadsOnlySeparatorLines) {
    EXPECT_EQ(db::batches::go_repeat_count("GO"), 1u);
    EXPECT_EQ(db::batches::go_repeat_count("go 12 -- x"), 12u);
    EXPECT_EQ(db::batches::go_repeat_count("GO\t4;"), 4u);
    EXPECT_FALSE(db::batches::go_repeat_count("G"));
    EXPECT_FALSE(db::batches::go_repeat_count("GRANT"));
    EXPECT_FALSE(db::batches::go_repeat_count("GO 0"));
}

}  // namespace
