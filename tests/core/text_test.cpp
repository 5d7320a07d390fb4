// Unicode White_Space trimming and the UTF-8 helpers.
#include <gtest/gtest.h>

#include "base/text_trim.hpp"
#include "base/utf8.hpp"

namespace {

TEST(TextTrim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  a b  ", "a b"},
        {"\t\n\v\f\ra\r\n", "a"},
        {"\xC2\x85" "a" "\xC2\xA0", "a"},                       // NEL, no-break space
        {"\xE1\x9A\x80" "a" "\xE2\x80\x8A", "a"},               // ogham space mark, hair space
        {"\xE2\x80\xA8\xE2\x80\xA9" "a" "\xE2\x80\xAF\xE2\x81\x9F\xE3\x80\x80", "a"},
        {"\xE2\x80\x8B" "a", "\xE2\x80\x8B" "a"},               // zero-width space is not White_Space
        {"\xEF\xBB\xBF" "a", "\xEF\xBB\xBF" "a"},               // nor is the byte-order mark
        {" \xC3\xA9 ", "\xC3\xA9"},
        {"   ", ""},
        {"", ""},
        {" \xFF ", "\xFF"},  // invalid bytes are kept
    };
    for (const auto& c : cases) EXPECT_EQ(std::string(text::trim(c.in)), c.out) << c.in;
}

TEST(Utf8, ValidityAndLossyConversion) {
    EXPECT_TRUE(utf8::is_valid("plain \xC3\xA9 \xF0\x9F\x98\x80"));
    EXPECT_FALSE(utf8::is_valid("\xC3"));
    EXPECT_FALSE(utf8::is_valid("\xED\xA0\x80"));  // an encoded surrogate
    EXPECT_FALSE(utf8::is_valid("\xC0\xAF"));      // an overlong form
    EXPECT_EQ(utf8::lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(utf8::lossy("\xE2\x82"), "\xEF\xBF\xBD");  // a cut sequence is one replacement
}

TEST(Utf8, ClipKeepsTheFirstTwoHundredCharactersOfAnEchoedValue) {
    EXPECT_EQ(utf8::clip("short"), "short");
    EXPECT_EQ(utf8::clip(std::string(200, 'a')), std::string(200, 'a'));
    EXPECT_EQ(utf8::clip(std::string(201, 'a')), std::string(200, 'a') + "\xE2\x80\xA6");
    // Characters, not bytes: a two-byte letter is never split.
    std::string accents;
    for (int i = 0; i < 300; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(utf8::clip(accents), accents.substr(0, 400) + "\xE2\x80\xA6");
    EXPECT_EQ(utf8::clip(std::string(50'000'000, 'x')).size(), 203u);
}

}  // namespace
