// The client against the scripted TDS server over real sockets and real TLS.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "morwick/morwick.hpp"
#include "tds_server_process.hpp"

using namespace morwick;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Throwaway TLS material, made once for the whole run.
struct Certs {
  // Root temporary folder holding the four certificate folders; removed at process exit.
  fs::path dir;
  fs::path ca_signed;    // CA + server cert for localhost and 127.0.0.1
  fs::path wrong_name;   // same CA, cert for other.invalid only
  fs::path dns_only;     // same CA, cert for localhost only (no IP name)
  fs::path self_signed;  // self-signed for localhost
};

// ASSERT_EQ here returns only from this helper. The failure is recorded, but the caller carries
// on.
void run_or_fail(const std::string& cmd) {
  int rc = std::system(cmd.c_str());
  ASSERT_EQ(rc, 0) << cmd;
}

// Built on first use and shared by every test. ca_signed comes from the generator script with
// names for localhost and 127.0.0.1. wrong_name and dns_only are signed with that same CA through
// openssl. self_signed has its own certificate and is not signed by that CA.
const Certs& certs() {
  static Certs c = [] {
    Certs c;
    char templ[] = "/tmp/morwick_live.XXXXXX";
    c.dir = ::mkdtemp(templ);
    c.ca_signed = c.dir / "ok";
    c.wrong_name = c.dir / "wrong";
    c.dns_only = c.dir / "dns";
    c.self_signed = c.dir / "self";
    run_or_fail(fmt::format("bash {} {} localhost 127.0.0.1", TDS_GEN_CERTS, c.ca_signed.string()));
    // The other certificates are signed by the same CA: gen_certs.sh makes a CA per folder, so
    // sign with the first folder's CA by copying it in first.
    for (auto [dir, name] : {std::pair{c.wrong_name, "other.invalid"}, std::pair{c.dns_only, "localhost"}}) {
      fs::create_directories(dir);
      // A new 2048-bit key and request with CN set to the name. The extension file gives a single
      // DNS subjectAltName and server-auth usage, and the result is signed by the first folder's
      // CA for two days. dns_only therefore has DNS:localhost but no IP entry, so it cannot match
      // 127.0.0.1.
      run_or_fail(fmt::format(
          "cd {d} && openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN={n} 2>/dev/null && "
          "printf 'subjectAltName=DNS:{n}\\nextendedKeyUsage=serverAuth\\n' > ext.cnf && "
          "openssl x509 -req -in server.csr -CA {ca}/ca.pem -CAkey {ca}/ca.key -CAcreateserial -days 2 "
          "-extfile ext.cnf -out server.pem 2>/dev/null",
          fmt::arg("d", dir.string()), fmt::arg("n", name), fmt::arg("ca", c.ca_signed.string())));
    }
    run_or_fail(fmt::format("bash {} --self-signed {} localhost", TDS_GEN_CERTS, c.self_signed.string()));
    static const fs::path* made = new fs::path(c.dir);  // outlives the static Certs at exit
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(*made, ec);
    });
    return c;
  }();
  return c;
}

// The CA behind ca_signed, wrong_name and dns_only. It does not cover self_signed.
std::string ca_file() { return (certs().ca_signed / "ca.pem").string(); }

// Without a folder the TLS options stay unset. The tests that pass none connect with
// EncryptionLevel::NotSupported.
tds_test::ServerOptions server(const json& script, const fs::path& tls_dir = {}) {
  tds_test::ServerOptions o;
  o.script_json = script.dump();
  if (!tls_dir.empty()) {
    o.tls_cert = (tls_dir / "server.pem").string();
    o.tls_key = (tls_dir / "server.key").string();
  }
  return o;
}

Config sql_login(const std::string& host = "localhost") {
  Config c;
  c.host(host).authentication(AuthMethod::sql_server("sa", "pw"));
  return c;
}

Result<Client> connect(tds_test::ServerProcess& srv, Config cfg) {
  auto sock = connect_tcp("127.0.0.1", static_cast<std::uint16_t>(srv.port()), std::chrono::seconds(5));
  if (!sock) return std::unexpected(Error::io(IoKind::Other, sock.error().text));
  cfg.port(static_cast<std::uint16_t>(srv.port()));
  return Client::connect(std::move(cfg), std::move(*sock), std::chrono::seconds(20));
}

// Everything a stream produced, in order, and the error that ended it, if any.
struct Drained {
  std::vector<QueryItem> items;
  std::optional<Error> error;
  // The pointers refer into items, so they stay valid only while this Drained lives and items is
  // unchanged.
  std::vector<const Row*> rows() const {
    std::vector<const Row*> r;
    for (const auto& i : items)
      if (i.kind() == QueryItem::Kind::Row) r.push_back(&i.as_row());
    return r;
  }
};

// next() yields an error, an empty optional at end of stream, or an item. On an error the items
// read so far are kept alongside it.
Drained drain(QueryStream& s) {
  Drained d;
  for (;;) {
    auto n = s.next();
    if (!n) {
      d.error = n.error();
      return d;
    }
    if (!*n) return d;
    d.items.push_back(std::move(**n));
  }
}

// Expects the given SQL and replies with one unnamed int column holding a single row of 1.
json select1_step(const std::string& sql = "SELECT 1") {
  return {{"expect", {{"sql", sql}}},
          {"reply", json::array({{{"result", {{"columns", json::array({{{"name", ""}, {"type", "int"}}})},
                                               {"rows", json::array({json::array({1})})}}}}})}};
}

// Runs SELECT 1 and checks the single cell.
void expect_select1(Client& c) {
  auto q = c.simple_query("SELECT 1");
  ASSERT_TRUE(q) << q.error().to_string();
  auto d = drain(*q);
  ASSERT_FALSE(d.error) << d.error->to_string();
  ASSERT_EQ(d.rows().size(), 1u);
  EXPECT_EQ(d.rows()[0]->get<std::int32_t>(0).value(), 1);
}

json finish(tds_test::ServerProcess& srv) {
  // An empty log is parsed as "{}", since json::parse would throw on empty text; the lookups then
  // yield null instead.
  auto text = srv.finish(std::chrono::seconds(20));
  return json::parse(text.empty() ? "{}" : text);
}

void expect_clean(const json& log) {
  // value() with an empty default counts a log without these keys as clean.
  EXPECT_TRUE(log.value("mismatches", json::array()).empty()) << log.dump(1);
  EXPECT_TRUE(log.value("errors", json::array()).empty()) << log.dump(1);
}

}  // namespace

// ---------------------------------------------------------------- encryption outcomes

TEST(Encryption, Outcomes) {
  // Each case pairs the client's level with the server's PRELOGIN answer and the mode the server
  // must log. after_login "tls" tells the server to keep TLS after the login.
  struct Case {
    EncryptionLevel client;
    const char* server;
    const char* mode;  // expected mode in the server's log, or nullptr when the attempt fails
    bool trust_all;
    const char* after_login = "auto";
  } cases[] = {
      {EncryptionLevel::NotSupported, "not_sup", "none", false},
      {EncryptionLevel::Off, "off", "login_only", true},
      {EncryptionLevel::Off, "req", "full", true},
      {EncryptionLevel::Off, "not_sup", "full", true},
      // The client keeps TLS for the whole connection when it asked for it (a real server answers
      // On there; this server needs telling).
      {EncryptionLevel::Required, "off", "full", false, "tls"},
      {EncryptionLevel::Required, "on", "full", false},
      {EncryptionLevel::Required, "req", "full", false},
      {EncryptionLevel::On, "on", "full", false},
      {EncryptionLevel::NotSupported, "req", "full", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("client {} server {}", int(c.client), c.server));
    json script = {{"connections", json::array({{{"prelogin", {{"encryption", c.server}}},
                                                {"tls", {{"after_login", c.after_login}}},
                                                {"login", {{"expect", {{"username", "sa"}, {"password", "pw"}}}}},
                                                {"steps", json::array({select1_step()})}}})}};
    tds_test::ServerProcess srv(server(script, certs().ca_signed));
    ASSERT_TRUE(srv.started()) << srv.error();
    Config cfg = sql_login();
    cfg.encryption(c.client);
    // Either trust every certificate or only the test CA; the latter also checks the name.
    if (c.trust_all) cfg.trust_cert();
    else cfg.trust_ca_file(ca_file());
    {
      auto client = connect(srv, cfg);
      ASSERT_TRUE(client) << client.error().to_string();
      expect_select1(*client);
    }
    auto log = finish(srv);
    expect_clean(log);
    EXPECT_EQ(log["connections"][0]["encryption"]["mode"], c.mode);
    // Every case that uses TLS here negotiates TLS 1.2 unless the script asks for 1.3.
    if (std::string(c.mode) != "none") EXPECT_EQ(log["connections"][0]["tls"]["version"], "TLSv1.2");
  }
}

TEST(Encryption, Tls13InsidePrelogin) {
  // packet_payload 3 makes the server cut its PRELOGIN packets, which carry the TLS 1.3 handshake,
  // into 3-byte payloads. The client must reassemble handshake records across many packets. The
  // second query shows the connection is still usable after the first.
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}},
                                              {"tls", {{"version", "1.3"}}},
                                              {"packet_payload", 3},
                                              {"steps", json::array({select1_step(), select1_step()})}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started()) << srv.error();
  {
    auto client = connect(srv, sql_login().trust_ca_file(ca_file()));
    ASSERT_TRUE(client) << client.error().to_string();
    expect_select1(*client);
    expect_select1(*client);
  }
  auto log = finish(srv);
  expect_clean(log);
  EXPECT_EQ(log["connections"][0]["tls"]["version"], "TLSv1.3");
}

TEST(Encryption, Tls13SessionTicketsAfterTheHandshake) {
  // A TLS 1.3 server sends its session tickets after the handshake, still inside PRELOGIN
  // packets; they must be unwrapped (full TLS) or skipped (login-only) before the login reply.
  struct Case {
    const char* server;
    const char* mode;
    EncryptionLevel client;
  } cases[] = {{"req", "full", EncryptionLevel::Required}, {"off", "login_only", EncryptionLevel::Off}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each mode is run with large packets and with 5-byte ones, so the tickets arrive both whole
    // and split across packets.
    for (int payload : {4088, 5}) {
      json script = {{"connections", json::array({{{"prelogin", {{"encryption", c.server}}},
                                                  {"tls", {{"version", "1.3"}, {"tickets", 2}, {"packet_payload", payload}}},
                                                  {"login", {{"expect", {{"username", "sa"}, {"password", "pw"}}}}},
                                                  {"steps", json::array({select1_step(), select1_step()})}}})}};
      tds_test::ServerProcess srv(server(script, certs().ca_signed));
      ASSERT_TRUE(srv.started()) << srv.error();
      {
        auto client = connect(srv, sql_login().encryption(c.client).trust_ca_file(ca_file()));
        ASSERT_TRUE(client) << client.error().to_string();
        expect_select1(*client);
        expect_select1(*client);
      }
      auto log = finish(srv);
      expect_clean(log);
      EXPECT_EQ(log["connections"][0]["tls"]["version"], "TLSv1.3");
      EXPECT_EQ(log["connections"][0]["encryption"]["mode"], c.mode);
    }
  }
}

TEST(Encryption, RefusedCombinations) {
  // On against a server that answers Off: refused before any TLS.
  {
    json script = {{"connections", json::array({{{"prelogin", {{"encryption", "off"}}}}})}};
    tds_test::ServerProcess srv(server(script, certs().ca_signed));
    ASSERT_TRUE(srv.started()) << srv.error();
    // EncryptionLevel::On against an "off" answer is rejected from the PRELOGIN reply alone, as a
    // protocol error.
    auto client = connect(srv, sql_login().encryption(EncryptionLevel::On).trust_ca_file(ca_file()));
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().to_string(), "Protocol error: Server does not allow the requested encryption level.");
  }
  // Required against a server without TLS: the handshake fails.
  {
    json script = {{"connections", json::array({{{"prelogin", {{"encryption", "not_sup"}}},
                                                {"tls", {{"drop", "on_client_hello"}}}}})}};
    tds_test::ServerProcess srv(server(script, certs().ca_signed));
    ASSERT_TRUE(srv.started()) << srv.error();
    // No encryption level is set, so the client keeps its default. The server drops the connection
    // on the ClientHello, which surfaces as an Io error.
    auto client = connect(srv, sql_login().trust_ca_file(ca_file()));
    ASSERT_FALSE(client);
    EXPECT_TRUE(client.error().is_io()) << client.error().to_string();
  }
}

// ---------------------------------------------------------------- certificate trust

TEST(Trust, Certificates) {
  // Each case picks the certificate folder the server uses, the host name the client checks, and
  // the trust source.
  struct Case {
    const char* what;
    fs::path dir;
    std::string host;
    int trust;  // 0 CA file, 1 system roots, 2 trust all
    bool ok;
  } cases[] = {
      {"right name", certs().ca_signed, "localhost", 0, true},
      {"IP address", certs().ca_signed, "127.0.0.1", 0, true},
      {"wrong name", certs().wrong_name, "localhost", 0, false},
      {"no IP name", certs().dns_only, "127.0.0.1", 0, false},
      {"self-signed", certs().self_signed, "localhost", 0, false},
      {"self-signed, trust all", certs().self_signed, "localhost", 2, true},
      {"wrong name, trust all", certs().wrong_name, "localhost", 2, true},
      {"test CA is not a system root", certs().ca_signed, "localhost", 1, false},
      {"host '.' is localhost", certs().ca_signed, ".", 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}},
                                                {"steps", json::array({select1_step()})}, {"on_end", "close"}}})}};
    tds_test::ServerProcess srv(server(script, c.dir));
    ASSERT_TRUE(srv.started()) << srv.error();
    Config cfg = sql_login(c.host);
    // trust 1 sets nothing, which leaves the default system store.
    if (c.trust == 0) cfg.trust_ca_file(ca_file());
    if (c.trust == 2) cfg.trust_cert();
    auto client = connect(srv, cfg);
    if (c.ok) {
      ASSERT_TRUE(client) << client.error().to_string();
      expect_select1(*client);
    } else {
      ASSERT_FALSE(client);
      EXPECT_TRUE(client.error().is_io()) << client.error().to_string();
      EXPECT_NE(client.error().to_string().find("certificate verify failed"), std::string::npos)
          << client.error().to_string();
    }
    // stop rather than finish, since failing cases never reach the scripted steps.
    srv.stop();
  }
  // A host that is neither a DNS name nor an address cannot be checked.
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started());
  // The space makes the host invalid as a DNS name. The client reports this as a TLS setup error,
  // not as a certificate verification failure.
  auto bad = connect(srv, sql_login("bad host").trust_ca_file(ca_file()));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().to_string(), "Error forming TLS connection: invalid dns name");
}

TEST(Trust, SystemStoreValidatesTheNameToo) {
  // The default trust reads OpenSSL's system store, which SSL_CERT_FILE points at here.
  ::setenv("SSL_CERT_FILE", ca_file().c_str(), 1);
  // Both certificates chain to the now-trusted CA, so the wrong_name failure can only come from
  // the name check.
  for (auto [dir, ok] : {std::pair{certs().ca_signed, true}, std::pair{certs().wrong_name, false}}) {
    json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}},
                                                {"steps", json::array({select1_step()})}, {"on_end", "close"}}})}};
    tds_test::ServerProcess srv(server(script, dir));
    ASSERT_TRUE(srv.started()) << srv.error();
    auto client = connect(srv, sql_login());
    EXPECT_EQ(client.has_value(), ok) << (client ? "" : client.error().to_string());
    if (client) expect_select1(*client);
    srv.stop();
  }
  ::unsetenv("SSL_CERT_FILE");
}

// ---------------------------------------------------------------- login replies

TEST(Login, Replies) {
  // text is the expected start of the error, matched as a prefix.
  struct Case {
    json login;
    std::string text;
  } cases[] = {
      {{{"reply", "failed"}}, "Token error: 'Login failed for user 'sa'.' on server"},
      {{{"routing", {{"host", "db2.example"}, {"port", 11433}}}},
       "Server requested a connection to an alternative address: `db2.example:11433`"},
      {{{"reply", json::array({{{"error", {{"number", 4060}, {"message", "first"}}}},
                               {{"error", {{"number", 1}, {"message", "second"}}}},
                               {{"done", {{"status", json::array({"error"})}}}}})}},
       "Token error: 'first' on server"},
      {{{"drop", "before_reply"}}, "An error occured during the attempt of performing I/O: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    json script = {{"connections", json::array({{{"prelogin", {{"encryption", "off"}}}, {"login", c.login}}})}};
    tds_test::ServerProcess srv(server(script, certs().ca_signed));
    ASSERT_TRUE(srv.started()) << srv.error();
    // The server answers "off", so only the login is encrypted, and any certificate is accepted.
    auto client = connect(srv, sql_login().encryption(EncryptionLevel::Off).trust_cert());
    ASSERT_FALSE(client);
    EXPECT_EQ(client.error().to_string().rfind(c.text, 0), 0u) << client.error().to_string();
    srv.stop();
  }
}

TEST(Login, AccessTokenWithNonce) {
  // A nonce of 64 'a' characters that the server sends in PRELOGIN and expects echoed back in the
  // login's feature data.
  std::string nonce(64, 'a');
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}, {"fedauthrequired", true}, {"nonce", nonce}}},
                                              {"login", {{"expect", {{"fedauth_token", "eyJ.token"}}}}},
                                              {"steps", json::array({select1_step()})}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started()) << srv.error();
  {
    Config cfg;
    // Token authentication: no user name or password, only the access token.
    cfg.host("localhost").authentication(AuthMethod::access_token("eyJ.token")).trust_ca_file(ca_file());
    auto client = connect(srv, cfg);
    ASSERT_TRUE(client) << client.error().to_string();
    expect_select1(*client);
  }
  auto log = finish(srv);
  expect_clean(log);
  const auto& conn = log["connections"][0];
  EXPECT_EQ(conn["prelogin"]["fedauthrequired"], true);
  const auto& f = conn["login"]["features"][0];
  EXPECT_EQ(f["echo"], true);
  EXPECT_EQ(f["library"], 1);
  EXPECT_EQ(f["options_byte"], 3);
  EXPECT_EQ(f["nonce"], nonce);
  // A token login sends an empty user name.
  EXPECT_EQ(conn["login"]["username"], "");
}

// ---------------------------------------------------------------- packets

TEST(Packets, SizeChangeIdWrapAndOneBytePackets) {
  json steps = json::array();
  // "SELECT '" (8 characters) + 9000 + "'" (1) = 9009 characters, sent as UTF-16, so it spans
  // several packets once the packet size is 8000.
  std::string big = "SELECT '" + std::string(9000, 'x') + "'";
  steps.push_back({{"expect", {{"sql", big}}}, {"reply", json::array({{{"done", {{"status", 0}}}}})}});
  // 299 more batches of "x", so the 300 simple queries plus the final SELECT 1 make 301 requests.
  steps.push_back({{"expect", {{"type", "batch"}}}, {"repeat", 299}, {"reply", json::array({{{"done", {{"status", 0}}}}})}});
  steps.push_back(select1_step());
  // The login reply sets the packet size to 8000, and every reply packet carries a 1-byte payload.
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}},
                                              {"login", {{"packet_size", 8000}}},
                                              {"packet_payload", 1},
                                              {"steps", steps}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started()) << srv.error();
  {
    auto client = connect(srv, sql_login().trust_ca_file(ca_file()));
    ASSERT_TRUE(client) << client.error().to_string();
    for (int i = 0; i < 300; ++i) {
      // Only the first query is the big one; the rest are "x", matching the step that repeats 299
      // times.
      auto q = client->simple_query(i == 0 ? std::string_view(big) : "x");
      ASSERT_TRUE(q) << i << ": " << q.error().to_string();
      auto d = drain(*q);
      ASSERT_FALSE(d.error) << d.error->to_string();
    }
    expect_select1(*client);  // a reply cut into 1-byte packets, over TLS
  }
  auto log = finish(srv);
  expect_clean(log);
  const auto& reqs = log["connections"][0]["requests"];
  ASSERT_EQ(reqs.size(), 301u);
  // 22 + 2 * 9009 = 18040 payload bytes in packets of 8000 bytes.
  EXPECT_EQ(reqs[0]["packet"]["packet_lengths"], json::array({8000, 8000, 2064}));
  // The packet id counts requests, not packets: all three packets of request 0 share id 2.
  EXPECT_EQ(reqs[0]["packet"]["packet_ids"], json::array({2, 2, 2}));
  // Request n carries id (n + 2) mod 256, so request 253 has 255 and request 254 wraps to 0.
  EXPECT_EQ(reqs[253]["packet"]["packet_ids"][0], 255);
  EXPECT_EQ(reqs[254]["packet"]["packet_ids"][0], 0);
}

TEST(Packets, RefusesAPacketSizeOutsideTheProtocolRange) {
  // The login reply announces a packet size of 100, which the client refuses while reading the
  // envchange.
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}}, {"login", {{"packet_size", 100}}}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started()) << srv.error();
  auto client = connect(srv, sql_login().trust_ca_file(ca_file()));
  ASSERT_FALSE(client);
  EXPECT_EQ(client.error().to_string(), "Protocol error: envchange: invalid packet size 100");
}

TEST(Packets, InvalidHeadersInAReplyAreIoFailures) {
  // The batch reply is sent with header status 9.
  json script = {{"connections",
                  json::array({{{"steps", json::array({{{"expect", {{"type", "batch"}}}, {"packet_status", 9}}})}}})}};
  tds_test::ServerProcess srv(server(script));
  ASSERT_TRUE(srv.started()) << srv.error();
  // The script has no PRELOGIN entry and no certificate, so the client connects without TLS.
  auto client = connect(srv, sql_login().encryption(EncryptionLevel::NotSupported));
  ASSERT_TRUE(client) << client.error().to_string();
  auto q = client->simple_query("x");
  // The bad header is detected as part of simple_query and reported as an Io error wrapping the
  // protocol error.
  ASSERT_FALSE(q);
  EXPECT_TRUE(q.error().is_io());
  EXPECT_EQ(q.error().to_string(), "An error occured during the attempt of performing I/O: Protocol error: header: invalid packet status");
}

// ---------------------------------------------------------------- replies

TEST(Replies, DrainingUnreadRepliesAndSpExecuteSql) {
  json rows = json::array();
  // 3000 rows in 100-byte packets make a reply far longer than the one item read from it.
  for (int i = 0; i < 3000; ++i) rows.push_back(json::array({i}));
  json steps = json::array();
  steps.push_back({{"expect", {{"sql", "SELECT big"}}},
                   {"reply", json::array({{{"result", {{"columns", json::array({{{"name", "n"}, {"type", "int"}}})}, {"rows", rows}}}}})}});
  // query() with no parameters is sent as an sp_executesql RPC. The reply adds a DONEINPROC with
  // "more" and "count", a return status, and a final DONEPROC.
  steps.push_back({{"expect", {{"type", "rpc"}, {"proc", "sp_executesql"}, {"sql", "SELECT 2"}}},
                   {"reply", json::array({{{"result", {{"columns", json::array({{{"name", "two"}, {"type", "int"}}})},
                                                       {"rows", json::array({json::array({2})})},
                                                       {"done_token", "doneinproc"},
                                                       {"done", {{"status", json::array({"more", "count"})}, {"rows", 1}}}}}},
                                          {{"returnstatus", 0}},
                                          {{"doneproc", {{"status", 0}, {"curcmd", 224}}}}})}});
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "off"}}}, {"packet_payload", 100}, {"steps", steps}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started()) << srv.error();
  {
    auto client = connect(srv, sql_login().encryption(EncryptionLevel::Off).trust_cert());
    ASSERT_TRUE(client) << client.error().to_string();
    {
      auto q = client->simple_query("SELECT big");
      ASSERT_TRUE(q);
      auto first = q->next();
      ASSERT_TRUE(first && *first);
      EXPECT_EQ((*first)->kind(), QueryItem::Kind::Metadata);
    }  // dropped with most of the reply unread
    auto q = client->query("SELECT 2");
    ASSERT_TRUE(q) << q.error().to_string();
    auto d = drain(*q);
    ASSERT_FALSE(d.error) << d.error->to_string();
    std::vector<QueryItem::Kind> kinds;
    for (const auto& i : d.items) kinds.push_back(i.kind());
    // The return status is not one of the drained items; the four kinds are metadata, row, the
    // in-procedure DONE and the DONEPROC.
    EXPECT_EQ(kinds, (std::vector<QueryItem::Kind>{QueryItem::Kind::Metadata, QueryItem::Kind::Row, QueryItem::Kind::Done,
                                                   QueryItem::Kind::DoneProc}));
    EXPECT_EQ(d.rows()[0]->get<std::int32_t>(0).value(), 2);
  }
  auto log = finish(srv);
  expect_clean(log);
  const auto& rpc = log["connections"][0]["requests"][1];
  EXPECT_EQ(rpc["proc_id"], 10);
  EXPECT_EQ(rpc["params"][0]["name"], "stmt");
  EXPECT_EQ(rpc["params"][1]["name"], "params");
  EXPECT_EQ(rpc["params"][1]["value"], "");
  // With the server answering "off", only the login went over TLS.
  EXPECT_EQ(log["connections"][0]["encryption"]["mode"], "login_only");
}

TEST(Replies, ServerErrorComesLastAfterEarlierResults) {
  json steps = json::array({{{"expect", {{"type", "batch"}}},
                             {"reply", json::array({{{"result", {{"columns", json::array({{{"name", "a"}, {"type", "int"}}})}, {"rows", json::array({json::array({1})})}}}},
                                                    {{"error", {{"number", 8134}, {"message", "Divide by zero error encountered."}}}},
                                                    {{"done", {{"status", json::array({"error", "more"})}}}},
                                                    {{"result", {{"columns", json::array({{{"name", "b"}, {"type", "int"}}})}, {"rows", json::array({json::array({3})})}}}}})}}});
  // No PRELOGIN entry or certificate here, and 7-byte packets split every token.
  json script = {{"connections", json::array({{{"steps", steps}, {"packet_payload", 7}}})}};
  tds_test::ServerProcess srv(server(script));
  ASSERT_TRUE(srv.started()) << srv.error();
  auto client = connect(srv, sql_login().encryption(EncryptionLevel::NotSupported));
  ASSERT_TRUE(client) << client.error().to_string();
  auto q = client->simple_query("SELECT 1; SELECT 1/0; SELECT 3");
  ASSERT_TRUE(q);
  auto d = drain(*q);
  // Both rows are delivered: a from result 0 and b from result 1, even though the error came
  // between them.
  ASSERT_EQ(d.rows().size(), 2u);
  EXPECT_EQ(d.rows()[1]->result_index(), 1u);
  // The server error is reported after the remaining results, as the stream's final error.
  ASSERT_TRUE(d.error);
  EXPECT_EQ(d.error->kind(), Error::Kind::Server);
  EXPECT_EQ(d.error->server_error().message, "Divide by zero error encountered.");
}

namespace {
// Two lowercase hex digits per byte; an empty span gives "".
std::string hex(ByteSpan b) {
  std::string s;
  for (auto c : b) s += fmt::format("{:02x}", c);
  return s;
}
std::string numeric_text(const Numeric& n) {
  Int128 v = n.value();
  // The magnitude is taken as unsigned, so negating the most negative value does not overflow.
  unsigned __int128 m = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v) : v;
  std::string d;
  do {
    d.insert(d.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m);
  while (d.size() <= n.scale()) d.insert(d.begin(), '0');
  if (n.scale()) d.insert(d.end() - n.scale(), '.');
  return (v < 0 ? "-" : "") + d;
}
// For example, 500000000 ns gives ".500000000", trimmed to ".5"; zero gives no fraction at all.
std::string frac(std::uint32_t ns) {
  if (!ns) return "";
  std::string f = fmt::format(".{:09}", ns);
  while (f.back() == '0') f.pop_back();
  return f;
}
// Zero-padded hh:mm:ss, followed by any trimmed fraction.
std::string time_text(const TimeOfDay& t) { return fmt::format("{:02}:{:02}:{:02}{}", t.hour, t.minute, t.second, frac(t.nanosecond)); }
std::string date_text(const CalendarDate& d) { return fmt::format("{:04}-{:02}-{:02}", d.year, d.month, d.day); }
// The server script's notation, with fractions trimmed of trailing zeros and seconds added.
std::string normalise(std::string s) {
  std::size_t dot = s.find('.');
  if (dot != std::string::npos && s.find(':') != std::string::npos) {
    std::size_t end = s.find(' ', dot);
    std::string tail = end == std::string::npos ? "" : s.substr(end);
    std::string f = s.substr(dot, (end == std::string::npos ? s.size() : end) - dot);
    while (!f.empty() && (f.back() == '0' || f.back() == '.')) {
      bool was_dot = f.back() == '.';
      f.pop_back();
      if (was_dot) break;
    }
    s = s.substr(0, dot) + f + tail;
  }
  // Sixteen characters with ':' at index 13 is the "YYYY-MM-DD hh:mm" shape.
  if (s.size() == 16 && s[13] == ':') s += ":00";  // smalldatetime written without seconds
  return s;
}

// The cell in the script's notation.
json cell_json(const Row& row, std::size_t i) {
  const ColumnData& c = row.data()[i];
  if (c.is_null()) return nullptr;
  using K = ColumnData::Kind;
  switch (c.kind()) {
    case K::U8: return *c.get<std::uint8_t>();
    case K::I16: return *c.get<std::int16_t>();
    case K::I32: return *c.get<std::int32_t>();
    case K::I64: return *c.get<std::int64_t>();
    case K::F32: return static_cast<double>(*c.get<float>());
    case K::F64: return *c.get<double>();
    case K::Bit: return *c.get<bool>();
    case K::String: return *c.get<std::string>();
    case K::Guid: return c.get<Uuid>()->to_string();
    // Binary, date and time values are read through the row accessors rather than the column data.
    case K::Binary: return hex(*row.get<ByteSpan>(i).value());
    case K::Numeric: return numeric_text(*c.get<Numeric>());
    case K::Xml: return c.get<XmlData>()->text;
    case K::Date: return date_text(*row.get<CalendarDate>(i).value());
    case K::Time: return time_text(*row.get<TimeOfDay>(i).value());
    case K::DateTime:
    case K::SmallDateTime:
    // All three datetime kinds print as "date time", with no offset.
    case K::DateTime2: {
      auto v = *row.get<LocalDateTime>(i).value();
      return date_text(v.date) + " " + time_text(v.time);
    }
    case K::DateTimeOffset: {
      auto v = *row.get<OffsetDateTime>(i).value();
      // The offset is converted to minutes, then printed as a sign and hh:mm of its absolute
      // value. For example, -330 minutes gives "-05:30".
      int off = v.offset_seconds / 60;
      return fmt::format("{} {} {}{:02}:{:02}", date_text(v.local.date), time_text(v.local.time), off < 0 ? '-' : '+',
                         std::abs(off) / 60, std::abs(off) % 60);
    }
  }
  // Reached only for a kind none of the cases above handles.
  return "?";
}
}  // namespace

TEST(Replies, EveryColumnTypeOfThePeerProvenScript) {
  std::ifstream in(std::string(TDS_EXAMPLES) + "/all_types.json");
  json script = json::parse(in);
  // sql_variant has no decoder in this client: leave those columns out.
  auto& result = script["connections"][0]["steps"][0]["reply"][0]["result"];
  std::vector<std::size_t> keep;
  json cols = json::array();
  for (std::size_t i = 0; i < result["columns"].size(); ++i)
    if (result["columns"][i]["type"] != "sql_variant") {
      keep.push_back(i);
      cols.push_back(result["columns"][i]);
    }
  json rows = json::array();
  for (const auto& r : result["rows"]) {
    json nr = json::array();
    for (auto i : keep) nr.push_back(r[i]);
    rows.push_back(nr);
  }
  result["columns"] = cols;
  result["rows"] = rows;
  // Each run uses full-size packets, then 1-byte packets that split every value.
  for (int payload : {4088, 1}) {
    SCOPED_TRACE(payload);
    script["connections"][0]["packet_payload"] = payload;
    tds_test::ServerProcess srv(server(script));
    ASSERT_TRUE(srv.started()) << srv.error();
    auto client = connect(srv, sql_login().encryption(EncryptionLevel::NotSupported));
    ASSERT_TRUE(client) << client.error().to_string();
    auto q = client->simple_query("SELECT * FROM all_types");
    ASSERT_TRUE(q) << q.error().to_string();
    auto d = drain(*q);
    ASSERT_FALSE(d.error) << d.error->to_string();
    ASSERT_EQ(d.rows().size(), rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t i = 0; i < cols.size(); ++i) {
        std::string name = cols[i]["name"];
        json want = rows[r][i], got = cell_json(*d.rows()[r], i);
        // Compared within a relative tolerance of 1e-4, never tighter than 1e-4 absolute.
        if (want.is_string() && got.is_number()) {  // money written as text
          EXPECT_NEAR(got.get<double>(), std::stod(want.get<std::string>()), 1e-4 * std::max(1.0, std::fabs(got.get<double>())))
              << name;
        } else if (want.is_number() && got.is_number()) {
          EXPECT_DOUBLE_EQ(got.get<double>(), want.get<double>()) << name;
        } else if (want.is_string() && got.is_string()) {
          EXPECT_EQ(normalise(got.get<std::string>()), normalise(want.get<std::string>())) << name;
        } else {
          EXPECT_EQ(got, want) << name;
        }
      }
  }
}

// ---------------------------------------------------------------- Stop

TEST(Stop, AbortDuringALongReplyEndsTheBlockedRead) {
  json steps = json::array({{{"expect", {{"type", "batch"}}},
                             {"reply", json::array({{{"result", {{"columns", json::array({{{"name", "a"}, {"type", "int"}}})},
                                                                 {"rows", json::array({json::array({1})})}, {"done", nullptr}}}},
                                                    {{"pause_ms", 20000}},
                                                    {{"done", {{"status", 0}}}}})}}});
  json script = {{"connections", json::array({{{"prelogin", {{"encryption", "req"}}}, {"steps", steps}}})}};
  tds_test::ServerProcess srv(server(script, certs().ca_signed));
  ASSERT_TRUE(srv.started()) << srv.error();
  auto client = connect(srv, sql_login().trust_ca_file(ca_file()));
  ASSERT_TRUE(client) << client.error().to_string();
  // The abort handle is taken before the query, so another thread can use it while this one is
  // blocked in drain.
  AbortHandle stop = client->abort_handle();
  auto q = client->simple_query("SELECT slow");
  ASSERT_TRUE(q) << q.error().to_string();
  auto started = std::chrono::steady_clock::now();
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.abort();
  });
  // The first row arrives before the 20-second pause; the abort 300 ms in must end the read
  // blocked inside TLS.
  auto d = drain(*q);
  stopper.join();
  auto took = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(d.error);
  EXPECT_TRUE(d.error->is_io()) << d.error->to_string();
  EXPECT_EQ(d.rows().size(), 1u);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_TRUE(stop.aborted());
  // The client is unusable afterwards, and says so as a lost connection.
  auto again = client->simple_query("SELECT 1");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().is_io());
  srv.stop();
}

TEST(Stop, IoTimeoutBoundsAWait) {
  // The server waits 5 seconds before answering the batch.
  json steps = json::array({{{"expect", {{"type", "batch"}}}, {"delay_ms", 5000}}});
  json script = {{"connections", json::array({{{"steps", steps}}})}};
  tds_test::ServerProcess srv(server(script));
  ASSERT_TRUE(srv.started()) << srv.error();
  auto client = connect(srv, sql_login().encryption(EncryptionLevel::NotSupported));
  ASSERT_TRUE(client) << client.error().to_string();
  // A 300 ms I/O bound makes simple_query itself fail as TimedOut, long before the delayed reply.
  client->set_io_timeout(std::chrono::milliseconds(300));
  auto q = client->simple_query("x");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().io_kind(), IoKind::TimedOut);
  srv.stop();
}

TEST(Tcp, ConnectFailures) {
  // Nothing listens on port 1, so the connect stage fails with "refused".
  auto r = connect_tcp("127.0.0.1", 1, std::chrono::seconds(2));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().stage, TcpConnectError::Stage::Connect);
  EXPECT_NE(r.error().text.find("refused"), std::string::npos) << r.error().text;
  // The .invalid domain never resolves, so this fails at name resolution, before any connect.
  auto n = connect_tcp("no-such-host.invalid", 1433, std::chrono::seconds(2));
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().stage, TcpConnectError::Stage::Resolve);
}
