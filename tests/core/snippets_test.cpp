// The snippet store: abbreviation rule, uniqueness, order, and removal.
#include <thread>

#include <gtest/gtest.h>

#include "store/snippets.hpp"
#include "support.hpp"

namespace {

using coretest::read_file;
using coretest::write_file;

// Builds a save request for the given abbreviation and expansion and leaves the other two fields
// empty. The default expansion is not blank, so in most tests only the abbreviation decides
// whether a save passes.
models::SaveSnippetRequest snippet(std::string abbreviation, std::string expansion = "SELECT 1") {
    return {std::nullopt, std::move(abbreviation), "", std::move(expansion)};
}

// Lists the stored abbreviations in file order. A failed load surfaces through value() and fails
// the calling test.
std::vector<std::string> abbreviations() {
    std::vector<std::string> out;
    const auto list = snippets::load_all().value();
    for (const auto& s : list) out.push_back(s.abbreviation);
    return out;
}

class Snippets : public coretest::ConfigTest {};

TEST_F(Snippets, AbbreviationRule) {
    const std::string rule = "abbreviation must start with a letter or underscore, followed by letters, digits, _ # or $";
    const std::pair<std::string, std::string> cases[] = {
        {"  sel  ", ""}, {"_x#1$", ""}, {"Z9", ""},
        {"", "abbreviation is required"}, {" \t ", "abbreviation is required"},
        {"1abc", rule}, {"a-b", rule}, {"a b", rule}, {"\xC3\xA9", rule}, {"a\xC3\xA9", rule}, {"#a", rule},
    };
    // A case with an empty expected message must save. Every other case must fail with exactly its
    // message, and the blank ones report the required-field message rather than the character
    // rule.
    for (const auto& [abbreviation, error] : cases) {
        auto saved = snippets::upsert(snippet(abbreviation));
        if (error.empty()) {
            ASSERT_TRUE(saved) << abbreviation << ": " << saved.error();
        } else {
            ASSERT_FALSE(saved) << abbreviation;
            EXPECT_EQ(saved.error(), error) << abbreviation;
        }
    }
    // Failing cases leave the file untouched, so only the three valid ones are stored, trimmed ("
    // sel  " becomes "sel") and sorted by lower-cased key. "_x#1$" comes first because '_' (0x5F)
    // sorts below every lower-case letter, and "z9" follows "sel".
    EXPECT_EQ(abbreviations(), (std::vector<std::string>{"_x#1$", "sel", "Z9"}));
}

TEST_F(Snippets, ExpansionIsRequiredAndKeptAsGiven) {
    // A whitespace-only expansion is refused before anything is written, so the document never
    // comes into existence. The valid one below is then stored byte for byte, while the
    // description is trimmed.
    auto blank = snippets::upsert(snippet("a", " \n\t\r\n "));
    ASSERT_FALSE(blank);
    EXPECT_EQ(blank.error(), "expansion is required");
    EXPECT_FALSE(std::filesystem::exists(document("snippets.json")));
    auto request = snippet("a", "  SELECT *\nFROM t\n");
    request.description = "  all rows  ";
    auto saved = snippets::upsert(request);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->expansion, "  SELECT *\nFROM t\n");
    EXPECT_EQ(saved->description, "all rows");
    EXPECT_EQ(saved->id.size(), 36u);
}

TEST_F(Snippets, DuplicatesIgnoreAsciiCaseExceptForTheSameSnippet) {
    auto sel = snippets::upsert(snippet("sel"));
    ASSERT_TRUE(sel);
    // " SEL " is trimmed before the clash check, which ignores ASCII case, so it meets "sel". The
    // message quotes the trimmed form.
    auto duplicate = snippets::upsert(snippet(" SEL "));
    ASSERT_FALSE(duplicate);
    EXPECT_EQ(duplicate.error(), "a snippet with abbreviation \"SEL\" already exists");

    auto same = snippet("SEL", "SELECT 2");
    // Carrying the existing id makes this an update of that record. A record's own abbreviation is
    // no clash, so the single record takes the new case and expansion.
    same.id = sel->id;
    ASSERT_TRUE(snippets::upsert(same));
    auto list = snippets::load_all().value();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].abbreviation, "SEL");
    EXPECT_EQ(list[0].expansion, "SELECT 2");
}

TEST_F(Snippets, EverySaveSortsByLowerCasedAbbreviation) {
    for (const char* a : {"Zeta", "alpha", "_x", "al", "a1"}) ASSERT_TRUE(snippets::upsert(snippet(a)));
    // The keys are "_x", "a1", "al", "alpha" and "zeta": '_' precedes letters, '1' (0x31) precedes
    // 'l', and a prefix sorts before its longer form.
    EXPECT_EQ(abbreviations(), (std::vector<std::string>{"_x", "a1", "al", "alpha", "Zeta"}));
}

TEST_F(Snippets, HandEditedOrderIsListedAsIsUntilTheNextSave) {
    std::filesystem::create_directories(config_folder());
    write_file(document("snippets.json"), R"([
      {"id":"1","abbreviation":"b","description":"","expansion":"x"},
      {"id":"2","abbreviation":"A","description":"first A","expansion":"x"},
      {"id":"3","abbreviation":"a","description":"second a","expansion":"x"}])");
    // load_all returns the hand-written order because sorting happens only when upsert writes.
    // After "c" is added the keys are a, a, b, c, and the stable sort keeps "A" before "a" as in
    // the file.
    EXPECT_EQ(abbreviations(), (std::vector<std::string>{"b", "A", "a"}));
    ASSERT_TRUE(snippets::upsert(snippet("c")));
    auto list = snippets::load_all().value();
    ASSERT_EQ(list.size(), 4u);
    // Equal keys keep their relative order.
    EXPECT_EQ(list[0].description, "first A");
    EXPECT_EQ(list[1].description, "second a");
    EXPECT_EQ(list[2].abbreviation, "b");
    EXPECT_EQ(list[3].abbreviation, "c");
}

TEST_F(Snippets, SortKeyLowerCasesBeyondAscii) {
    EXPECT_EQ(snippets::sort_key("AbC"), "abc");
    EXPECT_EQ(snippets::sort_key("\xC3\x89T\xC3\x89"), "\xC3\xA9t\xC3\xA9");  // ÉTÉ
    EXPECT_EQ(snippets::sort_key("\xCE\xA3"), "\xCF\x83");                     // Σ
}

TEST_F(Snippets, RemovingAnUnknownIdFailsAndWritesNothing) {
    // An unknown id fails before any write, so no document is created. Later, with a file present,
    // its bytes stay identical, and removing the only snippet leaves an empty array rather than no
    // file.
    auto removed = snippets::remove("nope");
    ASSERT_FALSE(removed);
    EXPECT_EQ(removed.error(), "unknown snippet id");
    EXPECT_FALSE(std::filesystem::exists(document("snippets.json")));

    auto saved = snippets::upsert(snippet("sel"));
    const std::string before = read_file(document("snippets.json"));
    EXPECT_EQ(snippets::remove("nope").error(), "unknown snippet id");
    EXPECT_EQ(read_file(document("snippets.json")), before);
    ASSERT_TRUE(snippets::remove(saved->id));
    EXPECT_EQ(read_file(document("snippets.json")), "[]");
}

TEST_F(Snippets, ParseErrorsArePrefixed) {
    std::filesystem::create_directories(config_folder());
    write_file(document("snippets.json"), R"([{"id":"1"}])");
    // Column 11 is the closing brace of the record that lacks the field. upsert loads the file
    // before saving, so it fails with the same prefixed message.
    EXPECT_EQ(snippets::load_all().error(), "parse snippets: missing field `abbreviation` at line 1 column 11");
    EXPECT_EQ(snippets::upsert(snippet("a")).error(), "parse snippets: missing field `abbreviation` at line 1 column 11");
}

TEST_F(Snippets, ConcurrentSavesKeepEverySnippet) {
    constexpr int kThreads = 12;
    std::vector<std::thread> threads;
    // Each thread adds a distinct abbreviation, and all twelve must be in the file afterwards, so
    // no concurrent read-modify-write may drop another thread's record. A failed ASSERT inside the
    // lambda only returns from the lambda but is still recorded against the test.
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] { ASSERT_TRUE(snippets::upsert(snippet("s" + std::to_string(t)))); });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(snippets::load_all().value().size(), std::size_t(kThreads));
}

}  // namespace
