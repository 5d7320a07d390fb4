// Records and their JSON forms: strict reading (object and array form), exact writing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

#include "base/json_writer.hpp"
#include "store/models.hpp"

namespace {

using models::AuthMethod;
using models::DbKind;

// One saved connection with only the required keys; `extra` is spliced in before the closing
// brace so a case can add or repeat members.
std::string connection_text(const std::string& port = "5432", const std::string& extra = "") {
    // The port is spliced in raw, so cases can pass strings, fractions or signs. The 63-character
    // prefix puts the port at column 64; for example, "65536" ends at column 68, the column its
    // error names.
    return R"([{"id":"c1","name":"Local","kind":"postgres","host":"h","port":)" + port +
           R"(,"database":"d","username":"u")" + extra + "}]";
}

// Absent optional keys take defaults: encrypt false, sql auth, tenant "common", a fixed client id,
// and no file path or color. Writing puts every key back, nulls included, in a fixed order.
TEST(ModelsRead, MissingOptionalKeysTakeDefaultsAndAreAllWrittenBack) {
    auto list = models::read_connections(connection_text());
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 1u);
    const auto& c = list->front();
    EXPECT_FALSE(c.encrypt);
    EXPECT_EQ(c.auth_method, AuthMethod::Sql);
    EXPECT_EQ(c.tenant_id, "common");
    EXPECT_EQ(c.client_id, "04b07795-8ddb-461a-bbee-02f9e1bf7b46");
    EXPECT_FALSE(c.file_path);
    EXPECT_FALSE(c.color);
    EXPECT_EQ(models::to_json(c),
              R"({"id":"c1","name":"Local","kind":"postgres","host":"h","port":5432,"database":"d",)"
              R"("username":"u","encrypt":false,"authMethod":"sql","tenantId":"common",)"
              R"("clientId":"04b07795-8ddb-461a-bbee-02f9e1bf7b46","filePath":null,"color":null})");
}

// Unknown keys, including a nested one and a "password", are read past and not kept, so the
// password text does not reach the written form.
TEST(ModelsRead, ExtraKeysAreSkippedAndDroppedOnWrite) {
    auto list = models::read_connections(connection_text("1", R"(,"password":"secret","x":{"deep":[1,2]})"));
    ASSERT_TRUE(list) << list.error();
    EXPECT_EQ(models::to_json(*list).find("secret"), std::string::npos);
}

struct ReadCase {
    std::string name;
    std::string text;
    std::string error;  // empty: the text must read
};

// gtest prints the case name on failure instead of the struct's bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class ConnectionListReading : public ::testing::TestWithParam<ReadCase> {};

// Errors are compared as whole strings, position included.
TEST_P(ConnectionListReading, GivesTheReadersText) {
    const auto& c = GetParam();
    auto list = models::read_connections(c.text);
    if (c.error.empty()) {
        EXPECT_TRUE(list) << list.error();
    } else {
        ASSERT_FALSE(list) << "read although it should fail";
        EXPECT_EQ(list.error(), c.error);
    }
}

// An object without its closing brace, so cases can append members. "[" plus kBase is 90 columns,
// so in encrypt_null the null ends at column 105.
const std::string kBase = R"({"id":"c1","name":"n","kind":"postgres","host":"h","port":1,"database":"d","username":"u")";

// The array form needs at least 7 values out of 13, and a 14th is refused as trailing characters.
// Type errors point at the last character of the offending value. The lambda turns each case's
// name into its test name.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionListReading,
    ::testing::Values(
        ReadCase{"port_max", connection_text("65535"), ""},
        ReadCase{"port_too_large", connection_text("65536"),
                 "invalid value: integer `65536`, expected u16 at line 1 column 68"},
        ReadCase{"port_negative", connection_text("-1"), "invalid value: integer `-1`, expected u16 at line 1 column 65"},
        ReadCase{"port_fraction", connection_text("1.5"),
                 "invalid type: floating point `1.5`, expected u16 at line 1 column 66"},
        ReadCase{"port_exponent", connection_text("1e3"),
                 "invalid type: floating point `1000.0`, expected u16 at line 1 column 66"},
        ReadCase{"port_as_string", connection_text("\"5432\""),
                 "invalid type: string \"5432\", expected u16 at line 1 column 69"},
        ReadCase{"port_missing",
                 R"([{"id":"c1","name":"n","kind":"postgres","host":"h","database":"d","username":"u"}])",
                 "missing field `port` at line 1 column 82"},
        ReadCase{"id_missing", R"([{"name":"n","kind":"postgres","host":"h","port":1,"database":"d","username":"u"}])",
                 "missing field `id` at line 1 column 81"},
        ReadCase{"file_path_null", "[" + kBase + R"(,"filePath":null}])", ""},
        ReadCase{"encrypt_null", "[" + kBase + R"(,"encrypt":null}])",
                 "invalid type: null, expected a boolean at line 1 column 105"},
        ReadCase{"tenant_null", "[" + kBase + R"(,"tenantId":null}])",
                 "invalid type: null, expected a string at line 1 column 106"},
        ReadCase{"kind_null", R"([{"id":"c1","name":"n","kind":null}])", "expected value at line 1 column 31"},
        ReadCase{"kind_number", R"([{"id":"c1","name":"n","kind":3}])", "expected value at line 1 column 31"},
        ReadCase{"kind_wrong_case", R"([{"kind":"Postgres"}])",
                 "unknown variant `Postgres`, expected one of `sqlserver`, `postgres`, `mysql`, `sqlite` at line 1 "
                 "column 19"},
        ReadCase{"kind_longer", R"([{"kind":"postgresql"}])",
                 "unknown variant `postgresql`, expected one of `sqlserver`, `postgres`, `mysql`, `sqlite` at line "
                 "1 column 21"},
        ReadCase{"auth_unknown", "[" + kBase + R"(,"authMethod":"aad"}])",
                 "unknown variant `aad`, expected `sql` or `aad_interactive` at line 1 column 109"},
        ReadCase{"name_twice_same_value", R"([{"id":"c1","name":"n","name":"n"}])",
                 "duplicate field `name` at line 1 column 29"},
        ReadCase{"optional_key_twice", "[" + kBase + R"(,"color":null,"color":null}])",
                 "duplicate field `color` at line 1 column 111"},
        ReadCase{"array_form_shortest",
                 R"([["c1","n","sqlite","",0,"",""]])", ""},
        ReadCase{"array_form_too_short", R"([["c1","n","sqlite","",0,""]])",
                 "invalid length 6, expected struct ConnectionInfo with 13 elements at line 1 column 28"},
        ReadCase{"array_form_too_long",
                 R"([["c1","n","sqlite","",0,"","",false,"sql","t","c",null,null,1]])",
                 "trailing characters at line 1 column 62"},
        ReadCase{"record_not_object", R"(["c1"])", "invalid type: string \"c1\", expected struct ConnectionInfo at line 1 column 5"},
        ReadCase{"empty_array", "[]", ""},
        ReadCase{"blank_around", " \n[]\r\n\t", ""},
        ReadCase{"empty_text", "", "EOF while parsing a value at line 1 column 0"},
        ReadCase{"blank_text", "  \n ", "EOF while parsing a value at line 2 column 1"},
        ReadCase{"text_after_array", "[] x", "trailing characters at line 1 column 4"},
        ReadCase{"not_an_array", "{}", "invalid type: map, expected a sequence at line 1 column 1"},
        ReadCase{"second_element_fails", "[" + kBase + "}, 5]", "invalid type: integer `5`, expected struct ConnectionInfo at line 1 column 94"},
        ReadCase{"syntax_error_position", "[\n  {\"id\": }\n]", "expected value at line 2 column 10"},
        ReadCase{"unterminated", "[{\"id\":\"c1", "EOF while parsing a string at line 1 column 10"}),
    [](const auto& info) { return info.param.name; });

// kind can be the bare string or a one-member object whose value is null. Any other value is
// refused as "expected unit".
TEST(ModelsRead, KindAcceptsTheStringOrTheOneMemberObject) {
    for (const std::string kind : {R"("sqlite")", R"({"sqlite":null})"}) {
        auto list = models::read_connections(R"([{"id":"c","name":"n","kind":)" + kind +
                                             R"(,"host":"","port":0,"database":"","username":""}])");
        ASSERT_TRUE(list) << kind << ": " << list.error();
        EXPECT_EQ(list->front().kind, DbKind::Sqlite);
    }
    auto bad = models::read_connections(R"([{"id":"c","kind":{"sqlite":1}}])");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected unit at line 1 column 29");
}

// id and port, whether missing or null, read as empty optionals. password must be present but may
// be empty.
TEST(ModelsRead, RequestWithoutIdAndPortReadsThemAsAbsent) {
    for (const auto& text : {R"({"name":"n","kind":"mysql","host":"h","database":"d","username":"u","password":""})",
                             R"({"id":null,"port":null,"name":"n","kind":"mysql","host":"h","database":"d",
                                 "username":"u","password":""})"}) {
        auto request = models::read_save_connection_request(nlohmann::json::parse(text));
        ASSERT_TRUE(request) << request.error();
        EXPECT_FALSE(request->id);
        EXPECT_FALSE(request->port);
        EXPECT_EQ(request->password, "");
        EXPECT_EQ(request->tenant_id, "common");
    }
}

// Requests are read from a value nlohmann has already parsed, so their errors carry no line or
// column.
TEST(ModelsRead, RequestErrorsCarryNoPosition) {
    struct Case {
        const char* json;
        const char* error;
    } cases[] = {
        {R"({"name":"n","kind":"mysql","host":"h","database":"d","username":"u"})", "missing field `password`"},
        {R"({"name":"n","kind":5})", "invalid type: integer `5`, expected string or map"},
        {R"({"name":"n","kind":"MySQL"})",
         "unknown variant `MySQL`, expected one of `sqlserver`, `postgres`, `mysql`, `sqlite`"},
        {R"([null,"n","postgres","h",null,"d","u"])",
         "invalid length 7, expected struct SaveConnectionRequest with 14 elements"},
        {R"("text")", "invalid type: string \"text\", expected struct SaveConnectionRequest"},
        {R"({"name":"n","kind":"mysql","host":"h","port":70000})", "invalid value: integer `70000`, expected u16"},
    };
    for (const auto& c : cases) {
        auto request = models::read_save_connection_request(nlohmann::json::parse(c.json));
        ASSERT_FALSE(request) << c.json;
        EXPECT_EQ(request.error(), c.error) << c.json;
    }
}

// The array form of a request accepts 8 values and fills the rest with defaults; the case above
// shows that 7 are refused.
TEST(ModelsRead, RequestArrayOfEightValuesTakesDefaultsForTheRest) {
    auto request = models::read_save_connection_request(
        nlohmann::json::parse(R"([null,"n","sqlserver","h",null,"d","u","pw"])"));
    ASSERT_TRUE(request) << request.error();
    EXPECT_EQ(request->kind, DbKind::SqlServer);
    EXPECT_EQ(request->password, "pw");
    EXPECT_FALSE(request->encrypt);
    EXPECT_EQ(request->auth_method, AuthMethod::Sql);
    EXPECT_EQ(request->client_id, models::default_aad_client_id());
}

// Object and array forms can be mixed in one list. The missing-field error points at column 49,
// the object's closing brace.
TEST(ModelsRead, SnippetsAndSnippetRequests) {
    auto list = models::read_snippets(R"([{"id":"1","abbreviation":"sel","description":"","expansion":"SELECT"},
                                          ["2","ins","d","INSERT"]])");
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[1].expansion, "INSERT");

    auto missing = models::read_snippets(R"([{"id":"1","abbreviation":"sel","description":""}])");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "missing field `expansion` at line 1 column 49");

    auto request = models::read_save_snippet_request(
        nlohmann::json::parse(R"({"abbreviation":"a","description":"","expansion":"x"})"));
    ASSERT_TRUE(request) << request.error();
    EXPECT_FALSE(request->id);
    auto short_array = models::read_save_snippet_request(nlohmann::json::parse(R"([null,"a","d"])"));
    ASSERT_FALSE(short_array);
    EXPECT_EQ(short_array.error(), "invalid length 3, expected struct SaveSnippetRequest with 4 elements");
}

// The text reader refuses at level 129, just as json_read does. The already-parsed value is
// refused at its first wrong type, before its depth matters.
TEST(ModelsRead, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto list = models::read_connections(deep);
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error(), "recursion limit exceeded at line 1 column 129");

    const auto value = nlohmann::json::parse("{\"name\":" + deep + "}");
    auto request = models::read_save_connection_request(value);
    ASSERT_FALSE(request);
    EXPECT_EQ(request.error(), "invalid type: sequence, expected a string");
}

// Leading and trailing spaces are cut, Unicode spaces such as U+3000 and U+00A0 included. A blank
// tenant becomes "common" and a blank client id becomes the default. Client ids are not checked to
// be GUIDs.
TEST(ModelsNormalize, TenantAndClientIdentifiers) {
    EXPECT_EQ(models::normalize_tenant_id("  contoso.example \t"), "contoso.example");
    EXPECT_EQ(models::normalize_tenant_id("   "), "common");
    EXPECT_EQ(models::normalize_tenant_id("\xE3\x80\x80" "t1" "\xC2\xA0"), "t1");  // ideographic, no-break space
    EXPECT_EQ(models::normalize_client_id(""), "04b07795-8ddb-461a-bbee-02f9e1bf7b46");
    EXPECT_EQ(models::normalize_client_id(" not-a-guid "), "not-a-guid");
}

TEST(ModelsWrite, StringsUseTheExactEscapes) {
    models::Snippet s{"i", "a", "line\nquote\" back\\ tab\t bell\x07 del\x7F", "\xC3\xA9t\xC3\xA9 \r\b\f"};
    EXPECT_EQ(models::to_json(s),
              "{\"id\":\"i\",\"abbreviation\":\"a\",\"description\":\"line\\nquote\\\" back\\\\ tab\\t bell\\u0007 "
              "del\x7F\",\"expansion\":\"\xC3\xA9t\xC3\xA9 \\r\\b\\f\"}");
}

// The pretty form indents by two spaces, puts ": " after keys and has no final newline: 1 + 1 + 13
// members + 1 + 1 = 17 lines. An empty list is "[]" in both forms.
TEST(ModelsWrite, PrettyFormOfOneConnectionHasSeventeenLines) {
    auto list = models::read_connections(connection_text());
    ASSERT_TRUE(list);
    (*list)[0].color = "#aabbcc";
    const std::string expected =
        "[\n"
        "  {\n"
        "    \"id\": \"c1\",\n"
        "    \"name\": \"Local\",\n"
        "    \"kind\": \"postgres\",\n"
        "    \"host\": \"h\",\n"
        "    \"port\": 5432,\n"
        "    \"database\": \"d\",\n"
        "    \"username\": \"u\",\n"
        "    \"encrypt\": false,\n"
        "    \"authMethod\": \"sql\",\n"
        "    \"tenantId\": \"common\",\n"
        "    \"clientId\": \"04b07795-8ddb-461a-bbee-02f9e1bf7b46\",\n"
        "    \"filePath\": null,\n"
        "    \"color\": \"#aabbcc\"\n"
        "  }\n"
        "]";
    EXPECT_EQ(models::to_pretty_json(*list), expected);
    EXPECT_EQ(models::to_pretty_json(std::vector<models::ConnectionInfo>{}), "[]");
    EXPECT_EQ(models::to_json(std::vector<models::ConnectionInfo>{}), "[]");
}

// Commas, braces and colons inside strings are not taken as structure, and the pretty text reads
// back to the same values.
TEST(ModelsWrite, PrettyFormKeepsPunctuationInsideStrings) {
    std::vector<models::Snippet> list{{"1", "a", "x, {y}: [z] \"q\"", "SELECT 1,\n2"}, {"2", "b", "", ""}};
    const std::string pretty = models::to_pretty_json(list);
    EXPECT_EQ(pretty,
              "[\n  {\n    \"id\": \"1\",\n    \"abbreviation\": \"a\",\n    \"description\": \"x, {y}: [z] \\\"q\\\"\",\n"
              "    \"expansion\": \"SELECT 1,\\n2\"\n  },\n  {\n    \"id\": \"2\",\n    \"abbreviation\": \"b\",\n"
              "    \"description\": \"\",\n    \"expansion\": \"\"\n  }\n]");
    auto back = models::read_snippets(pretty);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ((*back)[0].description, list[0].description);
}

// rows.json holds the written rows joined by commas without outer brackets; the writer wraps them
// in []. An empty rows value gives "rows":[], and an absent rows_affected gives null.
TEST(ModelsWrite, ResultsAndOutcomes) {
    EXPECT_EQ(models::ExecOutcome::body({}), R"({"results":[],"error":null})");
    models::QueryResult r;
    r.columns = {"a", "b"};
    r.rows.json = R"([1,"x"],[null,true])";
    r.rows.count = 2;
    r.duration_ms = 7;
    EXPECT_EQ(models::to_json(std::vector<models::QueryResult>{r}),
              R"([{"columns":["a","b"],"rows":[[1,"x"],[null,true]],"duration_ms":7,"rows_affected":null,"messages":[]}])");
    r.rows = {};
    r.rows_affected = 3;
    r.messages = {"3 rows affected"};
    models::ExecOutcome outcome;
    outcome.results.push_back(r);
    outcome.error = "boom";
    EXPECT_EQ(models::ExecOutcome::body(outcome),
              R"({"results":[{"columns":["a","b"],"rows":[],"duration_ms":7,"rows_affected":3,)"
              R"("messages":["3 rows affected"]}],"error":"boom"})");
    // Brace order: schema, name, then columns as name, data_type and nullable.
    models::SchemaTable t{"dbo", "t", {{"id", "int", false}}};
    EXPECT_EQ(models::to_json(std::vector<models::SchemaTable>{t}),
              R"([{"schema":"dbo","name":"t","columns":[{"name":"id","data_type":"int","nullable":false}]}])");
}

// The reply is built in the buffer of the biggest set's rows; whichever set that is, and however
// big, the text is the one the plain writer gives.
TEST(ModelsWrite, OutcomeBodyIsTheSameTextWhereverTheBiggestSetIs) {
    // Two columns, one of them with a quote that needs escaping, plus a fixed duration and one
    // message, so every part of a set is written.
    auto set = [](std::string name, std::string rows, std::size_t count) {
        models::QueryResult r;
        r.columns = {std::move(name), "q\"uote"};
        r.rows.json = std::move(rows);
        r.rows.count = count;
        r.duration_ms = 3;
        r.messages = {"done"};
        return r;
    };
    // Big enough for the large-buffer path of the writer's growth (several MiB).
    std::string big;
    // Grows past 9 MiB (9 << 20 = 9,437,184 bytes), with rows of varying text so a misplaced byte
    // would show.
    for (std::size_t i = 0; big.size() < (std::size_t{9} << 20); ++i) {
        if (i > 0) big.push_back(',');
        big += "[" + std::to_string(i) + ",\"row " + std::to_string(i * 7919 % 100003) + "\"]";
    }
    // The big set is placed alone, in the middle and first, mixed with empty sets, or left out
    // altogether.
    const std::vector<std::vector<models::QueryResult>> cases{
        {set("a", big, 1)},
        {set("a", "[1]", 1), set("b", big, 2), set("c", R"(["x",null])", 1)},
        {set("a", big, 1), set("b", "", 0), set("c", "[2],[3]", 2)},
        {set("a", "", 0), set("b", "[true]", 1)},
        {set("a", "", 0)},
    };
    for (const auto& results : cases) {
        for (const bool failed : {false, true}) {
            models::ExecOutcome outcome;
            outcome.results = results;
            if (failed) outcome.error = "stopped \"here\"";
            // The expected text is assembled from the plain to_json of the sets and the error, and
            // body() has to produce the same bytes.
            const std::string expected = R"({"results":)" + models::to_json(results) + R"(,"error":)" +
                                         (failed ? R"("stopped \"here\"")" : "null") + "}";
            const std::string body = models::ExecOutcome::body(std::move(outcome));
            ASSERT_EQ(body.size(), expected.size());
            // == inside EXPECT_TRUE keeps gtest from printing megabytes; only the offset of the
            // first difference is shown.
            EXPECT_TRUE(body == expected) << "first difference at "
                                          << std::mismatch(body.begin(), body.end(), expected.begin()).first - body.begin();
        }
    }
}

// Sets kept as written text (however many, wherever the split between written sets and records
// falls, however they were joined) give the reply the records give, with every duration filled.
TEST(ModelsWrite, WrittenSetsGiveTheTextOfTheirRecords) {
    // Even counts add column types. Sets with affected rows get two messages, one with a quote and
    // a newline. The second column name has a non-ASCII letter and a tab.
    auto set = [](std::string rows, std::size_t count, std::optional<std::uint64_t> affected) {
        models::QueryResult r;
        r.columns = {"a", "t\u00e9\tb"};
        if (count % 2 == 0) r.column_types = {"int", "nvarchar"};
        r.rows.json = std::move(rows);
        r.rows.count = count;
        r.rows_affected = affected;
        if (affected) r.messages = {"(" + std::to_string(*affected) + " rows affected)", "say \"hi\"\n"};
        return r;
    };
    std::string big;
    // Grows past 5 MiB (5 << 20 = 5,242,880 bytes).
    for (std::size_t i = 0; big.size() < (std::size_t{5} << 20); ++i) big += (i > 0 ? ",[" : "[") + std::to_string(i) + "]";
    const std::vector<std::vector<models::QueryResult>> cases{
        {set("[1]", 1, 1), set("", 0, std::nullopt), set(R"(["x",null],[2,"\u0001"])", 2, 2), set("[3]", 1, 0)},
        {set(big, 1, 1), set("[1]", 1, std::nullopt)},
        {set("[1]", 1, std::nullopt), set(big, 2, 7)},
        {set("", 0, std::nullopt)},
    };
    auto outcome_of = [](std::vector<models::QueryResult> sets) {
        models::ExecOutcome outcome;
        outcome.results = std::move(sets);
        return outcome;
    };
    for (const auto& results : cases) {
        // The sets past the writer's large-buffer size take its other growth path: they are tried
        // split between a written and a joined part, with one duration and no error (each try
        // copies megabytes and reserves the large block, which a sanitizer build makes slow).
        const bool large = std::any_of(results.begin(), results.end(), [&](const auto& r) { return r.rows.json.size() >= big.size(); });
        // 1234567 has seven digits, so the duration's length differs from 0 and 7 in the written
        // text.
        for (const std::uint64_t ms : {0, 7, 1234567}) {
            if (large && ms != 1234567) continue;
            auto records = results;
            for (auto& r : records) r.duration_ms = ms;
            for (const bool failed : {false, true}) {
                if (large && failed) continue;
                auto plain = outcome_of(records);
                if (failed) plain.error = "stopped \"here\"";
                const std::string body = models::ExecOutcome::body(plain);
                // sets_array gives only the results array text; it is compared for every split
                // below.
                const std::string array = models::ExecOutcome::sets_array(plain);
                // split runs from 0 to n. Large cases skip the ends, so the big set sits once on
                // the written side and once on the joined side, across the two large cases.
                for (std::size_t split = 0; split <= results.size(); ++split) {
                    if (large && (split == 0 || split == results.size())) continue;
                    SCOPED_TRACE(testing::Message() << results.size() << " sets, " << split << " written, " << ms << " ms");
                    // The first `split` sets written by pack, the rest joined as a second outcome,
                    // itself written or not.
                    for (const bool second_written : {false, true}) {
                        // pack writes the front sets as text, while the back sets are packed or
                        // left as records before append_sets joins them. Durations are set
                        // afterwards on the remaining records and on the one written duration, so
                        // both parts match `records`.
                        auto front = outcome_of(std::vector(results.begin(), results.begin() + split));
                        models::pack(front);
                        auto back = outcome_of(std::vector(results.begin() + split, results.end()));
                        if (second_written) models::pack(back);
                        models::append_sets(front, std::move(back));
                        for (auto& r : front.results) r.duration_ms = ms;
                        front.written.duration_ms = ms;
                        front.error = plain.error;
                        // set_count counts written sets and record sets together.
                        EXPECT_EQ(front.set_count(), results.size());
                        EXPECT_TRUE(models::ExecOutcome::sets_array(front) == array);
                        EXPECT_TRUE(models::ExecOutcome::body(std::move(front)) == body);
                    }
                }
            }
        }
    }
}

// Joining outcomes one set at a time keeps only a few records: the rest is written.
TEST(ModelsWrite, JoiningManySetsWritesAllButAFew) {
    // 1000 one-set appends: at most kRecordSetsBeforePacking records stay, the rest are written,
    // and all 1000 must come out in order with duration 0.
    models::ExecOutcome run;
    models::QueryResult one;
    one.columns = {"c"};
    one.rows = {"[1]", 1};
    for (int i = 0; i < 1000; ++i) {
        models::ExecOutcome batch;
        batch.results = {one};
        models::append_sets(run, std::move(batch));
    }
    EXPECT_EQ(run.set_count(), 1000u);
    EXPECT_LE(run.results.size(), models::kRecordSetsBeforePacking);
    std::string expected = R"({"results":[)";
    for (int i = 0; i < 1000; ++i)
        expected += std::string(i > 0 ? "," : "") + R"({"columns":["c"],"rows":[[1]],"duration_ms":0,"rows_affected":null,"messages":[]})";
    EXPECT_EQ(models::ExecOutcome::body(std::move(run)), expected + R"(],"error":null})");
}

// Doubles: the shortest text that reads back the same, plain below 1e16 and from 1e-4 up, with an
// exponent outside that range; the two ways of writing them must meet at the edges.
TEST(JsonWriter, DoublesTakeThePlainFormOnlyInsideItsRange) {
    // Plain form runs from 1e-4 up to just below 1e16, and outside that the exponent form is used,
    // with at least two exponent digits, as in "1e-05". 123456789012345680000.0 shows the shortest
    // 17 digits that read back. -0.0 gives "-0" and NaN gives null.
    const std::vector<std::pair<double, std::string>> cases{
        {1e15, "1000000000000000"},  {9999999999999998.0, "9999999999999998"},
        {1e16, "1e+16"},             {123456789012345680000.0, "1.2345678901234568e+20"},
        {1e-4, "0.0001"},            {1e-5, "1e-05"},
        {5e-324, "5e-324"},          {1.25, "1.25"},
        {0.1, "0.1"},                {1.0, "1"},
        {-0.0, "-0"},                {std::nan(""), "null"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        json::Writer(out).number(value);
        EXPECT_EQ(out, text);
    }
}

// A string is written whole and quoted once, whether the buffer has room for it or must grow
// first (from the small inline buffer, or from a bigger block).
TEST(JsonWriter, StringsAreWrittenWholeWhateverRoomIsLeft) {
    // The lengths and prefixes sit on either side of 15, 16 and 31, so sometimes the string fits
    // the room left and sometimes the buffer has to grow first. The second append adds a newline
    // to check that the escaped form survives the same boundaries.
    for (const std::size_t length : {0, 1, 14, 15, 16, 17, 31, 100, 5000}) {
        for (const std::size_t before : {0, 1, 10, 15, 16, 29, 30}) {
            const std::string text(length, 'x');
            std::string out(before, '.');
            json::append_string(out, text);
            EXPECT_EQ(out, std::string(before, '.') + '"' + text + '"') << length << " after " << before;
            std::string escaped(before, '.');
            json::append_string(escaped, text + "\n");
            EXPECT_EQ(escaped, std::string(before, '.') + '"' + text + "\\n\"") << length << " after " << before;
        }
    }
}

// Moving a big text hands its old block back piece by piece while copying: the text itself must
// come through whole.
TEST(JsonWriter, MovingABigTextKeepsEveryByte) {
    std::string from;
    // Grows past 40 MiB plus 12345 bytes, so the length is not a multiple of any power-of-two
    // block.
    for (std::size_t i = 0; from.size() < (std::size_t{40} << 20) + 12345; ++i) from += std::to_string(i * 2654435761u) + ";";
    const std::string expected = "head:" + from;
    std::string to = "head:";
    // move_append must leave `from` empty and append its bytes after "head:" in order.
    json::move_append(to, from);
    EXPECT_TRUE(from.empty());
    ASSERT_EQ(to.size(), expected.size());
    EXPECT_TRUE(to == expected) << "first difference at "
                                << std::mismatch(to.begin(), to.end(), expected.begin()).first - to.begin();
}

// Growing a big buffer moves it to a bigger block: the text itself must come through whole.
TEST(JsonWriter, GrowingABigBufferKeepsEveryByte) {
    std::string out;
    std::string expected;
    for (std::size_t i = 0; out.size() < (std::size_t{40} << 20); ++i) {
        // Reserves 4096 before each piece, far more than the piece's at most 21 bytes, so the big
        // buffer is grown repeatedly through this function.
        json::reserve_for_append(out, 4096);
        const std::string piece = std::to_string(i * 2654435761u) + ";";
        out += piece;
        expected += piece;
    }
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_TRUE(out == expected) << "first difference at "
                                 << std::mismatch(out.begin(), out.end(), expected.begin()).first - out.begin();
}

}  // namespace
