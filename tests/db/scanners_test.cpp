// The two text scanners of the run: the target of the last USE, and whether a text may run twice.
#include <gtest/gtest.h>

#include "db/mod.hpp"

namespace {

struct UseCase {
    const char* text;
    std::optional<std::string> target;
};

class LastUseTarget : public ::testing::TestWithParam<UseCase> {};

// The input text is streamed with any failure, so a broken case is named by what it scanned rather
// than by its index alone.
TEST_P(LastUseTarget, FindsTheLastCountedUse) {
    EXPECT_EQ(db::last_use_target(GetParam().text), GetParam().target) << GetParam().text;
}

// Per these cases, brackets and double quotes are taken off the name, "]]" inside brackets reads
// as one "]", and backticks stay part of it. A USE counts at the start of the text, after a
// semicolon or after a comment, but not after a newline, a GO line or other words on the same
// statement. A bare or empty target, a missing space before the name, and text ending inside a
// quote all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Cases, LastUseTarget,
    ::testing::Values(UseCase{"USE sales", "sales"}, UseCase{"use Sales;", "Sales"}, UseCase{"Use [my db]", "my db"},
                      UseCase{"USE [a]]b]", "a]b"}, UseCase{"USE \"quoted name\"", "quoted name"},
                      UseCase{"USE a; USE b", "b"}, UseCase{"USE a\nUSE b", "a"}, UseCase{"USE a\nGO\nUSE b", "a"},
                      UseCase{"SELECT 1; USE b", "b"}, UseCase{"SELECT 1 USE b", std::nullopt},
                      UseCase{"-- note\nUSE b", "b"}, UseCase{"/* note */ USE b", "b"}, UseCase{"'x' USE b", "b"},
                      UseCase{"USE", std::nullopt}, UseCase{"USE ; USE b", "b"}, UseCase{"USE []", std::nullopt},
                      UseCase{"USEdb", std::nullopt}, UseCase{"USE[sales]", std::nullopt},
                      UseCase{"USE sales -- note", "sales"}, UseCase{"USE `x`", "`x`"},
                      UseCase{"USE a; SELECT 1", "a"}, UseCase{"SELECT 1", std::nullopt}, UseCase{"", std::nullopt},
                      UseCase{"SELECT 'unterminated; USE b", std::nullopt}, UseCase{"USE \"open", "open"},
                      UseCase{"\xc3\xa9 USE b", std::nullopt}));

// One case for is_safe_to_retry: the text, and whether it may be sent a second time after the
// connection was lost.
struct RetryCase {
    const char* text;
    bool safe;
};

class IsSafeToRetry : public ::testing::TestWithParam<RetryCase> {};

// The text is streamed with any failure, so the failing case shows its own input.
TEST_P(IsSafeToRetry, JudgesTheText) { EXPECT_EQ(db::is_safe_to_retry(GetParam().text), GetParam().safe) << GetParam().text; }

INSTANTIATE_TEST_SUITE_P(
    Cases, IsSafeToRetry,
    ::testing::Values(
        RetryCase{"SELECT 1", true}, RetryCase{"select 1; SELECT 2;", true}, RetryCase{"", false},
        RetryCase{"   ", false}, RetryCase{";", false}, RetryCase{"-- only a comment", false},
        RetryCase{"/* only a comment */", false}, RetryCase{"SELECT * INTO t2 FROM t1", false},
        RetryCase{"WITH c AS (SELECT 1) DELETE FROM t", false}, RetryCase{"SELECT 'DROP TABLE x'", true},
        RetryCase{"SELECT [delete] FROM t", true}, RetryCase{"SELECT 1 -- DROP", true},
        RetryCase{"SELECT \"update\" FROM t", true}, RetryCase{"SELECT `update` FROM t", true},
        RetryCase{"SELECT updated_at FROM t", true}, RetryCase{"SELECT t.Update FROM t", false},
        RetryCase{"(SELECT 1)", true}, RetryCase{"SELECT 1; ()", false}, RetryCase{"SELECT 1; 'x'", true},
        RetryCase{"/* a /* b */ DROP */ SELECT 1", false}, RetryCase{"EXEC sp_who", false},
        RetryCase{"USE master", false}, RetryCase{"BEGIN TRAN", false}, RetryCase{"SET NOCOUNT ON", true},
        RetryCase{"SET IDENTITY_INSERT t ON", true}, RetryCase{"PRAGMA table_info(t)", true},
        RetryCase{"DECLARE @x int", true}, RetryCase{"SELECT $$DROP$$", false},
        // Quoting the masker cannot follow is never safe: an escaped quote inside a literal, or
        // dollar quoting, could hide a change from it.
        RetryCase{"SELECT 'a\\'; DELETE FROM t; -- '", false}, RetryCase{"SELECT 'C:\\temp'", false},
        RetryCase{"SELECT $$ ' $$; DELETE FROM t; -- '", false},
        RetryCase{"SELECT $tag$ ' $tag$; DELETE FROM t; -- '", false}, RetryCase{"SELECT $1", true},
        RetryCase{"UPDATE t SET a = 1", false}, RetryCase{"SHOW TABLES", true},
        RetryCase{"EXPLAIN SELECT 1", true}));

}  // namespace
