/*
 * Provides shared support for database tests: an isolated config folder and an in-memory keychain
 * for each test, the ports and sockets of servers started outside the test binary, admin SQL run
 * through psql or mariadb as shell commands, SQLite setup, an unused port and a proxy driven from
 * the test. The server list is read from a servers.env file, found by walking up to the enclosing
 * ctest process, and is parsed once per process. IsolatedTest::SetUp must run before save so the
 * store writes under the temporary XDG_CONFIG_HOME. FaultProxy talks to a python child over two
 * pipes, with one line per request and one line per answer.
 */
#include "db_support.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <functional>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <sqlite3.h>

#include "store/os_keychain.hpp"
#include "store/store.hpp"

#ifndef DUNMARROW_TEST_SUPPORT_DIR
#error "DUNMARROW_TEST_SUPPORT_DIR must name tests/support"
#endif

namespace dbtest {

// mkdtemp replaces the XXXXXX in place, so the pattern string becomes the path of the created
// folder. A failure throws, so no test runs without its folder.
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dunmarrow-db-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

// Removal errors go into an error_code so the destructor does not throw during cleanup.
TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Saves the previous XDG_CONFIG_HOME, if there was one, so TearDown can restore it exactly or
// unset it when it was absent. Passwords saved during the test go to an in-memory keychain
// backend.
void IsolatedTest::SetUp() {
    temp_ = std::make_unique<TempDir>();
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) {
        had_xdg_ = true;
        saved_xdg_ = old;
    }
    setenv("XDG_CONFIG_HOME", (temp_->path() / "config").c_str(), 1);
    os_keychain::set_backend_for_tests(os_keychain::make_memory_backend());
}

// Restores the environment before deleting the folder. The in-memory keychain backend stays
// installed.
void IsolatedTest::TearDown() {
    if (had_xdg_) setenv("XDG_CONFIG_HOME", saved_xdg_.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
    temp_.reset();
}

// Turns a failed upsert into an exception, so tests can use the returned ConnectionInfo directly.
models::ConnectionInfo IsolatedTest::save(models::SaveConnectionRequest request) {
    auto saved = store::upsert(std::move(request));
    if (!saved) throw std::runtime_error("save failed: " + saved.error());
    return *saved;
}

namespace {

// The folder of this run's servers below `base`, as db_servers.sh start-run names it: after the
// nearest ctest process above this one, or "by-hand" without one.
std::filesystem::path run_dir(const std::filesystem::path& base) {
    pid_t pid = getpid();
    // Each step reads the process name from /proc/<pid>/comm and, unless it is ctest, moves to the
    // parent id read from stat. The walk stops at pid 1, or when stat has no closing parenthesis.
    while (pid > 1) {
        std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
        std::string name;
        std::getline(comm, name);
        if (name == "ctest") return base / ("ctest-" + std::to_string(pid));
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto close = all.rfind(')');  // the command name may hold spaces
        if (close == std::string::npos) break;
        std::istringstream rest(all.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        // After the closing parenthesis, stat holds the state letter and then the parent id: ") S
        // 4120 ..." gives 4120. A failed read leaves parent at 0, which ends the loop.
        rest >> state >> parent;
        pid = parent;
    }
    return base / "by-hand";
}

}  // namespace

const Servers& servers() {
    // This function-local static is built on the first call. If building it throws, the next call
    // tries again.
    static const Servers value = [] {
        Servers s;
        const char* base = std::getenv("DUNMARROW_DB_SERVERS");
        if (!base) throw std::runtime_error("DUNMARROW_DB_SERVERS is not set (run the tests through ctest)");
        const std::string file = (run_dir(base) / "servers.env").string();
        std::ifstream in(file);
        if (!in) throw std::runtime_error("no server list at " + file + " (db.servers_start failed?)");
        std::string line;
        // Lines have the form KEY=value. Lines without = are skipped, unknown keys are ignored, a
        // later line for the same key wins, and stoi throws on a port that is not a number.
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
            if (key == "PG_PORT") s.pg_port = std::stoi(value);
            if (key == "MY_PORT") s.my_port = std::stoi(value);
            if (key == "PG_SOCK") s.pg_sock = value;
            if (key == "MY_SOCK") s.my_sock = value;
            if (key == "PG_BIN") s.pg_bin = value;
        }
        // Only the two ports are checked here; the socket paths and PG_BIN are not.
        if (!s.pg_port || !s.my_port) throw std::runtime_error("incomplete server list");
        return s;
    }();
    return value;
}

// Fills a Postgres request for dm_test on loopback. my_request reuses it and changes only the name
// and kind, so both engines share the same host, database and credentials.
models::SaveConnectionRequest pg_request(int port, std::string password, std::string user) {
    models::SaveConnectionRequest r;
    r.name = "pg";
    r.kind = models::DbKind::Postgres;
    r.host = "127.0.0.1";
    r.port = static_cast<std::uint16_t>(port);
    r.database = "dm_test";
    r.username = std::move(user);
    r.password = std::move(password);
    return r;
}

models::SaveConnectionRequest my_request(int port, std::string password, std::string user) {
    auto r = pg_request(port, std::move(password), std::move(user));
    r.name = "my";
    r.kind = models::DbKind::MySql;
    return r;
}

// Builds the ConnectionInfo the store would return for this request under the given id. A missing
// port becomes 0, and the password is not carried over.
models::ConnectionInfo info_from(const models::SaveConnectionRequest& request, std::string id) {
    models::ConnectionInfo info;
    info.id = std::move(id);
    info.name = request.name;
    info.kind = request.kind;
    info.host = request.host;
    info.port = request.port.value_or(0);
    info.database = request.database;
    info.username = request.username;
    info.file_path = request.file_path;
    return info;
}

namespace {

// Input reaches the command's stdin through a file in a temporary folder, which is removed on
// return. stderr is merged into the captured output, so the exception for a nonzero exit status
// carries the tool's own error text.
std::string run_capture(const std::string& command, const std::string& input) {
    TempDir tmp;
    const auto in_path = tmp.path() / "in.sql";
    std::ofstream(in_path) << input;
    const std::string full = command + " < '" + in_path.string() + "' 2>&1";
    FILE* pipe = popen(full.c_str(), "r");
    if (!pipe) throw std::runtime_error("popen failed");
    std::string out;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
    const int status = pclose(pipe);
    if (status != 0) throw std::runtime_error("admin SQL failed: " + out);
    return out;
}

}  // namespace

// Runs as the postgres system user through the socket folder. -X skips psqlrc, -q -At gives quiet,
// unaligned, tuples-only output, and ON_ERROR_STOP makes the first failing statement end psql with
// a nonzero status.
std::string pg_admin(const std::string& sql, const std::string& database) {
    const auto& s = servers();
    return run_capture("runuser -u postgres -- " + s.pg_bin + "/psql -X -q -At -v ON_ERROR_STOP=1 -h " + s.pg_sock +
                           " -p " + std::to_string(s.pg_port) + " -U postgres -d " + database,
                       sql);
}

// Connects as root over the socket and ignores option files. -N -B prints tab-separated rows
// without column names.
std::string my_admin(const std::string& sql) {
    return run_capture("mariadb --no-defaults -N -B -S " + servers().my_sock + " -u root", sql);
}

// The error message is copied before sqlite3_free, and the handle is closed before throwing.
// sqlite3_open creates the file if it is missing.
void make_sqlite(const std::filesystem::path& path, const std::string& sql) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite open failed");
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    std::string text = message ? message : "";
    sqlite3_free(message);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("sqlite setup failed: " + text);
}

// Lowercases letters and digits and turns each run of other characters into one underscore, with
// none at the start. For example, prefix pg, suite Query and test Runs give pg_query_runs.
std::string test_name(const std::string& prefix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) throw std::runtime_error("test_name outside a test");
    std::string raw = prefix + "_" + info->test_suite_name() + "_" + info->name();
    std::string name;
    for (const char c : raw) {
        if (std::isalnum(static_cast<unsigned char>(c))) name += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (!name.empty() && name.back() != '_') name += '_';
    }
    // Longer names keep 51 characters, an underscore and up to eight hash digits, at most 60 in
    // all. The hash is taken over the raw name, so tests whose names share the first 51 characters
    // usually still differ.
    if (name.size() > 60) {
        // Keep it unique and within every engine's identifier limit.
        const auto hash = std::hash<std::string>{}(raw);
        name = name.substr(0, 51) + "_" + std::to_string(hash % 100000000);
    }
    return name;
}

// Binds to port 0 on loopback so the kernel picks a free port, then reads that port back with
// getsockname. The socket is never put into listening mode, so connections to the port are refused
// while this object holds it.
ClosedPort::ClosedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) throw std::runtime_error("bind failed");
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
}

ClosedPort::~ClosedPort() {
    if (fd_ >= 0) ::close(fd_);
}

// The child's stdin and stdout become the two pipes, since dup2 leaves descriptors 0 and 1 open
// across exec, and the child then runs the python proxy for the target port. If exec fails, the
// child exits with 127 and its pipe end closes, so the first read returns empty and the
// constructor throws. Otherwise the proxy's first line is parsed as its port.
FaultProxy::FaultProxy(int target_port) {
    int in_pipe[2], out_pipe[2];
    if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        const std::string script = std::string(DUNMARROW_TEST_SUPPORT_DIR) + "/fault_proxy.py";
        const std::string port = std::to_string(target_port);
        execlp("python3", "python3", script.c_str(), "127.0.0.1", port.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    // The parent closes the child's ends of the pipes, so its reads see end of file once the child
    // exits.
    close(in_pipe[0]);
    close(out_pipe[1]);
    to_child_ = in_pipe[1];
    from_child_ = out_pipe[0];
    const auto first = read_line();
    if (first.empty()) throw std::runtime_error("fault proxy did not start (python3 missing?)");
    port_ = std::stoi(first);
}

// Closing the write pipe first gives the proxy end of input. The proxy then has about one second
// (50 polls of 20 ms) to exit before SIGKILL, and it is reaped in both cases.
FaultProxy::~FaultProxy() {
    if (to_child_ >= 0) close(to_child_);
    if (pid_ > 0) {
        for (int i = 0; i < 50; ++i) {
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            usleep(20000);
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    if (from_child_ >= 0) close(from_child_);
}

// Reads one byte at a time until a newline, end of file or an error, so nothing past the line is
// consumed. An empty result can mean the child has exited.
std::string FaultProxy::read_line() {
    std::string line;
    char c;
    while (read(from_child_, &c, 1) == 1) {
        if (c == '\n') break;
        line.push_back(c);
    }
    return line;
}

// Sends "accepted" and parses the number after "ok ": "ok 3" returns 3. Any other reply throws,
// and so does a non-numeric count.
int FaultProxy::accepted() {
    const std::string text = "accepted\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("fault proxy write failed");
    const auto answer = read_line();
    if (!answer.starts_with("ok ")) throw std::runtime_error("fault proxy did not answer: " + answer);
    return std::stoi(answer.substr(3));
}

// Sends one line and requires the exact reply "ok". A short write or any other reply throws.
void FaultProxy::command(const std::string& line) {
    const std::string text = line + "\n";
    if (write(to_child_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("fault proxy write failed");
    if (read_line() != "ok") throw std::runtime_error("fault proxy did not answer");
}

}  // namespace dbtest
