// Workspace commands through the dispatcher: folders, files, the page's documents, snippets.
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/app_state.hpp"
#include "commands/dispatcher.hpp"
#include "support.hpp"

namespace {

using coretest::read_file;
using coretest::write_file;
using nlohmann::json;

// Each test owns its own AppState and calls commands by name with JSON arguments sent as text. A
// Reply tests true on success, value() holds the result as JSON text and error() holds the
// message.
class Workspace : public coretest::ConfigTest {
protected:
    Reply call(const std::string& name, const json& args) { return invoke_command(state, name, args.dump()); }
    // The scratch folder sits beside the configuration folder in the same temporary root, so it is
    // removed with that root and never mixes with the stores' documents.
    std::filesystem::path scratch() const { return config_folder().parent_path() / "scratch"; }
    void SetUp() override {
        // The base SetUp must run first, because it creates the temporary root that scratch()
        // lives in.
        ConfigTest::SetUp();
        std::filesystem::create_directories(scratch());
    }
    AppState state;
};

TEST_F(Workspace, ListDirFailures) {
    write_file(scratch() / "file.txt", "x");
    for (const auto& [path, detail] : {std::pair{scratch() / "file.txt", std::string("Not a directory (os error 20)")},
                                       std::pair{scratch() / "missing", std::string("No such file or directory (os error 2)")}}) {
        auto reply = call("list_dir", {{"path", path.string()}});
        ASSERT_FALSE(reply);
        // The system message with its errno (20 for a file, 2 for a missing path) follows a fixed
        // prefix.
        EXPECT_EQ(reply.error(), "Could not read folder: " + detail);
    }
}

TEST_F(Workspace, ListDirEntries) {
    // An empty folder lists as "[]".
    EXPECT_EQ(call("list_dir", {{"path", scratch().string()}}).value(), "[]");
    std::filesystem::create_directories(scratch() / "sub");
    write_file(scratch() / ".hidden", "");
    std::filesystem::create_directory_symlink(scratch() / "sub", scratch() / "link");
    write_file(scratch() / "bad\xFFname.sql", "");

    const std::string folder = scratch().string() + "/";  // a trailing separator is not doubled
    auto reply = call("list_dir", {{"path", folder}});
    ASSERT_TRUE(reply) << reply.error();
    std::map<std::string, std::pair<std::string, bool>> entries;
    // Each entry has exactly the three keys name, path and isDir.
    for (const auto& entry : json::parse(*reply)) {
        ASSERT_EQ(entry.size(), 3u);
        entries[entry["name"]] = {entry["path"], entry["isDir"]};
    }
    // The hidden file is listed, so four entries are expected.
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries["sub"], std::pair(folder + "sub", true));
    // The directory symlink reports isDir false because links are not followed.
    EXPECT_EQ(entries["link"], std::pair(folder + "link", false)) << "links are not followed";
    EXPECT_EQ(entries[".hidden"].second, false);
    // The name shows a replacement character; the path keeps the byte (as its own character).
    EXPECT_EQ(entries["bad\xEF\xBF\xBDname.sql"], std::pair(folder + "bad\xF4\x8F\xBF\xBFname.sql", false));
    // The reply keeps the key order name, path, isDir.
    EXPECT_NE(reply->find(R"({"name":"sub","path":")" + folder + R"(sub","isDir":true})"), std::string::npos);
}

TEST_F(Workspace, ReadTextFile) {
    write_file(scratch() / "empty.sql", "");
    write_file(scratch() / "latin1.sql", "caf\xE9");
    write_file(scratch() / "q.sql", "SELECT '\xC3\xA9';\n");
    EXPECT_EQ(call("read_text_file", {{"path", (scratch() / "empty.sql").string()}}).value(), R"("")");
    EXPECT_EQ(call("read_text_file", {{"path", (scratch() / "q.sql").string()}}).value(), "\"SELECT '\xC3\xA9';\\n\"");
    EXPECT_EQ(call("read_text_file", {{"path", (scratch() / "latin1.sql").string()}}).error(),
              "Could not read file: stream did not contain valid UTF-8");
    EXPECT_EQ(call("read_text_file", {{"path", (scratch() / "none.sql").string()}}).error(),
              "Could not read file: No such file or directory (os error 2)");
    EXPECT_EQ(call("read_text_file", {{"path", scratch().string()}}).error(),
              "Could not read file: Is a directory (os error 21)");
}

// Opening a FIFO for reading blocks until a writer opens it. The call therefore runs on another
// thread and is given ten seconds. If it is stuck, the test opens the FIFO for writing to release
// it, so the test ends with a failure instead of hanging.
TEST_F(Workspace, ReadTextFileRefusesWhatIsNotAFileWithoutWaiting) {
    const auto fifo = scratch() / "pipe.sql";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto pending = std::async(std::launch::async, [&] { return call("read_text_file", {{"path", fifo.string()}}); });
    if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "reading a FIFO waited for a writer";
        const int fd = ::open(fifo.c_str(), O_WRONLY);  // let the stuck reader go
        if (fd >= 0) ::close(fd);
    }
    auto reply = pending.get();
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Could not read file: not a regular file");
    // Nor is a device (one that never ended would be read for ever).
    EXPECT_EQ(call("read_text_file", {{"path", "/dev/null"}}).error(), "Could not read file: not a regular file");
}

// Keeping mode 0640 while the inode changes shows that a new file was renamed over the old one.
TEST_F(Workspace, WriteTextFileReplacesTheContentAtomicallyAndKeepsTheMode) {
    const auto file = scratch() / "q.sql";
    write_file(file, "a much longer old content that must disappear completely");
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // A reader holding the old file keeps seeing the old content: the file was replaced, not rewritten.
    const int old_fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(old_fd, 0);

    EXPECT_EQ(call("write_text_file", {{"path", file.string()}, {"content", "new"}}).value(), "null");
    EXPECT_EQ(read_file(file), "new");
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_NE(after.st_ino, before.st_ino);
    char buffer[8] = {};
    // The descriptor opened before the save still reads the first five bytes of the old content.
    EXPECT_EQ(::read(old_fd, buffer, 5), 5);
    EXPECT_EQ(std::string(buffer, 5), "a muc");
    ::close(old_fd);

    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(scratch())) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file is left behind";
}

// Writing through a symlink updates the target, and the link itself stays a link instead of being
// replaced by a regular file.
TEST_F(Workspace, WriteTextFileThroughALinkKeepsTheLink) {
    const auto target = scratch() / "real.sql";
    const auto link = scratch() / "link.sql";
    write_file(target, "old");
    std::filesystem::create_symlink(target, link);
    ASSERT_TRUE(call("write_text_file", {{"path", link.string()}, {"content", "via link"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(read_file(target), "via link");
}

TEST_F(Workspace, WriteTextFileCreatesFilesButNotFolders) {
    const auto file = scratch() / "new.sql";
    ASSERT_TRUE(call("write_text_file", {{"path", file.string()}, {"content", ""}}));
    EXPECT_TRUE(std::filesystem::exists(file));
    // A missing parent folder gives ENOENT (2) rather than being created. For a folder as the
    // target only the message prefix is checked.
    auto missing = call("write_text_file", {{"path", (scratch() / "no" / "x.sql").string()}, {"content", "x"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Could not write file: No such file or directory (os error 2)");
    auto folder = call("write_text_file", {{"path", scratch().string()}, {"content", "x"}});
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().rfind("Could not write file: ", 0), 0u);
}

// The names in a folder, as the system has them.
std::set<std::string> names_in(const std::filesystem::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

// Each path from the listing must lead back to its own file. Reading and rewriting every file must
// leave exactly the original names, with "new " in front of each old content. A path that decoded
// to a different name would create a second file instead.
TEST_F(Workspace, NamesThatAreNotUtf8AreOpenedAndSavedAsThemselves) {
    // An invalid byte, a lone continuation byte, and a real character of the stand-ins' range.
    const std::vector<std::string> raw_names{"bad\xFFname.sql", "\x80", "pua\xF4\x8F\xBF\x85.sql", "caf\xC3\xA9.sql"};
    for (std::size_t i = 0; i < raw_names.size(); ++i) write_file(scratch() / raw_names[i], "old " + std::to_string(i));
    auto listed = call("list_dir", {{"path", scratch().string()}});
    ASSERT_TRUE(listed) << listed.error();
    std::set<std::string> paths;
    for (const auto& entry : json::parse(*listed)) paths.insert(entry["path"]);
    ASSERT_EQ(paths.size(), raw_names.size());
    for (const auto& path : paths) {
        auto read = call("read_text_file", {{"path", path}});
        ASSERT_TRUE(read) << path << ": " << read.error();
        const std::string old_text = json::parse(*read);
        ASSERT_TRUE(call("write_text_file", {{"path", path}, {"content", "new " + old_text}}));
    }
    EXPECT_EQ(names_in(scratch()), std::set<std::string>(raw_names.begin(), raw_names.end())) << "no second file";
    for (std::size_t i = 0; i < raw_names.size(); ++i) EXPECT_EQ(read_file(scratch() / raw_names[i]), "new old " + std::to_string(i));
    // A folder with such a name is listed through its path too.
    std::filesystem::create_directories(scratch() / "d\xFE" / "inner");
    auto folder = call("list_dir", {{"path", scratch().string()}});
    for (const auto& entry : json::parse(folder.value())) {
        if (!entry["isDir"]) continue;
        auto inner = call("list_dir", {{"path", entry["path"]}});
        ASSERT_TRUE(inner) << inner.error();
        EXPECT_EQ(json::parse(*inner)[0]["name"], "inner");
    }
}

TEST_F(Workspace, PathsHoldingNulAreRefused) {
    write_file(scratch() / "t2.sql", "keep");
    // The NUL would cut the path down to "t2.sql" at the system call. All three commands refuse it
    // instead, and the file keeps "keep".
    const std::string path = (scratch() / "t2.sql").string() + std::string("\0.bak", 5);
    const std::vector<std::tuple<std::string, json, std::string>> cases{
        {"write_text_file", {{"path", path}, {"content", "x"}}, "Could not write file: the path contains a NUL character"},
        {"read_text_file", {{"path", path}}, "Could not read file: the path contains a NUL character"},
        {"list_dir", {{"path", scratch().string() + std::string("\0x", 2)}}, "Could not read folder: the path contains a NUL character"},
    };
    for (const auto& [command, args, text] : cases) {
        auto reply = call(command, args);
        ASSERT_FALSE(reply) << command;
        EXPECT_EQ(reply.error(), text);
    }
    EXPECT_EQ(read_file(scratch() / "t2.sql"), "keep");
}

// Opening a FIFO for writing blocks until a reader appears, and this is checked both directly and
// through a symlink. If a call is stuck, a non-blocking reader is opened to release it, the call
// is awaited and the reader is closed. The FIFO stays a FIFO afterwards.
TEST_F(Workspace, WriteTextFileRefusesWhatIsNotAFileWithoutWaiting) {
    const auto fifo = scratch() / "pipe.sql";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink(fifo, scratch() / "to-pipe.sql");
    for (const auto& path : {fifo, scratch() / "to-pipe.sql"}) {
        auto pending = std::async(std::launch::async, [&] { return call("write_text_file", {{"path", path.string()}, {"content", "x"}}); });
        if (pending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "writing a FIFO waited for a reader";
            const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);  // let the stuck writer go
            pending.wait();
            if (fd >= 0) ::close(fd);
        }
        auto reply = pending.get();
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Could not write file: not a regular file");
    }
    EXPECT_EQ(std::filesystem::status(fifo).type(), std::filesystem::file_type::fifo);
}

TEST_F(Workspace, ReadTextFileRefusesFilesPastItsLimit) {
    // Sparse: no disk and, once refused, no memory.
    for (const off_t size : {off_t{3} << 30, (off_t{256} << 20) + 1}) {
        const auto file = scratch() / "huge.sql";
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, size), 0);
        ::close(fd);
        EXPECT_EQ(call("read_text_file", {{"path", file.string()}}).error(), "Could not read file: the file is larger than 256 MiB");
    }
}

// Runs the calls with the process's file size limit at `limit` bytes, so that a write fails
// midway as on a full disk (EFBIG instead of the signal).
template <typename Body>
void with_file_size_limit(rlim_t limit, Body body) {
    // Saves the limit and ignores SIGXFSZ before lowering the soft limit, so an oversized write
    // fails with EFBIG. The limit and the handler are restored after the body, also when an ASSERT
    // inside the body returns early from it.
    rlimit saved {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved;
    low.rlim_cur = limit;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &low), 0);
    body();
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, old_handler);
}

// With two hard links, a rename over one name would leave the other with the old content, so this
// save must be written in place. The 200,000-byte write fails under the 64 KiB limit, and both
// names must still show the 1000-byte original.
TEST_F(Workspace, FailedSaveInPlaceKeepsTheOldContentOfEveryName) {
    // A file with two names can only be written in place: a rename would part them.
    const auto file = scratch() / "q.sql";
    const auto other = scratch() / "other-name.sql";
    const std::string old_text(1000, 'o');
    write_file(file, old_text);
    std::filesystem::create_hard_link(file, other);

    with_file_size_limit(65536, [&] {
        auto reply = call("write_text_file", {{"path", file.string()}, {"content", std::string(200'000, 'n')}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error(), "Could not write file: File too large (os error 27)");
    });
    EXPECT_EQ(read_file(file), old_text);
    EXPECT_EQ(read_file(other), old_text);

    // Saves that work, longer and shorter, reach both names.
    for (const std::string& text : {std::string(5000, 'L'), std::string("short")}) {
        ASSERT_TRUE(call("write_text_file", {{"path", other.string()}, {"content", text}}));
        EXPECT_EQ(read_file(file), text);
        EXPECT_EQ(read_file(other), text);
    }
    EXPECT_EQ(std::filesystem::hard_link_count(file), 2u);
    EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"q.sql", "other-name.sql"}));
}

TEST_F(Workspace, SaveInPlaceOnAFullDiskKeepsTheOldContent) {
    // A 64 KiB file system of its own (needs the right to mount, as root in the test machines).
    const auto disk = scratch() / "disk";
    std::filesystem::create_directories(disk);
    // The test is skipped when the process may not mount a tmpfs.
    if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount a tmpfs here";
    const auto file = disk / "q.sql";
    write_file(file, std::string(1000, 'o'));
    std::filesystem::create_hard_link(file, disk / "other.sql");
    auto reply = call("write_text_file", {{"path", file.string()}, {"content", std::string(200'000, 'n')}});
    // The content is read before the detach, because afterwards the path shows the folder beneath
    // the mount.
    const std::string left = read_file(disk / "other.sql");
    ::umount2(disk.c_str(), MNT_DETACH);
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "Could not write file: No space left on device (os error 28)");
    EXPECT_EQ(left, std::string(1000, 'o'));
}

TEST_F(Workspace, FilesWithTheLongestNamesAreSaved) {
    // 255 bytes is the usual single-name limit on Linux file systems. A temporary of the form
    // shown below (dot, name, dot, 16 hex digits, ".tmp") adds 22 bytes, so 233 is the longest
    // name whose temporary of that form still fits. Each name is written twice, to create and then
    // to replace, and only that name may remain.
    for (const std::size_t length : {233u, 234u, 250u, 255u}) {
        coretest::TempDir folder;
        // Two-byte characters, so a cut of the name could fall inside one.
        std::string name = std::string(length % 2, 'x');
        while (name.size() < length) name += "\xC3\xA9";
        const auto file = folder.path() / name;
        for (const std::string text : {"first", "second"}) {
            auto reply = call("write_text_file", {{"path", file.string()}, {"content", text}});
            ASSERT_TRUE(reply) << length << ": " << reply.error();
            EXPECT_EQ(read_file(file), text);
        }
        EXPECT_EQ(names_in(folder.path()), std::set<std::string>{name}) << length;
    }
}

// The unlocked temporary of q.sql is stale and goes on its next save. The temporary locked with
// flock belongs to a running save and stays until the lock is released. The temporary of r.sql is
// never touched by saves of q.sql. None of the three temporaries is listed, although the plain
// hidden file was listed earlier.
TEST_F(Workspace, TemporariesOfKilledSavesAreRemovedAndNeverListed) {
    write_file(scratch() / "q.sql", "old");
    const std::string stale = ".q.sql.0123456789abcdef.tmp";
    write_file(scratch() / stale, std::string(100'000, 'h'));
    // A save that is still running in another process holds the lock of its file.
    const std::string live = ".q.sql.fedcba9876543210.tmp";
    write_file(scratch() / live, "running");
    const int live_fd = ::open((scratch() / live).c_str(), O_RDONLY);
    ASSERT_GE(live_fd, 0);
    ASSERT_EQ(::flock(live_fd, LOCK_EX), 0);
    // Another file's stale temporary is that file's to clear.
    const std::string others = ".r.sql.0123456789abcdef.tmp";
    write_file(scratch() / others, "r");

    auto listed = call("list_dir", {{"path", scratch().string()}});
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(json::parse(*listed).size(), 1u) << *listed;

    ASSERT_TRUE(call("write_text_file", {{"path", (scratch() / "q.sql").string()}, {"content", "new"}}));
    EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"q.sql", live, others}));
    ::close(live_fd);
    ASSERT_TRUE(call("write_text_file", {{"path", (scratch() / "q.sql").string()}, {"content", "newer"}}));
    EXPECT_EQ(names_in(scratch()), (std::set<std::string>{"q.sql", others}));
}

TEST_F(Workspace, WriteTextFileThroughADanglingLinkCreatesItsFile) {
    std::filesystem::create_directories(scratch() / "elsewhere");
    // The relative target is resolved against the link's folder, so the file is created in
    // "elsewhere" and the link is kept.
    std::filesystem::create_symlink("elsewhere/new.sql", scratch() / "link.sql");  // relative, as users make them
    ASSERT_TRUE(call("write_text_file", {{"path", (scratch() / "link.sql").string()}, {"content", "made"}}));
    EXPECT_TRUE(std::filesystem::is_symlink(scratch() / "link.sql"));
    EXPECT_EQ(read_file(scratch() / "elsewhere" / "new.sql"), "made");
}

// The history and session documents are written through their symlinks, one to an existing target
// and one dangling. Both links stay links and both targets receive the text.
TEST_F(Workspace, LinkedDocumentsAreWrittenThroughTheLink) {
    const auto dotfiles = scratch() / "dotfiles";
    std::filesystem::create_directories(dotfiles);
    std::filesystem::create_directories(config_folder());
    write_file(dotfiles / "history.json", "old");
    std::filesystem::create_symlink(dotfiles / "history.json", document("history.json"));
    std::filesystem::create_symlink(dotfiles / "session.json", document("session.json"));  // dangling
    for (const std::string name : {"history", "session"}) {
        ASSERT_TRUE(call("write_" + name, {{"state", "{\"v\":1}"}})) << name;
        EXPECT_TRUE(std::filesystem::is_symlink(document(name + ".json"))) << name;
        EXPECT_EQ(read_file(dotfiles / (name + ".json")), "{\"v\":1}");
    }
}

// The configuration folder is a dangling symlink, so read_session cannot create it. The message
// names the link and its missing target.
TEST_F(Workspace, ADanglingLinkAsTheConfigurationFolderIsNamed) {
    std::filesystem::create_symlink(scratch() / "gone", config_folder());
    auto reply = call("read_session", json::object());
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error(), "could not create config dir: " + config_folder().string() + " is a symbolic link to " +
                                 (scratch() / "gone").string() + ", which does not exist");
}

TEST_F(Workspace, SessionAndHistoryDocumentsAreOpaqueText) {
    for (const std::string name : {"session", "history"}) {
        // A missing document reads as JSON null.
        EXPECT_EQ(call("read_" + name, json::object()).value(), "null");
        // The state text is stored byte for byte even though it is not JSON, and it reads back as
        // a JSON string.
        const std::string state_text = "{\"v\":1,\"tabs\":[\"\xC3\xA9\\n\"]} not even json";
        EXPECT_EQ(call("write_" + name, {{"state", state_text}}).value(), "null");
        EXPECT_EQ(read_file(document(name + ".json")), state_text);
        EXPECT_EQ(json::parse(call("read_" + name, json::object()).value()).get<std::string>(), state_text);
    }
    std::filesystem::remove(document("history.json"));
    std::filesystem::create_directories(document("history.json"));
    // With a folder where the history document should be, reading gives EISDIR (21) rather than
    // null.
    EXPECT_EQ(call("read_history", json::object()).error(), "read history: Is a directory (os error 21)");
}

// Each entry of "texts" is written as <name>.txt in session-texts, and read_session_text returns
// it whole.
TEST_F(Workspace, LongTabTextsAreKeptBesideTheSessionUntilNoDocumentNamesThem) {
    const auto texts = config_folder() / "session-texts";
    const std::string big(1'500'000, 'x');
    ASSERT_EQ(call("write_session", {{"state", "{1}"}, {"texts", {{"t1-1", big + "\xC3\xA9"}, {"t1-2", "two"}}}}).value(), "null");
    EXPECT_EQ(read_file(document("session.json")), "{1}");
    EXPECT_EQ(read_file(texts / "t1-1.txt"), big + "\xC3\xA9");
    EXPECT_EQ(json::parse(call("read_session_text", {{"name", "t1-1"}}).value()).get<std::string>(), big + "\xC3\xA9");

    // A temporary file left by a writer that died, and a text the next document does not name, go.
    write_file(texts / ".t1-9.txt.0123abcd.tmp", "half");
    // This write adds t1-3 and keeps t1-1. t1-2 is not named, so it is removed, and the dead
    // writer's temporary is removed too. Reading a removed text gives null.
    ASSERT_EQ(call("write_session", {{"state", "{2}"}, {"texts", {{"t1-3", "three"}}}, {"keep", {"t1-1"}}}).value(), "null");
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(texts)) left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"t1-1.txt", "t1-3.txt"}));
    EXPECT_EQ(call("read_session_text", {{"name", "t1-2"}}).value(), "null");

    // A document may not name a text that is not there: nothing is written.
    EXPECT_EQ(call("write_session", {{"state", "{3}"}, {"keep", {"t1-2"}}}).error(),
              "write session: the kept tab text t1-2 is missing");
    EXPECT_EQ(read_file(document("session.json")), "{2}");
    // Names are file names inside the folder only.
    for (const std::string name : {std::string("../session"), std::string("a/b"), std::string(), std::string(65, 'a'), std::string("a.txt")}) {
        EXPECT_FALSE(call("write_session", {{"state", "{4}"}, {"texts", {{name, "x"}}}})) << name;
        EXPECT_FALSE(call("read_session_text", {{"name", name}})) << name;
    }
    EXPECT_EQ(read_file(document("session.json")), "{2}");
    // A plain write names no text: all of them go.
    ASSERT_EQ(call("write_session", {{"state", "{5}"}}).value(), "null");
    EXPECT_TRUE(std::filesystem::is_empty(texts));
}

TEST_F(Workspace, ATextWrittenOnItsOwnIsSparedByDocumentsUntilOneNamesIt) {
    const auto texts = config_folder() / "session-texts";
    const std::string big(1'200'000, 'y');
    ASSERT_EQ(call("write_session", {{"state", "{1}"}, {"texts", {{"t2-1", "old base"}}}}).value(), "null");
    // write_session_text writes one text on its own and leaves the session document as it was.
    ASSERT_EQ(call("write_session_text", {{"name", "t2-2"}, {"text", big}}).value(), "null");
    // The document is not touched, and the text is whole under its name.
    EXPECT_EQ(read_file(document("session.json")), "{1}");
    EXPECT_EQ(read_file(texts / "t2-2.txt"), big);

    // Documents saved while it was written spare it (and a name whose write has not landed yet).
    ASSERT_EQ(call("write_session", {{"state", "{2}"}, {"keep", {"t2-1"}}, {"spare", {"t2-2", "t2-3"}}}).value(), "null");
    EXPECT_EQ(read_file(texts / "t2-2.txt"), big);
    EXPECT_EQ(read_file(texts / "t2-1.txt"), "old base");
    // The first document that names it lets the old text go; one that neither names nor spares a text removes it.
    ASSERT_EQ(call("write_session", {{"state", "{3}"}, {"keep", {"t2-2"}}}).value(), "null");
    EXPECT_FALSE(std::filesystem::exists(texts / "t2-1.txt"));
    EXPECT_EQ(json::parse(call("read_session_text", {{"name", "t2-2"}}).value()).get<std::string>(), big);
    ASSERT_EQ(call("write_session", {{"state", "{4}"}}).value(), "null");
    EXPECT_TRUE(std::filesystem::is_empty(texts));

    // A bad name, a missing text and a non-string text are each refused.
    for (const json& args : {json{{"name", "../x"}, {"text", "x"}}, json{{"name", "t2-4"}}, json{{"name", "t2-4"}, {"text", 1}}}) {
        EXPECT_FALSE(call("write_session_text", args)) << args.dump();
    }
    // A bad spare name fails argument checking, before anything is written.
    EXPECT_EQ(call("write_session", {{"state", "{5}"}, {"spare", {"a/b"}}}).error(),
              "invalid args `spare` for command `write_session`: expected a list of text names");
    EXPECT_EQ(read_file(document("session.json")), "{4}");
}

TEST_F(Workspace, AnUnreadableSessionIsMovedAsideNeverOverAnotherCopy) {
    // With no session document, keeping it succeeds and returns null.
    EXPECT_EQ(call("keep_unreadable_session", json::object()).value(), "null");
    std::filesystem::create_directories(config_folder());
    std::vector<std::string> copies;
    // Valid JSON and broken bytes alike are moved aside whole under a fresh
    // "session.json.unreadable-" name, and session.json is gone afterwards.
    for (const std::string text : {"{\"version\":2}", "\xFF broken"}) {
        write_file(document("session.json"), text);
        auto kept = call("keep_unreadable_session", json::object());
        ASSERT_TRUE(kept) << kept.error();
        const auto name = json::parse(*kept).get<std::string>();
        EXPECT_EQ(name.rfind("session.json.unreadable-", 0), 0u) << name;
        EXPECT_EQ(read_file(document(name)), text);
        EXPECT_FALSE(std::filesystem::exists(document("session.json")));
        copies.push_back(name);
    }
    EXPECT_NE(copies[0], copies[1]) << "the second copy (within the same second) has a name of its own";
    EXPECT_EQ(call("read_session", json::object()).value(), "null");
}

// open_text_file returns the text and a stamp. save_text_file writes only while the file still
// matches the expected stamp, and either way replies with written and the current stamp.
TEST_F(Workspace, SaveTextFileWritesOnlyOverTheFileLastSeen) {
    const auto file = scratch() / "mid2.sql";
    const std::string original(1'500'000, 'o');
    write_file(file, original);
    auto opened = json::parse(call("open_text_file", {{"path", file.string()}}).value());
    EXPECT_EQ(opened["text"], original);
    const std::string seen = opened["stamp"];

    // Touched without a change: still the file the tab saw.
    ::utimensat(AT_FDCWD, file.c_str(), nullptr, 0);
    auto saved = json::parse(call("save_text_file", {{"path", file.string()}, {"content", "edit 1"}, {"expect", seen}}).value());
    EXPECT_EQ(saved["written"], true);
    EXPECT_EQ(read_file(file), "edit 1");
    const std::string after_save = saved["stamp"];

    // Another program writes the file (same size as well): nothing is written, the reply says what is there now.
    write_file(file, "edit 2");
    auto refused = json::parse(call("save_text_file", {{"path", file.string()}, {"content", "mine"}, {"expect", after_save}}).value());
    EXPECT_EQ(refused["written"], false);
    EXPECT_EQ(read_file(file), "edit 2");
    const std::string theirs = refused["stamp"];
    EXPECT_EQ(theirs, json::parse(call("open_text_file", {{"path", file.string()}}).value())["stamp"]);
    // Overwrite: the user saw their change and chose to write over it.
    EXPECT_EQ(json::parse(call("save_text_file", {{"path", file.string()}, {"content", "mine"}, {"expect", theirs}}).value())["written"], true);
    EXPECT_EQ(read_file(file), "mine");

    // Removed meanwhile: not written, stamp null; an empty expectation writes whatever is there.
    std::filesystem::remove(file);
    // A file removed meanwhile is not recreated, and its stamp is null. An empty expectation
    // writes whatever is there.
    EXPECT_EQ(call("save_text_file", {{"path", file.string()}, {"content", "x"}, {"expect", theirs}}).value(),
              R"({"written":false,"stamp":null})");
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(json::parse(call("save_text_file", {{"path", file.string()}, {"content", "x"}, {"expect", ""}}).value())["written"], true);
    EXPECT_EQ(read_file(file), "x");
}

TEST_F(Workspace, HandEditedSnippetsWithClashesStayUsable) {
    std::filesystem::create_directories(config_folder());
    write_file(document("snippets.json"), R"([
  {"id": "same", "abbreviation": "dup", "description": "", "expansion": "SELECT 1"},
  {"id": "other", "abbreviation": "DUP", "description": "", "expansion": "SELECT 2"},
  {"id": "same", "abbreviation": "x", "description": "", "expansion": "SELECT 3"}
])");
    // The third record repeats the id "same", so the listing gives it a new id, and a second
    // listing reports that same id again.
    auto listed = json::parse(call("list_snippets", json::object()).value());
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0]["id"], "same");
    EXPECT_EQ(listed[1]["id"], "other");
    const std::string third = listed[2]["id"];
    EXPECT_NE(third, "same") << "a repeated id gets an id of its own";
    EXPECT_EQ(json::parse(call("list_snippets", json::object()).value())[2]["id"], third) << "and keeps it";

    // Each of the clashing pair saves unchanged; a new third clash is still refused.
    for (const auto& s : {listed[0], listed[1]}) {
        auto saved = call("save_snippet", {{"req", s}});
        EXPECT_TRUE(saved) << s["abbreviation"] << ": " << saved.error();
    }
    EXPECT_EQ(call("save_snippet", {{"req", {{"abbreviation", "Dup"}, {"description", ""}, {"expansion", "x"}}}}).error(),
              "a snippet with abbreviation \"Dup\" already exists");
    // Deleting one row deletes that row only.
    EXPECT_EQ(call("delete_snippet", {{"id", third}}).value(), "null");
    auto rest = json::parse(call("list_snippets", json::object()).value());
    ASSERT_EQ(rest.size(), 2u);
    EXPECT_EQ(rest[0]["expansion"], "SELECT 1");
}

TEST_F(Workspace, SnippetCommands) {
    EXPECT_EQ(call("list_snippets", json::object()).value(), "[]");
    // The returned record carries the trimmed abbreviation and the generated id used for the
    // delete below.
    auto saved = call("save_snippet", {{"req", {{"abbreviation", " sel "}, {"description", "d"}, {"expansion", "SELECT"}}}});
    ASSERT_TRUE(saved) << saved.error();
    const auto record = json::parse(*saved);
    EXPECT_EQ(record["abbreviation"], "sel");
    EXPECT_EQ(json::parse(call("list_snippets", json::object()).value()).size(), 1u);
    // An unknown snippet id is an error.
    EXPECT_EQ(call("delete_snippet", {{"id", "nope"}}).error(), "unknown snippet id");
    EXPECT_EQ(call("delete_snippet", {{"id", record["id"]}}).value(), "null");
}

// The saved record gets the default port 5432 and the normalised colour, and the list holds
// exactly that record.
TEST_F(Workspace, ConnectionCommands) {
    json req = {{"name", "Local"}, {"kind", "postgres"}, {"host", "localhost"}, {"database", "app"},
                {"username", "me"}, {"password", "pw"}, {"color", "ABC"}};
    auto saved = call("save_connection", {{"req", req}});
    ASSERT_TRUE(saved) << saved.error();
    const auto record = json::parse(*saved);
    EXPECT_EQ(record["port"], 5432);
    EXPECT_EQ(record["color"], "#aabbcc");
    EXPECT_EQ(json::parse(call("list_connections", json::object()).value()), json::array({record}));
    // Unlike a snippet, deleting an unknown connection id succeeds with null.
    EXPECT_EQ(call("delete_connection", {{"id", "not-saved"}}).value(), "null");
    EXPECT_EQ(call("delete_connection", {{"id", record["id"]}}).value(), "null");
    EXPECT_EQ(call("list_connections", json::object()).value(), "[]");
}

}  // namespace
