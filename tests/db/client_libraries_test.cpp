// libpq, libcurl and ICU are mapped only when a PostgreSQL connection, a token request or a letter
// past ASCII needs them, so a start of the program that uses none of them does not pay for them.
#include <link.h>

#include <libpq-fe.h>
#include <pg_config.h>

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "aad/http_library.hpp"
#include "db/libpq_library.hpp"
#include "db/text.hpp"

namespace {

bool mapped(std::string_view name) {
    struct Search {
        std::string_view name;
        bool found = false;
    } search{name};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && std::string_view(info->dlpi_name).find(s->name) != std::string_view::npos)
                s->found = true;
            return 0;
        },
        &search);
    return search.found;
}

TEST(ClientLibraries, LibpqIsMappedOnlyOnceLoadedAndThenAnswers) {
    EXPECT_FALSE(mapped("libpq.so"));
    ASSERT_TRUE(db::libpq::load().has_value());
    EXPECT_TRUE(mapped("libpq.so"));
    // The forwards reach the library: its version is the one the program was built against.
    EXPECT_EQ(PQlibVersion() / 10000, PG_VERSION_NUM / 10000);
}

TEST(ClientLibraries, LibcurlIsMappedOnlyOnceLoaded) {
    EXPECT_FALSE(mapped("libcurl.so"));
    ASSERT_TRUE(aad::load_http_library().has_value());
    EXPECT_TRUE(mapped("libcurl.so"));
}

TEST(ClientLibraries, UnicodeLibraryIsMappedOnlyByALetterPastAscii) {
    EXPECT_TRUE(db::is_word_char(U'x'));
    EXPECT_FALSE(mapped("libicuuc.so"));
    // Its classes, not the fallback that counts every such code point as a letter.
    EXPECT_TRUE(db::is_alphabetic(U'\u00E9'));
    EXPECT_TRUE(mapped("libicuuc.so"));
    EXPECT_FALSE(db::is_alphabetic(U'\u0663'));  // ARABIC-INDIC DIGIT THREE
    EXPECT_TRUE(db::is_word_char(U'\u0663'));
    EXPECT_FALSE(db::is_word_char(U'\u2192'));   // RIGHTWARDS ARROW
}

}  // namespace
