// dunmarrow-invoke as a program: single commands, batch mode, exit codes and the files it leaves.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <random>
#include <set>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using coretest::read_file;
using coretest::write_file;

// status stays -1 unless the child exited normally; finish() sets it that way, so a child killed
// by SIGKILL reports -1. out and err hold the whole contents of the files the child's stdout and
// stderr were sent to.
struct Outcome {
    int status = -1;
    std::string out, err;
};

// Each test gets its own TempDir. config() is what the child sees as XDG_CONFIG_HOME, so the
// documents the tool writes land under config()/dunmarrow, which is the folder document() names.
class Invoke : public ::testing::Test {
protected:
    std::filesystem::path config() const { return home_.path() / "config"; }
    std::filesystem::path document(const std::string& name) const { return config() / "dunmarrow" / name; }

    // Starts the tool with its own configuration folder; `input` is its standard input, `tag`
    // names the files that take its output, `env` adds variables.
    pid_t start(const std::vector<std::string>& args, const std::string& input = "", const std::string& tag = "",
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
        // The input is written to a file before the fork, so the child's stdin is a plain file
        // that ends exactly where `input` ends.
        const auto in_path = home_.path() / ("stdin" + tag);
        write_file(in_path, input);
        // The tag keeps the files of children that run at the same time apart. Without it, the two
        // batch processes in the concurrent-save test would truncate each other's output.
        const auto out_path = home_.path() / ("stdout" + tag), err_path = home_.path() / ("stderr" + tag);
        const pid_t pid = ::fork();
        // Only the child runs this branch, so setenv changes neither the test runner's environment
        // nor later children. The `env` pairs are set after XDG_CONFIG_HOME and can override it.
        // If execv fails, _exit(127) leaves at once, without running the parent's exit handlers in
        // the copied process.
        if (pid == 0) {
            ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            const int in = ::open(in_path.c_str(), O_RDONLY);
            // O_TRUNC makes a second run with the same tag start from empty files, so finish()
            // reads only this run's output.
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // argv[0] is the binary's own path. The const_casts only fit execv's signature: the
            // strings stay owned by `args`, which lives in the child until exec.
            std::vector<char*> argv{const_cast<char*>(DUNMARROW_INVOKE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            // execv needs the argument list to end in a null pointer.
            argv.push_back(nullptr);
            ::execv(DUNMARROW_INVOKE, argv.data());
            ::_exit(127);
        }
        return pid;
    }

    // Must get the same tag that start() used. waitpid also reaps the child, which the kill test
    // relies on so it leaves no zombies.
    Outcome finish(pid_t pid, const std::string& tag = "") {
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(home_.path() / ("stdout" + tag)),
                read_file(home_.path() / ("stderr" + tag))};
    }

    // Runs the tool to its end.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::pair<std::string, std::string>>& env = {}) {
        // Always uses the empty tag, so consecutive runs reuse, and truncate, the same stdin,
        // stdout and stderr files.
        return finish(start(args, input, "", env));
    }

    coretest::TempDir home_;
};

TEST_F(Invoke, NewSqlServerConnectionWithoutPasswordFailsAndLeavesTheFileUnchanged) {
    // The folder is created by hand so connections.json can exist before the tool runs.
    std::filesystem::create_directories(config() / "dunmarrow");
    write_file(document("connections.json"), "[]");
    const auto r = run({"save_connection",
                        R"({"req":{"name":"Prod","kind":"sqlserver","host":"sql.example","database":"app",)"
                        R"("username":"sa","password":""}})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "password is required for a new connection\n");
    // The content must still be exactly "[]", byte for byte: the refused save may not rewrite the
    // document.
    EXPECT_EQ(read_file(document("connections.json")), "[]");
}

TEST_F(Invoke, ListDirOnAFileFails) {
    write_file(home_.path() / "plain.txt", "x");
    const auto r = run({"list_dir", R"({"path":")" + (home_.path() / "plain.txt").string() + R"("})"});
    EXPECT_EQ(r.status, 1);
    // The reply carries the OS error text and number; on Linux, 20 is ENOTDIR.
    EXPECT_EQ(r.err, "Could not read folder: Not a directory (os error 20)\n");
}

// Single-command mode writes one compact JSON reply plus a newline to stdout, and an error text
// plus a newline to stderr.
TEST_F(Invoke, SingleCommandPrintsTheCompactReply) {
    auto r = run({"list_connections"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    // The session state is itself JSON text, stored as a string, so reading it back gives a JSON
    // string with its quotes escaped.
    r = run({"write_session", R"({"state":"{\"a\": 1}"})"});
    EXPECT_EQ(r.out, "null\n");
    r = run({"read_session", "{}"});
    EXPECT_EQ(r.out, "\"{\\\"a\\\": 1}\"\n");
    r = run({"nope", "{}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Command nope not found\n");
    // With no arguments at all the exit status is 2, which is set apart from a failed command's 1.
    r = run({});
    EXPECT_EQ(r.status, 2);
}

// Nine input lines give seven replies. The blank line and the sleep_ms line add none of their own,
// and the async line's reply is written later with its id attached.
TEST_F(Invoke, BatchRunsLinesInOrderInOneProcess) {
    const std::string folder = home_.path().string();
    const std::string input =
        R"({"cmd":"write_history","args":{"state":"h1"}})" "\n"
        R"({"cmd":"read_history","args":{}})" "\n"
        "\n"
        R"({"cmd":"list_dir","args":{"path":")" + folder + R"(/none"}})" "\n"
        R"({"cmd":"read_history","args":{},"async":true,"id":"bg"})" "\n"
        R"({"sleep_ms":100})" "\n"
        R"({"cmd":"read_session","args":{}})" "\n"
        R"({"cmd":"Read_session"})" "\n"
        "not json\n";
    // The folder is fresh, so read_session has no saved state and answers null in lines[4].
    const auto r = run({"--batch"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    // Splits stdout at newlines. A trailing piece without a newline is dropped, and a line that is
    // not JSON makes parse throw, which fails the test.
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    }
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"ok":null})"));
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"ok":"h1"})"));
    EXPECT_EQ(lines[2]["err"], "Could not read folder: No such file or directory (os error 2)");
    // The async reply has to appear before read_session's reply: the 100 ms sleep gives it time to
    // finish first.
    EXPECT_EQ(lines[3], nlohmann::json::parse(R"({"id":"bg","ok":"h1"})")) << "the async reply came during the sleep";
    EXPECT_EQ(lines[4], nlohmann::json::parse(R"({"ok":null})"));
    // Command names are matched by exact case, so Read_session is unknown even though read_session
    // exists.
    EXPECT_EQ(lines[5]["err"], "Command Read_session not found");
    EXPECT_TRUE(lines[6].contains("err"));
}

// Same line split as in the batch test above, shared by the tests below.
std::vector<nlohmann::json> json_lines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
    }
    return lines;
}

// The abbreviation is spliced into the JSON text without escaping. Callers pass only letters and
// digits.
std::string snippet_save(const std::string& abbreviation) {
    return R"({"cmd":"save_snippet","args":{"req":{"abbreviation":")" + abbreviation +
           R"(","description":"","expansion":"SELECT 1"}}})" "\n";
}

// If one writer replaced the file with its own stale copy, saves the other process had already
// acknowledged would disappear from the final list.
TEST_F(Invoke, TwoProcessesSavingAtOnceLoseNoAcknowledgedSave) {
    constexpr int kPerProcess = 40;
    std::string first, second;
    for (int i = 0; i < kPerProcess; ++i) {
        first += snippet_save("a" + std::to_string(i));
        second += snippet_save("b" + std::to_string(i));
    }
    // Both children start before either is waited on, so their saves overlap. Tags "1" and "2"
    // keep their stdin and stdout files apart.
    const pid_t one = start({"--batch"}, first, "1");
    const pid_t two = start({"--batch"}, second, "2");
    const auto r1 = finish(one, "1"), r2 = finish(two, "2");
    ASSERT_EQ(r1.status, 0) << r1.err;
    ASSERT_EQ(r2.status, 0) << r2.err;
    std::set<std::string> acknowledged;
    for (const auto* r : {&r1, &r2}) {
        for (const auto& line : json_lines(r->out)) {
            // Every reply has to be ok; a refused save fails the test here rather than shrinking
            // the acknowledged set.
            ASSERT_TRUE(line.contains("ok")) << line.dump();
            acknowledged.insert(line["ok"]["abbreviation"].get<std::string>());
        }
    }
    // 80 distinct abbreviations: a0 to a39 and b0 to b39.
    EXPECT_EQ(acknowledged.size(), 2u * kPerProcess);
    const auto listed = run({"list_snippets"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::set<std::string> kept;
    for (const auto& snippet : nlohmann::json::parse(listed.out)) kept.insert(snippet["abbreviation"].get<std::string>());
    // Set equality: nothing acknowledged is missing and nothing unacknowledged appears.
    EXPECT_EQ(kept, acknowledged);
}

TEST_F(Invoke, SavesKilledHalfWayLeaveNoTemporaryFilesBehind) {
    std::filesystem::create_directories(config() / "dunmarrow");
    std::mt19937 random(std::random_device{}());
    // A writer that dies between creating its temporary file and renaming it, for certain ...
    write_file(document(".snippets.json.0123456789abcdef.tmp"), "[");
    // ... and 40 that are killed at random moments of their saves.
    for (int i = 0; i < 40; ++i) {
        const pid_t pid = start({"--batch"}, snippet_save("k" + std::to_string(i)) + snippet_save("m" + std::to_string(i)));
        // A delay of 0 to 7999 µs lands each SIGKILL at a different point of the two saves.
        // finish() only reaps the child; its -1 status is ignored.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 8000));
        ::kill(pid, SIGKILL);
        finish(pid);
    }
    // One undisturbed save has to succeed after the 40 killed writers and the planted leftover.
    const auto saved = run({"--batch"}, snippet_save("last"));
    ASSERT_EQ(saved.status, 0) << saved.err;
    ASSERT_TRUE(json_lines(saved.out).at(0).contains("ok")) << saved.out;
    // After that save, no name ending in ".tmp" may remain in the folder, and that includes the
    // leftover planted before the kills.
    for (const auto& entry : std::filesystem::directory_iterator(config() / "dunmarrow")) {
        EXPECT_FALSE(entry.path().filename().string().ends_with(".tmp")) << entry.path();
    }
    const auto listed = run({"list_snippets"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Whatever the kills interrupted, the snippet document must still read as valid JSON.
    EXPECT_NO_THROW(nlohmann::json::parse(listed.out));
}

// Column 162 is the 35-character prefix plus 127 brackets. Together with the two enclosing
// objects, the 127th bracket is level 129, one past what the reader allows: json_read_test shows
// 129 bare brackets failing at column 129.
TEST_F(Invoke, BatchAnswersALineNestedTooDeeplyAndGoesOn) {
    constexpr int kDepth = 200'000;
    const std::string deep = R"({"cmd":"list_snippets","args":{"x":)" + std::string(kDepth, '[') +
                             std::string(kDepth, ']') + "}}\n";
    // Within the reader's depth the arguments still reach the command.
    const std::string shallow = R"({"cmd":"list_snippets","args":{"x":)" + std::string(100, '[') +
                                std::string(100, ']') + "}}\n";
    const auto r = run({"--batch"}, deep + shallow);
    // With 200,000 levels, a reader that recursed without a limit could exhaust the stack and kill
    // the process. Status 0 shows the batch survived and moved on.
    ASSERT_EQ(r.status, 0) << "the tool must not crash: " << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out.substr(0, 500);
    EXPECT_EQ(lines[0]["err"], "batch line is not a JSON object: recursion limit exceeded at line 1 column 162");
    // The shallow line nests 102 levels, which is within the limit. The unknown "x" argument is
    // ignored and list_snippets answers with an empty list.
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"ok":[]})"));
}

// Each malformed line gets an error reply that quotes the line as it was given, and the next line
// is still served.
TEST_F(Invoke, BatchAnswersALineOfTheWrongShapeAndGoesOn) {
    const std::string input =
        R"({"cmd":"list_snippets","async":"yes"})" "\n"
        R"({"sleep_ms":1e300})" "\n"
        R"({"cmd":"list_snippets"})" "\n";
    const auto r = run({"--batch"}, input);
    ASSERT_EQ(r.status, 0) << "the tool must not crash: " << r.err;
    const auto lines = json_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    EXPECT_EQ(lines[0]["err"], R"(batch line's "async" is not true or false: {"cmd":"list_snippets","async":"yes"})");
    // 1e300 is valid JSON but not a whole number the reader accepts, so it is refused rather than
    // clamped into a huge sleep.
    EXPECT_EQ(lines[1]["err"], R"(batch line's "sleep_ms" is not a whole number: {"sleep_ms":1e300})");
    EXPECT_EQ(lines[2], nlohmann::json::parse(R"({"ok":[]})"));
}

TEST_F(Invoke, KeychainFailuresReachTheCallerAsTheirTexts) {
    // The real Secret Service backend with no session bus to reach it.
    const std::vector<std::pair<std::string, std::string>> no_bus{{"DBUS_SESSION_BUS_ADDRESS", "disabled:"}};
    // Shared request members. Each save below adds its own id and password.
    const std::string req = R"("name":"Db","kind":"postgres","host":"127.0.0.1","port":1,"database":"d","username":"u")";
    auto saved = run({"save_connection", R"({"req":{)" + req + R"(,"password":"pw"}})"}, "", no_bus);
    EXPECT_EQ(saved.status, 1);
    // rfind(prefix, 0) == 0 is a starts-with check. Only the prefix is fixed; the reason after it
    // comes from the system.
    EXPECT_EQ(saved.err.rfind("keychain store failed: ", 0), 0u) << saved.err;
    // The file is not even created: the store fails before anything is written.
    EXPECT_FALSE(std::filesystem::exists(document("connections.json"))) << "nothing is saved without its password";

    // An edit without a new password needs no keychain; running it then needs to read one.
    saved = run({"save_connection", R"({"req":{"id":"c1",)" + req + R"(,"password":""}})"}, "", no_bus);
    ASSERT_EQ(saved.status, 0) << saved.err;
    // Running the query needs the stored password, so it fails with the read prefix rather than
    // the "no saved password" text.
    auto ran = run({"execute_query", R"({"id":"c1","sql":"SELECT 1"})"}, "", no_bus);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.err.rfind("keychain read failed: ", 0), 0u) << ran.err;

    // Deleting ignores a keychain that cannot delete: the connection goes all the same.
    auto deleted = run({"delete_connection", R"({"id":"c1"})"}, "", no_bus);
    EXPECT_EQ(deleted.status, 0) << deleted.err;
    // The file now holds exactly "[]": the connection is gone although the keychain could not be
    // reached.
    EXPECT_EQ(read_file(document("connections.json")), "[]");

    // A password with a NUL is refused before any keychain is asked.
    saved = run({"save_connection", R"({"req":{)" + req + R"(,"password":"a\u0000b"}})"}, "", no_bus);
    EXPECT_EQ(saved.err, "keychain store failed: the password contains a NUL character\n");
}

}  // namespace
