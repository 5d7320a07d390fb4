// The configuration folder and the document files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/file_io.hpp"
#include "store/config_dir.hpp"
#include "store/raw_store.hpp"
#include "support.hpp"

namespace {

using coretest::read_file;
using coretest::write_file;

class RawStore : public coretest::ConfigTest {};

TEST_F(RawStore, FirstReadCreatesTheFolderAndAnswersAbsent) {
    auto text = raw_store::read_raw("session.json", "session");
    ASSERT_TRUE(text) << text.error();
    EXPECT_FALSE(*text);
    EXPECT_TRUE(std::filesystem::is_directory(config_folder()));
}

TEST_F(RawStore, WritesExactlyTheBytesGivenAndReadsThemBack) {
    for (const std::string& content : {std::string("{}"), std::string(""), std::string("\xC3\xA9\r\n\0x", 5)}) {
        ASSERT_TRUE(raw_store::write_raw("session.json", "session", content));
        EXPECT_EQ(read_file(document("session.json")), content);
        auto back = raw_store::read_raw("session.json", "session");
        ASSERT_TRUE(back && *back);
        EXPECT_EQ(**back, content);  // an empty document is present, not absent
    }
    // Nothing but the document (and its lock file) is left in the folder: no temporary file.
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(config_folder())) {
        entries.insert(entry.path().filename().string());
    }
    EXPECT_EQ(entries, (std::set<std::string>{"session.json", ".session.json.lock"}));
}

TEST_F(RawStore, NewDocumentsGetTheDefaultPermissions) {
    const mode_t old_mask = ::umask(022);
    ASSERT_TRUE(raw_store::write_raw("history.json", "history", "[]"));
    ::umask(old_mask);
    struct stat attributes {};
    ASSERT_EQ(::stat(document("history.json").c_str(), &attributes), 0);
    EXPECT_EQ(attributes.st_mode & 0777, 0644u);
}

TEST_F(RawStore, ReadFailuresNameTheLabel) {
    std::filesystem::create_directories(document("history.json"));
    auto folder = raw_store::read_raw("history.json", "history");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "read history: Is a directory (os error 21)");

    write_file(document("snippets.json"), "[\"\xFF\"]");
    auto invalid = raw_store::read_raw("snippets.json", "snippets");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "read snippets: stream did not contain valid UTF-8");
    EXPECT_EQ(read_file(document("snippets.json")), "[\"\xFF\"]");
}

TEST_F(RawStore, DocumentThatCannotBeExaminedIsAnErrorNotAbsent) {
    // A link that points at itself cannot be examined (ELOOP): the document is there but unusable,
    // and must not read as "no document", or the next save would replace the user's data.
    std::filesystem::create_directories(config_folder());
    std::filesystem::create_symlink("connections.json", document("connections.json"));
    auto text = raw_store::read_raw("connections.json", "connections");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "read connections: Too many levels of symbolic links (os error 40)");
}

TEST_F(RawStore, WriteFailureLeavesTheDocumentAlone) {
    // A non-empty folder in the document's place cannot be replaced by the rename.
    std::filesystem::create_directories(document("session.json") / "keep");
    auto written = raw_store::write_raw("session.json", "session", "{}");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().rfind("write session: ", 0), 0u) << written.error();
    EXPECT_TRUE(std::filesystem::is_directory(document("session.json") / "keep"));
}

TEST_F(RawStore, StaleTemporaryFileDoesNotDisturbReadsOrWrites) {
    std::filesystem::create_directories(config_folder());
    write_file(document("snippets.json.tmp"), "garbage");
    write_file(document("snippets.json"), "[]");
    auto text = raw_store::read_raw("snippets.json", "snippets");
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "[]");
    ASSERT_TRUE(raw_store::write_raw("snippets.json", "snippets", "[1]"));
    EXPECT_EQ(read_file(document("snippets.json")), "[1]");
}

TEST_F(RawStore, UnusableConfigurationFolder) {
    // A file where the folder "dunmarrow" should be.
    write_file(config_folder(), "x");
    auto text = raw_store::read_raw("session.json", "session");
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().rfind("could not create config dir: ", 0), 0u) << text.error();
    EXPECT_EQ(read_file(config_folder()), "x");
}

TEST_F(RawStore, UpdatesOfOneDocumentNeverLoseEachOther) {
    constexpr int kThreads = 8, kRounds = 25;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kRounds; ++i) {
                auto done = raw_store::update("history.json", "history", [](const std::optional<std::string>& current)
                                                  -> std::expected<std::optional<std::string>, std::string> {
                    return std::optional<std::string>(current.value_or("") + "x");
                });
                ASSERT_TRUE(done) << done.error();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(read_file(document("history.json")), std::string(kThreads * kRounds, 'x'));
}

// Runs `read` on a thread of its own and gives its answer, or nullopt when it is still waiting
// after the deadline; a reader stuck on a FIFO is then let go by opening the FIFO's other end.
template <typename Read>
auto answer_within(Read read, const std::filesystem::path& fifo) -> std::optional<decltype(read())> {
    auto pending = std::async(std::launch::async, read);
    if (pending.wait_for(std::chrono::seconds(10)) == std::future_status::ready) return pending.get();
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
    pending.wait();
    return std::nullopt;
}

TEST_F(RawStore, NonRegularDocumentsAreRefusedWithoutWaiting) {
    std::filesystem::create_directories(config_folder());
    ASSERT_EQ(::mkfifo(document("session.json").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo(document("connections.json").c_str(), 0600), 0);
    // A device behind a link: followed, then refused as well (one that never ended would be
    // read for ever).
    std::filesystem::create_symlink("/dev/null", document("history.json"));

    auto session = answer_within([] { return raw_store::read_raw("session.json", "session"); }, document("session.json"));
    ASSERT_TRUE(session) << "reading a FIFO must not wait for a writer";
    ASSERT_FALSE(*session);
    EXPECT_EQ(session->error(), "read session: not a regular file");

    auto history = raw_store::read_raw("history.json", "history");
    ASSERT_FALSE(history);
    EXPECT_EQ(history.error(), "read history: not a regular file");

    // The stores pass the text on, and a save never replaces what it could not read.
    auto saved = answer_within([] {
        return raw_store::update("connections.json", "connections", [](const std::optional<std::string>&)
                                     -> std::expected<std::optional<std::string>, std::string> { return "[]"; });
    }, document("connections.json"));
    ASSERT_TRUE(saved);
    ASSERT_FALSE(*saved);
    EXPECT_EQ(saved->error(), "read connections: not a regular file");
    EXPECT_EQ(std::filesystem::status(document("connections.json")).type(), std::filesystem::file_type::fifo);
}

TEST_F(RawStore, WritesClearTemporaryFilesLeftByWritersThatDied) {
    std::filesystem::create_directories(config_folder());
    const std::vector<std::string> stale{".snippets.json.0123456789abcdef.tmp", ".snippets.json.fedcba9876543210.tmp"};
    // Not temporary files of the snippets: another document's, a user's own, a folder.
    const std::vector<std::string> kept{".history.json.0123456789abcdef.tmp", ".snippets.json.mine.tmp",
                                        "snippets.json.tmp", ".snippets.json.00000000000000000.tmp"};
    for (const auto& name : stale) write_file(document(name), "half writ");
    for (const auto& name : kept) write_file(document(name), "keep");
    std::filesystem::create_directories(document(".snippets.json.aaaaaaaaaaaaaaaa.tmp"));

    ASSERT_TRUE(raw_store::write_raw("snippets.json", "snippets", "[]"));
    for (const auto& name : stale) EXPECT_FALSE(std::filesystem::exists(document(name))) << name;
    for (const auto& name : kept) EXPECT_EQ(read_file(document(name)), "keep") << name;
    EXPECT_TRUE(std::filesystem::is_directory(document(".snippets.json.aaaaaaaaaaaaaaaa.tmp")));
    EXPECT_EQ(read_file(document("snippets.json")), "[]");

    // An update clears them too.
    write_file(document(stale[0]), "half writ");
    ASSERT_TRUE(raw_store::update("snippets.json", "snippets", [](const std::optional<std::string>& current)
                                      -> std::expected<std::optional<std::string>, std::string> { return *current; }));
    EXPECT_FALSE(std::filesystem::exists(document(stale[0])));
}

TEST(FileLock, HeldLockKeepsOtherHoldersOutUntilReleased) {
    coretest::TempDir dir;
    const auto path = dir.path() / ".doc.lock";
    std::optional<file_io::FileLock> first(file_io::FileLock::acquire(path, std::chrono::steady_clock::now()).value());
    // Another open of the same file, as another process would make it.
    auto second = file_io::FileLock::try_acquire(path);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), EWOULDBLOCK);
    auto waited = file_io::FileLock::acquire(path, std::chrono::steady_clock::now() + std::chrono::milliseconds(50));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error(), ETIMEDOUT);
    first.reset();
    EXPECT_TRUE(file_io::FileLock::try_acquire(path));
}

TEST(ConfigDir, FollowsXdgConfigHomeOnlyWhenAbsolute) {
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string xdg = saved_xdg ? saved_xdg : "", home = saved_home ? saved_home : "";

    ::setenv("XDG_CONFIG_HOME", "/some/where", 1);
    EXPECT_EQ(config_dir::locate().value(), "/some/where/dunmarrow");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    ::setenv("HOME", "/home/tester", 1);
    EXPECT_EQ(config_dir::locate().value(), "/home/tester/.config/dunmarrow");
    ::unsetenv("XDG_CONFIG_HOME");
    ::setenv("HOME", "", 1);  // empty: the user database decides
    auto from_passwd = config_dir::locate();
    ASSERT_TRUE(from_passwd) << from_passwd.error();
    EXPECT_NE(from_passwd->string().rfind("/.config/dunmarrow"), std::string::npos);
    EXPECT_NE(from_passwd->string(), "/.config/dunmarrow");

    if (saved_xdg) ::setenv("XDG_CONFIG_HOME", xdg.c_str(), 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    if (saved_home) ::setenv("HOME", home.c_str(), 1);
    else ::unsetenv("HOME");
}

}  // namespace
