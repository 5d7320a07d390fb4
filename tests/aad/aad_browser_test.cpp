// The system browser opener: xdg-open from PATH, started without a shell, streams on /dev/null,
// not waited for and still reaped.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "aad/aad.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;

// Reads the whole file into a string. If the file cannot be opened, the stream streams nothing and
// the result is empty; zombie_children relies on that for /proc entries that vanish or have no
// readable stat.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Children of this process that have ended but were not reaped.
int zombie_children() {
    int zombies = 0;
    const std::string me = std::to_string(::getpid());
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string stat = read_file(entry.path() / "stat");
        // The command name in /proc/<pid>/stat sits in parentheses and may itself hold ")" or
        // spaces, so the last ")" is searched for. The state letter and the parent pid follow it,
        // in that order.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // close + 2 skips ") ". For "123 (xdg-open) Z 456 ...", state reads "Z" and ppid reads
        // "456", so that child counts as a zombie of pid 456.
        std::istringstream rest(stat.substr(close + 2));
        std::string state, ppid;
        rest >> state >> ppid;
        if (ppid == me && state == "Z") ++zombies;
    }
    return zombies;
}

class AadBrowser : public ::testing::Test {
protected:
    // PATH is saved because the tests overwrite it with setenv. An unset PATH is saved as empty
    // and comes back as an empty PATH.
    void SetUp() override {
        if (const char* path = std::getenv("PATH")) saved_path_ = path;
    }
    void TearDown() override { ::setenv("PATH", saved_path_.c_str(), 1); }
    aadtest::TempDir dir_;
    std::string saved_path_;
};

TEST_F(AadBrowser, StartsXdgOpenFromPathWithTheUrlAsItsOnlyArgument) {
    const auto bin = dir_.path() / "bin";
    std::filesystem::create_directories(bin);
    const auto out = dir_.path() / "seen";
    {
        std::ofstream script(bin / "xdg-open");
        // The script records its argument count, its first argument and the targets of fds 0, 1
        // and 2. It writes them to a .tmp file and then renames it, so the polling loop never
        // reads a half-written file.
        script << "#!/bin/sh\n"
                  "fds=$(readlink /proc/$$/fd/0 /proc/$$/fd/1 /proc/$$/fd/2)\n"
                  "printf '%s\\n' \"$#\" \"$1\" \"$fds\" > '"
               << out.string() << ".tmp'\n"
               << "mv '" << out.string() << ".tmp' '" << out.string() << "'\n";
    }
    // owner_all gives the execute bit, without which the PATH lookup could not run the script.
    std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
    ::setenv("PATH", (bin.string() + ":/usr/bin:/bin").c_str(), 1);

    // The URL holds quotes, $( ), ";" and "&". If a shell ever parsed it, the arguments would
    // split or the pwned file would appear. The expected count "1" and the full URL as $1 show it
    // went through as a single argv entry.
    const std::string url = "https://h/t/oauth2/v2.0/authorize?a=1&b='$(touch " + (dir_.path() / "pwned").string() + ")'; x";
    const auto opened = aad::open_browser(url);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    // The opener is not waited for, so the test polls up to 10 s for the script's output file.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!std::filesystem::exists(out) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    ASSERT_TRUE(std::filesystem::exists(out));
    EXPECT_EQ(read_file(out), "1\n" + url + "\n/dev/null\n/dev/null\n/dev/null\n");
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "pwned"));

    // The opener is reaped once it ends.
    int zombies = -1;
    // zombies starts at -1 so the loop runs at least once. It then polls up to 100 × 50 ms = 5 s
    // for the reaped state.
    for (int i = 0; i < 100 && zombies != 0; ++i) {
        std::this_thread::sleep_for(50ms);
        zombies = zombie_children();
    }
    EXPECT_EQ(zombies, 0);
}

// With PATH set to the empty temporary folder, xdg-open cannot be found, and the error ends with
// the system text for that failure.
TEST_F(AadBrowser, MissingOpenerGivesTheSystemText) {
    ::setenv("PATH", dir_.path().c_str(), 1);
    const auto opened = aad::open_browser("https://example.invalid/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "could not open a browser for Entra sign-in: No such file or directory");
}

}  // namespace
