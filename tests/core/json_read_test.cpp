// The core's own JSON reader: what it refuses and with which text, and what it decodes.
#include <string>

#include <gtest/gtest.h>

#include "base/json_read.hpp"

namespace {

TEST(JsonRead, RefusesWithTheExactText) {
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {R"({"a":1,})", "trailing comma at line 1 column 8"},
        {"[1,2,]", "trailing comma at line 1 column 6"},
        {R"("\ud800")", "unexpected end of hex escape at line 1 column 7"},
        {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
        {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
        {"1e400", "number out of range at line 1 column 5"},
        {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
        {"{\"a\":\n 1 2}", "expected `,` or `}` at line 2 column 4"},
        {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded at line 1 column 129"},
    };
    for (const auto& c : cases) {
        // parse returns a value that is false on failure, with the reason in error().
        auto parsed = json_read::parse(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error(), c.error) << c.text;
    }
}

TEST(JsonRead, DecodesSurrogatePairsToTheirCodePoint) {
    auto parsed = json_read::parse(R"(["\ud83d\ude00", "\u00e9\u20ac", "\uD834\uDD1E"])");
    ASSERT_TRUE(parsed) << parsed.error();
    ASSERT_EQ(parsed->items.size(), 3u);
    EXPECT_EQ(parsed->items[0].text, "\xF0\x9F\x98\x80");  // U+1F600
    EXPECT_EQ(parsed->items[1].text, "\xC3\xA9\xE2\x82\xAC");
    EXPECT_EQ(parsed->items[2].text, "\xF0\x9D\x84\x9E");  // U+1D11E, upper-case hex
}

// Exactly kMaxDepth levels must parse. With the 129-bracket refusal above, this pins the limit on
// both sides.
TEST(JsonRead, NestingUpToTheLimitIsRead) {
    const std::size_t depth = json_read::kMaxDepth;
    auto parsed = json_read::parse(std::string(depth, '[') + std::string(depth, ']'));
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->type, json_read::Value::Type::Array);
}

}  // namespace
