// The dispatcher: the command table, argument reading and the rejection texts.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "support.hpp"

namespace {

// gtest builds a new fixture for each test, so every test starts with a fresh AppState.
// config_folder and document come from the ConfigTest base.
class Dispatcher : public coretest::ConfigTest {
protected:
    AppState state;
};

// Empty arguments, an array, or text that is not JSON are each reported as the required key
// missing. Key names are case-sensitive. Command names must match exactly: a change of case, a
// trailing space or an empty name all give the not-found text.
TEST_F(Dispatcher, RejectionTexts) {
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"delete_connection", "{}",
         "invalid args `id` for command `delete_connection`: command delete_connection missing required key id"},
        {"delete_snippet", "[1,2]",
         "invalid args `id` for command `delete_snippet`: command delete_snippet missing required key id"},
        {"read_text_file", "not json",
         "invalid args `path` for command `read_text_file`: command read_text_file missing required key path"},
        {"write_session", R"({"State":"x"})",
         "invalid args `state` for command `write_session`: command write_session missing required key state"},
        {"delete_connection", R"({"id":5})",
         "invalid args `id` for command `delete_connection`: invalid type: integer `5`, expected a string"},
        {"delete_connection", R"({"id":null})",
         "invalid args `id` for command `delete_connection`: invalid type: null, expected a string"},
        {"read_text_file", R"({"path":["a"]})",
         "invalid args `path` for command `read_text_file`: invalid type: sequence, expected a string"},
        {"save_snippet", R"({"req":{"abbreviation":"a"}})",
         "invalid args `req` for command `save_snippet`: missing field `description`"},
        {"save_connection", R"({"req":7})",
         "invalid args `req` for command `save_connection`: invalid type: integer `7`, expected struct "
         "SaveConnectionRequest"},
        {"List_Connections", "{}", "Command List_Connections not found"},
        {"list_connections ", "{}", "Command list_connections  not found"},
        {"", "{}", "Command  not found"},
    };
    // ASSERT_FALSE stops at the first case that succeeds and prints its name and arguments.
    for (const auto& c : cases) {
        auto reply = invoke_command(state, c.name, c.args);
        ASSERT_FALSE(reply) << c.name << " " << c.args;
        EXPECT_EQ(reply.error(), c.error);
    }
}

// Malformed JSON is reported against the member being read, with line and column. A bad number
// under an unused key such as extra is still reported, and a nested member is named by its dotted
// path.
TEST_F(Dispatcher, ArgumentsThatAreNotJsonNameTheMemberAndTheCause) {
    struct Case {
        const char* name;
        std::string args;
        const char* error;
    } cases[] = {
        {"read_text_file", R"({"path":"\ud800"})",
         "invalid args `path` for command `read_text_file`: unexpected end of hex escape at line 1 column 15"},
        {"read_text_file", "{\"path\":\"a\xff\"}",
         "invalid args `path` for command `read_text_file`: invalid unicode code point at line 1 column 11"},
        {"write_text_file", R"({"path":"a","content":"b","extra":1e400})",
         "invalid args `extra` for command `write_text_file`: number out of range at line 1 column 39"},
        {"save_snippet", R"({"req":{"abbreviation":"a","description":"\udc00"}})",
         "invalid args `req.description` for command `save_snippet`: lone leading surrogate in hex escape at line 1 "
         "column 48"},
    };
    for (const auto& c : cases) {
        auto reply = invoke_command(state, c.name, c.args);
        ASSERT_FALSE(reply) << c.args;
        EXPECT_EQ(reply.error(), c.error);
    }
}

// Repeated keys inside a record argument are refused before anything is written.
TEST_F(Dispatcher, ARecordArgumentWithARepeatedKeyIsRefusedAsTheFilesAreRead) {
    const std::string connection = R"("kind":"postgres","host":"h","database":"d","username":"u","password":"pw")";
    struct Case {
        const char* name;
        std::string args;
        std::string error;
    } cases[] = {
        {"save_connection", R"({"req":{"name":"a","name":"a",)" + connection + "}}",
         "invalid args `req` for command `save_connection`: duplicate field `name`"},
        {"save_connection", R"({"req":{"name":"a",)" + connection + R"(,"password":"other"}})",
         "invalid args `req` for command `save_connection`: duplicate field `password`"},
        {"test_connection_params", R"({"req":{"color":null,"name":"a",)" + connection + R"(,"color":"#fff"}})",
         "invalid args `req` for command `test_connection_params`: duplicate field `color`"},
        {"save_snippet", R"({"req":{"abbreviation":"a","description":"","expansion":"x","expansion":"y"}})",
         "invalid args `req` for command `save_snippet`: duplicate field `expansion`"},
    };
    for (const auto& c : cases) {
        auto reply = invoke_command(state, c.name, c.args);
        ASSERT_FALSE(reply) << c.args;
        EXPECT_EQ(reply.error(), c.error);
    }
    // Neither store file may exist afterwards, which shows that none of the refused saves reached
    // disk.
    EXPECT_FALSE(std::filesystem::exists(document("connections.json")));
    EXPECT_FALSE(std::filesystem::exists(document("snippets.json")));

    // Keys the record does not have are skipped, repeated or not, as in the files; and a record
    // nested deeper than the reader looks is still read (its deep contents unseen).
    const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
    auto saved = invoke_command(
        state, "save_snippet",
        R"({"req":{"x":1,"x":2,"abbreviation":"a","description":"","expansion":"x","junk":)" + deep + "}}");
    ASSERT_TRUE(saved) << saved.error();
}

// Echoed values are cut to 200 characters plus a fixed suffix. Type errors about a sequence or a
// boolean echo no value at all, even when huge strings sit in other fields.
TEST_F(Dispatcher, ErrorTextsEchoAtMostTwoHundredCharactersOfAValue) {
    const std::string huge(5'000'000, 'q');
    const std::string cut = std::string(200, 'q') + "\xE2\x80\xA6";
    const std::string snippet = R"("description":"","expansion":"x")";
    // This save must succeed first so the duplicate-abbreviation case below has a snippet to
    // collide with. It also shows that a huge abbreviation is accepted.
    ASSERT_TRUE(invoke_command(state, "save_snippet", R"({"req":{"abbreviation":")" + huge + R"(",)" + snippet + "}}"));
    struct Case {
        const char* name;
        std::string args;
        std::string error;
    } cases[] = {
        {"save_connection",
         R"({"req":{"name":"a","kind":")" + huge + R"(","host":"h","database":"d","username":"u","password":""}})",
         "invalid args `req` for command `save_connection`: unknown variant `" + cut +
             "`, expected one of `sqlserver`, `postgres`, `mysql`, `sqlite`"},
        {"save_snippet", R"({"req":{"abbreviation":")" + huge + R"(","description":"","expansion":[")" + huge + R"("]}})",
         "invalid args `req` for command `save_snippet`: invalid type: sequence, expected a string"},
        {"save_snippet", R"({"req":{"abbreviation":"a","description":")" + huge + R"(","expansion":false,"id":")" + huge + R"("}})",
         "invalid args `req` for command `save_snippet`: invalid type: boolean `false`, expected a string"},
        {"save_connection", R"({"req":{"name":"a","kind":"postgres","host":"h","database":"d","username":"u","password":"",)"
                            R"("encrypt":")" + huge + R"("}})",
         "invalid args `req` for command `save_connection`: invalid type: string \"" + cut + "\", expected a boolean"},
        {"execute_query", R"({"id":")" + huge + R"(","sql":"SELECT 1"})", "unknown connection id: " + cut},
        {"save_snippet", R"({"req":{"id":"other","abbreviation":")" + huge + R"(",)" + snippet + "}}",
         "a snippet with abbreviation \"" + cut + "\" already exists"},
        {huge.c_str(), "{}", "Command " + cut + " not found"},
    };
    for (const auto& c : cases) {
        auto reply = invoke_command(state, c.name, c.args);
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), c.error);
    }
}

// dispatch_command returns false for an unknown name and never calls the reply callback.
// command_not_found_text builds the text that invoke_command reports.
TEST_F(Dispatcher, UnknownNamesAreDeclinedWithoutAReply) {
    bool called = false;
    EXPECT_FALSE(dispatch_command(state, "drop_everything", "{}", [&](Reply) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(command_not_found_text("x"), "Command x not found");
}

TEST_F(Dispatcher, ArgumentsAreReadInDeclaredOrderBeforeTheBodyRuns) {
    // The file sits beside the config folder, not inside it.
    const auto file = config_folder().parent_path() / "kept.txt";
    coretest::write_file(file, "old");
    // Only path is given, so reading content fails. The file still holding "old" shows that the
    // body never ran.
    auto reply = invoke_command(state, "write_text_file", R"({"path":")" + file.string() + R"("})");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(),
              "invalid args `content` for command `write_text_file`: command write_text_file missing required key content");
    EXPECT_EQ(coretest::read_file(file), "old");
}

TEST_F(Dispatcher, ExtraArgumentsAreIgnored) {
    // Unknown members are skipped even when they are nested, and an empty store lists as "[]".
    auto reply = invoke_command(state, "list_connections", R"({"unexpected":[1,{"a":2}]})");
    ASSERT_TRUE(reply) << reply.error();
    EXPECT_EQ(*reply, "[]");
}

// list_dir replies on the caller's thread before dispatch_command returns, while read_session
// replies later from another thread.
TEST_F(Dispatcher, ListDirRepliesOnTheCallingThreadAndTheRestOnThePool) {
    const auto caller = std::this_thread::get_id();
    std::thread::id list_dir_thread;
    bool replied_before_return = false;
    ASSERT_TRUE(dispatch_command(state, "list_dir", R"({"path":"/"})", [&](Reply reply) {
        list_dir_thread = std::this_thread::get_id();
        replied_before_return = reply.has_value();
    }));
    EXPECT_TRUE(replied_before_return);
    EXPECT_EQ(list_dir_thread, caller);

    std::promise<std::thread::id> task_thread;
    ASSERT_TRUE(dispatch_command(state, "read_session", "{}",
                                 [&](Reply) { task_thread.set_value(std::this_thread::get_id()); }));
    // get blocks until the pool thread has called back, so the promise outlives the callback.
    EXPECT_NE(task_thread.get_future().get(), caller);
}

// Each name must be known to the table.
TEST_F(Dispatcher, EveryCommandOfTheTableIsHandled) {
    const char* names[] = {"list_connections", "save_connection", "delete_connection", "test_connection_params",
                           "open_connection", "close_connection", "execute_query", "execute_query_raw",
                           "cancel_query", "refresh_schema", "list_snippets", "save_snippet", "delete_snippet",
                           "read_text_file", "write_text_file", "list_dir", "write_history", "read_history",
                           "write_session", "read_session", "read_session_text", "write_session_text"};
    for (const char* name : names) {
        // Arguments that are not an object: each command either needs none or rejects the call.
        auto reply = invoke_command(state, name, "[]");
        // A success passes the check. Only the not-found text would show that the name is missing
        // from the table.
        if (!reply) {
            EXPECT_NE(reply.error(), command_not_found_text(name)) << name;
        }
    }
}

}  // namespace
