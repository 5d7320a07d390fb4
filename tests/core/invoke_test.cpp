// dunmarrow-invoke as a program: single commands, batch mode, exit codes and the files it leaves.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support.hpp"

namespace {

using coretest::read_file;
using coretest::write_file;

struct Outcome {
    int status = -1;
    std::string out, err;
};

class Invoke : public ::testing::Test {
protected:
    std::filesystem::path config() const { return home_.path() / "config"; }
    std::filesystem::path document(const std::string& name) const { return config() / "dunmarrow" / name; }

    // Runs the tool with its own configuration folder; `input` is its standard input.
    Outcome run(const std::vector<std::string>& args, const std::string& input = "") {
        const auto in_path = home_.path() / "stdin", out_path = home_.path() / "stdout", err_path = home_.path() / "stderr";
        write_file(in_path, input);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("XDG_CONFIG_HOME", config().c_str(), 1);
            const int in = ::open(in_path.c_str(), O_RDONLY);
            const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            std::vector<char*> argv{const_cast<char*>(DUNMARROW_INVOKE)};
            for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            ::execv(DUNMARROW_INVOKE, argv.data());
            ::_exit(127);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(out_path), read_file(err_path)};
    }

    coretest::TempDir home_;
};

TEST_F(Invoke, NewSqlServerConnectionWithoutPasswordFailsAndLeavesTheFileUnchanged) {
    std::filesystem::create_directories(config() / "dunmarrow");
    write_file(document("connections.json"), "[]");
    const auto r = run({"save_connection",
                        R"({"req":{"name":"Prod","kind":"sqlserver","host":"sql.example","database":"app",)"
                        R"("username":"sa","password":""}})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "password is required for a new connection\n");
    EXPECT_EQ(read_file(document("connections.json")), "[]");
}

TEST_F(Invoke, ListDirOnAFileFails) {
    write_file(home_.path() / "plain.txt", "x");
    const auto r = run({"list_dir", R"({"path":")" + (home_.path() / "plain.txt").string() + R"("})"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Could not read folder: Not a directory (os error 20)\n");
}

TEST_F(Invoke, SingleCommandPrintsTheCompactReply) {
    auto r = run({"list_connections"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "[]\n");
    r = run({"write_session", R"({"state":"{\"a\": 1}"})"});
    EXPECT_EQ(r.out, "null\n");
    r = run({"read_session", "{}"});
    EXPECT_EQ(r.out, "\"{\\\"a\\\": 1}\"\n");
    r = run({"nope", "{}"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Command nope not found\n");
    r = run({});
    EXPECT_EQ(r.status, 2);
}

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
    const auto r = run({"--batch"}, input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
    }
    ASSERT_EQ(lines.size(), 7u) << r.out;
    EXPECT_EQ(lines[0], nlohmann::json::parse(R"({"ok":null})"));
    EXPECT_EQ(lines[1], nlohmann::json::parse(R"({"ok":"h1"})"));
    EXPECT_EQ(lines[2]["err"], "Could not read folder: No such file or directory (os error 2)");
    EXPECT_EQ(lines[3], nlohmann::json::parse(R"({"id":"bg","ok":"h1"})")) << "the async reply came during the sleep";
    EXPECT_EQ(lines[4], nlohmann::json::parse(R"({"ok":null})"));
    EXPECT_EQ(lines[5]["err"], "Command Read_session not found");
    EXPECT_TRUE(lines[6].contains("err"));
}

}  // namespace
