#pragma once
// Shared pieces of the database tests: temporary folders, a private configuration folder with
// the in-memory keychain, the throwaway servers' ports, SQLite files and the TCP fault proxy.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "store/models.hpp"

namespace dbtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// XDG_CONFIG_HOME in a fresh folder and an empty in-memory keychain for the test's duration.
class IsolatedTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    const std::filesystem::path& dir() const { return temp_->path(); }
    // Saves a connection through the store (password into the keychain); returns the record.
    models::ConnectionInfo save(models::SaveConnectionRequest request);

private:
    std::unique_ptr<TempDir> temp_;
    std::string saved_xdg_;
    bool had_xdg_ = false;
};

// The throwaway servers started by `tests/support/db_servers.sh start-run BASE` for this ctest
// run (BASE is the environment variable DUNMARROW_DB_SERVERS). Fails the test when they are not
// there.
struct Servers {
    int pg_port = 0;
    int my_port = 0;
    std::string pg_sock;
    std::string my_sock;
    std::string pg_bin;
};
const Servers& servers();

// Requests for the test users of the servers.
models::SaveConnectionRequest pg_request(int port, std::string password = "dm_pass", std::string user = "dm_user");
models::SaveConnectionRequest my_request(int port, std::string password = "dm_pass", std::string user = "dm_user");
models::ConnectionInfo info_from(const models::SaveConnectionRequest& request, std::string id);

// Runs SQL as the servers' administrator over the Unix socket (setting up fixtures).
std::string pg_admin(const std::string& sql, const std::string& database = "dm_test");
std::string my_admin(const std::string& sql);

// Makes an SQLite file with the statements given.
void make_sqlite(const std::filesystem::path& path, const std::string& sql);

// A name of the running GoogleTest test fit for a table, a schema or a statement tag:
// "<prefix>_<suite>_<test>" in lower case, letters, digits and '_' only, at most 60 characters.
// Tests run as processes of their own at the same time against the same servers, so whatever a
// test creates there is named from the test.
std::string test_name(const std::string& prefix);

// A TCP port on 127.0.0.1 that refuses connections for as long as the object lives: the port is
// bound (never listened on), so no other process can take it meanwhile.
class ClosedPort {
public:
    ClosedPort();
    ~ClosedPort();
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// tests/support/fault_proxy.py in front of a target port; commands as in that script.
class FaultProxy {
public:
    explicit FaultProxy(int target_port);
    ~FaultProxy();
    FaultProxy(const FaultProxy&) = delete;
    FaultProxy& operator=(const FaultProxy&) = delete;
    int port() const { return port_; }
    void command(const std::string& line);
    // The connections the proxy has accepted so far.
    int accepted();

private:
    int pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    int port_ = 0;
    std::string read_line();
};

}  // namespace dbtest
