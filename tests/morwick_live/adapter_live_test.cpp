// The SQL Server adapter against the scripted TDS server: logins by the saved connection's
// settings, GO batches with counts and failures, the raw path, and a Stop during a long reply.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "db/mod.hpp"
#include "db/sqlserver.hpp"
#include "tds_server_process.hpp"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Builds the certificate folder once per process: a fresh temporary directory filled by the
// TDS_GEN_CERTS script with a self-signed certificate for localhost. EXPECT_EQ is used because
// gtest's ASSERT macros only work in functions returning void, and this lambda returns a path. The
// atexit handler is registered before `dir` finishes construction, so it runs after `dir` is
// destroyed. That is why it reads a heap copy kept in a static pointer. A captureless lambda can
// reach a static local.
const fs::path& cert_dir() {
  static fs::path dir = [] {
    char templ[] = "/tmp/sqlserver_adapter.XXXXXX";
    fs::path d = ::mkdtemp(templ);
    int rc = std::system(fmt::format("bash {} --self-signed {} localhost", TDS_GEN_CERTS, d.string()).c_str());
    EXPECT_EQ(rc, 0);
    static const fs::path* made = new fs::path(d);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*made, ec);
    });
    return d;
  }();
  return dir;
}

// Every scripted server in this file gets the self-signed certificate and key, so either
// login-only or full TLS can be offered.
tds_test::ServerOptions server(const json& script) {
  tds_test::ServerOptions o;
  o.script_json = script.dump();
  o.tls_cert = (cert_dir() / "server.pem").string();
  o.tls_key = (cert_dir() / "server.key").string();
  return o;
}

// A saved SQL Server connection to localhost as sa on master. The password is not part of it and
// is passed to connect separately.
models::ConnectionInfo info(int port, bool encrypt = false) {
  models::ConnectionInfo c;
  c.id = "c1";
  c.kind = models::DbKind::SqlServer;
  c.host = "localhost";
  c.port = static_cast<std::uint16_t>(port);
  c.database = "master";
  c.username = "sa";
  c.encrypt = encrypt;
  return c;
}

// For example, result("a", 1) makes one int column named a and a single row [1].
json result(const std::string& col, int value) {
  return {{"result", {{"columns", json::array({{{"name", col}, {"type", "int"}}})}, {"rows", json::array({json::array({value})})}}}};
}
// The expectation matches the SQL text only, with request type "any".
json step(const std::string& sql, json reply) {
  return {{"expect", {{"type", "any"}, {"sql", sql}}}, {"reply", std::move(reply)}};
}
// One scripted connection: the server's PRELOGIN encryption answer, then the steps it serves in
// order.
json conn(json steps, const char* encryption = "off") {
  return {{"prelogin", {{"encryption", encryption}}}, {"steps", std::move(steps)}};
}

}  // namespace

TEST(SqlServerAdapter, LoginsFollowTheSavedSettings) {
  // encrypt false: login-only TLS, the self-signed certificate is accepted; the database override wins.
  {
    json script = {{"connections", json::array({conn(json::array(), "off")})}};
    // The saved connection names master, so a login that carries "sales" shows that the per-call
    // database override replaced it.
    script["connections"][0]["login"] = {{"expect", {{"database", "sales"}, {"username", "sa"}, {"password", "pw"}}}};
    tds_test::ServerProcess srv(server(script));
    ASSERT_TRUE(srv.started()) << srv.error();
    {
      // The client lives in its own scope so that it is gone before srv.finish() collects the
      // server's log.
      auto client = db::sqlserver::connect(info(srv.port()), "pw", std::string("sales"), {});
      ASSERT_TRUE(client) << client.error();
    }
    auto log = json::parse(srv.finish());
    EXPECT_TRUE(log["mismatches"].empty()) << log.dump(1);
    EXPECT_EQ(log["connections"][0]["encryption"]["mode"], "login_only");
    EXPECT_EQ(log["connections"][0]["prelogin"]["encryption_byte"], 0);
  }
  // encrypt true: full TLS validated against the system roots, which do not hold this certificate.
  {
    json script = {{"connections", json::array({conn(json::array(), "req")})}};
    tds_test::ServerProcess srv(server(script));
    ASSERT_TRUE(srv.started()) << srv.error();
    // std::nullopt means no database override, so the saved master is used.
    auto client = db::sqlserver::connect(info(srv.port(), true), "pw", std::nullopt, {});
    ASSERT_FALSE(client);
    // rfind(prefix, 0) == 0 is a prefix test: the message must begin with the login failure and
    // the certificate verification error.
    EXPECT_EQ(client.error().rfind("SQL Server login failed: An error occured during the attempt of performing I/O: "
                                   "certificate verify failed",
                                   0),
              0u)
        << client.error();
  }
  // A refused login and a redirect.
  for (json login : {json{{"reply", "failed"}}, json{{"routing", {{"host", "db2"}, {"port", 1433}}}}}) {
    json c = conn(json::array());
    c["login"] = login;
    tds_test::ServerProcess srv(server({{"connections", json::array({c})}}));
    ASSERT_TRUE(srv.started()) << srv.error();
    // Both the refused login and the routing reply make connect fail; the redirect to db2 is not
    // followed.
    auto client = db::sqlserver::connect(info(srv.port()), "pw", std::nullopt, {});
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().rfind("SQL Server login failed: ", 0), 0u) << client.error();
  }
  // Nothing listening.
  auto none = db::sqlserver::connect(info(1), "pw", std::nullopt, {});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("TCP connect to localhost:1 failed: ", 0), 0u) << none.error();
}

TEST(SqlServerAdapter, GoBatchesCountsAndTheFirstFailingBatch) {
  // One step per statement the server will see. "GO 2" sends the DELETE twice, so it has two steps
  // with different row counts (3, then 1). No step exists for SELECT 'never'.
  json steps = json::array({
      step("SELECT 1", json::array({result("a", 1)})),
      step("DELETE FROM orders", json::array({{{"done", {{"status", json::array({"count"})}, {"curcmd", 196}, {"rows", 3}}}}})),
      step("DELETE FROM orders", json::array({{{"done", {{"status", json::array({"count"})}, {"curcmd", 196}, {"rows", 1}}}}})),
      step("SELECT 1/0", json::array({{{"error", {{"number", 8134}, {"message", "Divide by zero error encountered."}}}},
                                     {{"done", {{"status", json::array({"error"})}}}}})),
  });
  tds_test::ServerProcess srv(server({{"connections", json::array({conn(steps)})}}));
  ASSERT_TRUE(srv.started()) << srv.error();
  auto client = db::sqlserver::connect(info(srv.port()), "pw", std::nullopt, {});
  ASSERT_TRUE(client) << client.error();
  // The client's lock is held for the whole run of execute.
  std::lock_guard held((*client)->lock);
  // The text splits into four batches: SELECT 1, the DELETE repeated twice, SELECT 1/0, and SELECT
  // 'never'. A repeat does not add to the batch count, which is why the failure reads "Batch 3 of
  // 4". Execution stops at the failing batch, so the fourth is never sent.
  auto out = db::sqlserver::execute(**client, "SELECT 1\nGO\nDELETE FROM orders\nGO 2\nSELECT 1/0\nGO\nSELECT 'never'", {});
  ASSERT_TRUE(out) << out.error().text;
  // One result per execution: the SELECT, then one for each of the two DELETE runs. The failing
  // batch adds none.
  ASSERT_EQ(out->results.size(), 3u);
  EXPECT_EQ(out->results[0].rows.json, "[1]");
  EXPECT_EQ(out->results[1].messages, (std::vector<std::string>{"(3 rows affected)"}));
  // The row-count message uses the singular for a count of 1.
  EXPECT_EQ(out->results[2].messages, (std::vector<std::string>{"(1 row affected)"}));
  // A failing batch does not fail the call. The results gathered so far are returned, and the
  // failure is carried in out->error.
  ASSERT_TRUE(out->error);
  EXPECT_EQ(*out->error,
            "Batch 3 of 4 failed: query failed: Token error: 'Divide by zero error encountered.' on server tds-test "
            "executing  on line 1 (code: 8134, state: 1, class: 16)");
}

TEST(SqlServerAdapter, RawPathAndStopDuringALongReply) {
  // The reply sends one row, then holds the connection for 20 seconds before the final DONE, so
  // the client is left blocked in a read.
  json slow = json::array({{{"result", {{"columns", json::array({{{"name", "a"}, {"type", "int"}}})},
                                        {"rows", json::array({json::array({1})})}, {"done", nullptr}}}},
                           {{"pause_ms", 20000}},
                           {{"done", {{"status", 0}}}}});
  // The raw path sends both statements as one batch of type "batch", unsplit, and gets two results
  // back.
  json steps = json::array({{{"expect", {{"type", "batch"}, {"sql", "SELECT 1; SELECT 2"}}},
                             {"reply", json::array({result("a", 1), result("b", 2)})}},
                            step("SELECT slow", slow)});
  // "req" makes the whole connection use TLS, so the Stop must end a blocked read inside TLS.
  tds_test::ServerProcess srv(server({{"connections", json::array({conn(steps, "req")})}}));
  ASSERT_TRUE(srv.started()) << srv.error();
  auto c = info(srv.port());
  auto client = db::sqlserver::connect(c, "pw", std::nullopt, {});
  ASSERT_TRUE(client) << client.error();
  std::lock_guard held((*client)->lock);
  auto raw = db::sqlserver::execute_raw(**client, "SELECT 1; SELECT 2", {});
  ASSERT_TRUE(raw) << raw.error().text;
  ASSERT_EQ(raw->results.size(), 2u);
  EXPECT_EQ(raw->results[1].rows.json, "[2]");

  // The token is shared with a thread that cancels it 300 ms into the 20-second pause.
  auto stop = std::make_shared<rt::CancelToken>();
  std::thread stopper([stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop->cancel();
  });
  auto started = std::chrono::steady_clock::now();
  auto out = db::sqlserver::execute(**client, "SELECT slow", stop);
  stopper.join();
  // Finishing well under 5 seconds shows the cancel ended the blocked read rather than the
  // server's pause.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // A stopped run is not a lost connection: nothing may re-run it.
  if (out) {
    ASSERT_TRUE(out->error);
    EXPECT_EQ(*out->error, "query failed: interrupted");
  } else {
    EXPECT_EQ(out.error().text, "query failed: interrupted");
    EXPECT_EQ(out.error().error_class, db::DbErrorClass::Other);
  }
  // stop rather than finish, since the server is still inside its pause.
  srv.stop();
}

namespace {

// A TCP port that accepts connections (the kernel completes them into the backlog) and never
// answers a byte: the server of a hung login.
class SilentListener {
public:
  // Binding to port 0 (sockaddr_in is zeroed) lets the kernel pick a free loopback port, which
  // getsockname reads back. A constructor cannot use ASSERT, so a failure is recorded with
  // ADD_FAILURE.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      ADD_FAILURE() << "could not listen";
    port_ = ntohs(a.sin_port);
  }
  ~SilentListener() { ::close(fd_); }
  int port() const { return port_; }

private:
  int fd_ = -1;
  int port_ = 0;
};

// An empty tail always matches; a string shorter than the tail never does.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(SqlServerAdapter, ALoginWithoutAnAnswerIsBoundedAndStoppable) {
  SilentListener silent;
  auto c = info(silent.port());
  // The listener is bound to the IPv4 loopback only, so the host is given as an address rather
  // than a name that might resolve elsewhere first.
  c.host = "127.0.0.1";
  const db::sqlserver::SqlLogin login{"sa", "pw"};
  // The bound (short here; the product's is LOGIN_TIMEOUT) ends the wait with a timed-out login.
  {
    auto started = std::chrono::steady_clock::now();
    // The last argument is the login bound, shortened to 300 ms. The empty cancel token means only
    // the bound can end the wait.
    auto client = db::sqlserver::connect_with(c, login, std::nullopt, {}, std::chrono::milliseconds(300));
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().rfind("SQL Server login failed: ", 0), 0u) << client.error();
    EXPECT_TRUE(ends_with(client.error(), "timed out")) << client.error();
    // The lower limit of 250 ms shows the wait really lasted until about the 300 ms bound.
    EXPECT_GE(took, std::chrono::milliseconds(250));
    EXPECT_LT(took, std::chrono::seconds(10));
  }
  // A Stop ends it at once, long before the bound.
  {
    auto stop = std::make_shared<rt::CancelToken>();
    std::thread stopper([stop] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop->cancel();
    });
    auto started = std::chrono::steady_clock::now();
    // With a 120-second bound, only the cancel 200 ms in can end the wait within 10 seconds.
    auto client = db::sqlserver::connect_with(c, login, std::nullopt, stop, std::chrono::seconds(120));
    auto took = std::chrono::steady_clock::now() - started;
    stopper.join();
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error(), "SQL Server login failed: interrupted");
    EXPECT_LT(took, std::chrono::seconds(10));
  }
}

TEST(SqlServerAdapter, TheConnectionTestOfTheDialogEndsOnTheLoginBound) {
  // The product's bound itself, through the dialog's test of unsaved settings.
  SilentListener silent;
  models::SaveConnectionRequest request;
  request.name = "silent";
  request.kind = models::DbKind::SqlServer;
  request.host = "127.0.0.1";
  request.port = static_cast<std::uint16_t>(silent.port());
  request.username = "sa";
  request.password = "pw";
  auto started = std::chrono::steady_clock::now();
  // test_ephemeral connects from unsaved settings with the product's own LOGIN_TIMEOUT, so the
  // test takes about that long.
  auto tested = db::test_ephemeral(request);
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(tested);
  EXPECT_EQ(tested.error().rfind("SQL Server login failed: ", 0), 0u) << tested.error();
  EXPECT_TRUE(ends_with(tested.error(), "timed out")) << tested.error();
  // The accepted window runs from one second under LOGIN_TIMEOUT to ten seconds over it.
  EXPECT_GE(took, db::sqlserver::LOGIN_TIMEOUT - std::chrono::seconds(1));
  EXPECT_LT(took, db::sqlserver::LOGIN_TIMEOUT + std::chrono::seconds(10));
}
