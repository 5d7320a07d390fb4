// Through the database layer: an "aad_interactive" SQL Server connection signs in with the fake
// browser and the fake identity endpoint, keeps its refresh token in the real Secret Service and
// logs in to the scripted TDS server with the access token (FEDAUTH). Run inside
// scripts/with-keyring.sh, which gives a fresh HOME and configuration folder.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "app/app_state.hpp"
#include "commands/dispatcher.hpp"

#include "aad/aad.hpp"
#include "store/entra_tokens.hpp"
#include "db/conn_manager.hpp"
#include "db/mod.hpp"
#include "store/os_keychain.hpp"
#include "store/store.hpp"
#include "support.hpp"
#include "tds_server_process.hpp"

namespace {

using aadtest::FakeBrowser;
using nlohmann::json;

json reply(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }

// One TDS connection: full TLS, a FEDAUTH login that must carry `token`, then "SELECT 1".
json tds_connection(const std::string& token) {
    return {{"prelogin", {{"encryption", "req"}}},
            {"login", {{"expect", {{"fedauth_token", token}}}}},
            {"steps", json::array({{{"expect", {{"sql", "SELECT 1"}}},
                                    {"reply", json::array({{{"result", {{"columns", json::array({{{"name", "one"}, {"type", "int"}}})},
                                                                        {"rows", json::array({json::array({1})})},
                                                                        {"done_token", "doneinproc"},
                                                                        {"done", {{"status", json::array({"more", "count"})}, {"rows", 1}}}}}},
                                                           {{"returnstatus", 0}},
                                                           {{"doneproc", {{"status", 0}, {"curcmd", 224}}}}})}}})}};
}

std::string refresh_item(const std::string& id) {
    auto value = os_keychain::imp::get_password(os_keychain::kService, os_keychain::refresh_token_account(id));
    return value ? *value : "<missing>";
}

TEST(AadThroughTheDatabaseLayer, SignInRefreshAndDelete) {
    aadtest::FakeIdentity identity;
    // The TDS server presents the endpoint's certificate; its CA is made the system's trust root
    // for this process, as the access-token login validates against the system's roots.
    ASSERT_EQ(::setenv("SSL_CERT_FILE", identity.ca_file().c_str(), 1), 0);
    tds_test::ServerOptions options;
    options.script_json = json{{"timeout", 90},
                               {"connections", json::array({tds_connection("first"), tds_connection("first"),
                                                            tds_connection("second")})}}
                              .dump();
    options.tls_cert = identity.cert_file();
    options.tls_key = identity.key_file();
    tds_test::ServerProcess tds(options);
    ASSERT_TRUE(tds.started()) << tds.error() << tds.output();

    FakeBrowser browser({{{"GET /?code=pkce:{challenge}&state={state} HTTP/1.1\r\n\r\n"}}});
    aad::set_config_for_tests(aadtest::test_config(identity, &browser));
    identity.script(json::array({reply(200, {{"access_token", "first"}, {"refresh_token", "rt-1"}, {"expires_in", 3600}}),
                                 reply(200, {{"access_token", "second"}, {"refresh_token", "rt-2"}})}));

    models::SaveConnectionRequest request;
    request.name = "azure";
    request.kind = models::DbKind::SqlServer;
    request.host = "localhost";
    request.port = static_cast<std::uint16_t>(tds.port());
    request.database = "app";
    request.username = "ada@example.com";
    request.encrypt = true;
    request.auth_method = models::AuthMethod::AadInteractive;
    request.tenant_id = "contoso.onmicrosoft.com";
    auto saved = store::upsert(request);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const auto connection = *saved;
    auto manager = std::make_shared<db::ConnManager>();

    // First open: the browser sign-in, the refresh token stored, the token sent in the login.
    auto first = db::execute(manager, connection, "SELECT 1");
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(browser.opened, 1);
    EXPECT_EQ(identity.requests().size(), 1u);
    EXPECT_EQ(refresh_item(connection.id), "rt-1");

    // Second open within the token's life: no request at all.
    manager->close(connection.id);
    auto second = db::execute(manager, connection, "SELECT 1");
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(browser.opened, 1);
    EXPECT_EQ(identity.requests().size(), 1u);

    // With the cache cleared (as in a new run of the program): the refresh grant, no browser.
    entra_tokens::remove(connection.id);
    manager->close(connection.id);
    auto third = db::execute(manager, connection, "SELECT 1");
    ASSERT_TRUE(third.has_value()) << third.error();
    EXPECT_EQ(browser.opened, 1);
    const auto requests = identity.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(aadtest::value_of(aadtest::decode_pairs(requests[1]["body"]), "grant_type"), "refresh_token");
    EXPECT_EQ(aadtest::value_of(aadtest::decode_pairs(requests[1]["body"]), "refresh_token"), "rt-1");
    EXPECT_EQ(refresh_item(connection.id), "rt-2");

    // Deleting the connection removes the refresh token.
    manager->close(connection.id);
    ASSERT_TRUE(store::remove(connection.id).has_value());
    EXPECT_EQ(refresh_item(connection.id), "<missing>");

    const auto log = json::parse(tds.finish());
    EXPECT_TRUE(log["mismatches"].empty()) << log["mismatches"].dump();
    ASSERT_EQ(log["connections"].size(), 3u);
    const std::vector<std::string> tokens = {"first", "first", "second"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& features = log["connections"][i]["login"]["features"];
        ASSERT_FALSE(features.empty()) << i;
        EXPECT_EQ(features[0]["name"], "fedauth");
        EXPECT_EQ(features[0]["token"], tokens[i]) << i;
    }
}

// A connection test under a temporary id forgets the tokens of its sign-in when it ends; a test
// of a saved connection's id keeps them for that connection.
TEST(AadThroughTheDatabaseLayer, ConnectionTestUnderATemporaryIdForgetsItsTokens) {
    aadtest::FakeIdentity identity;
    ASSERT_EQ(::setenv("SSL_CERT_FILE", identity.ca_file().c_str(), 1), 0);
    json no_steps = tds_connection("t1");
    no_steps["steps"] = json::array();
    json saved_steps = tds_connection("t2");
    saved_steps["steps"] = json::array();
    tds_test::ServerOptions options;
    options.script_json = json{{"timeout", 90}, {"connections", json::array({no_steps, saved_steps})}}.dump();
    options.tls_cert = identity.cert_file();
    options.tls_key = identity.key_file();
    tds_test::ServerProcess tds(options);
    ASSERT_TRUE(tds.started()) << tds.error() << tds.output();

    auto keychain = aadtest::ScriptedKeychain::install();
    FakeBrowser first({{{"GET /?code=pkce:{challenge}&state={state} HTTP/1.1\r\n\r\n"}}});
    aad::set_config_for_tests(aadtest::test_config(identity, &first));
    identity.script(json::array({reply(200, {{"access_token", "t1"}, {"refresh_token", "rt-t1"}}),
                                 reply(200, {{"access_token", "t2"}, {"refresh_token", "rt-t2"}})}));

    models::SaveConnectionRequest request;
    request.name = "azure";
    request.kind = models::DbKind::SqlServer;
    request.host = "localhost";
    request.port = static_cast<std::uint16_t>(tds.port());
    request.encrypt = true;
    request.auth_method = models::AuthMethod::AadInteractive;
    auto tested = db::test_ephemeral(request);
    ASSERT_TRUE(tested.has_value()) << tested.error();
    EXPECT_EQ(first.opened, 1);
    std::string temporary_id;
    {
        std::lock_guard lock(keychain->mutex);
        ASSERT_EQ(keychain->stored_accounts.size(), 1u);
        const std::string account = keychain->stored_accounts[0];
        EXPECT_TRUE(account.starts_with("conn:ephemeral-")) << account;
        temporary_id = account.substr(5, account.size() - 5 - std::string(":aad_refresh").size());
        EXPECT_TRUE(keychain->items.empty()) << "the temporary id's refresh token stayed";
    }
    EXPECT_FALSE(entra_tokens::lookup(temporary_id, std::chrono::steady_clock::now()).has_value());

    // Under a saved connection's id the tokens stay: its next open reuses them.
    FakeBrowser second({{{"GET /?code=pkce:{challenge}&state={state} HTTP/1.1\r\n\r\n"}}});
    aad::set_config_for_tests(aadtest::test_config(identity, &second));
    request.id = "saved-1";
    tested = db::test_ephemeral(request);
    ASSERT_TRUE(tested.has_value()) << tested.error();
    {
        std::lock_guard lock(keychain->mutex);
        EXPECT_EQ(keychain->items[os_keychain::refresh_token_account("saved-1")], "rt-t2");
    }
    EXPECT_EQ(entra_tokens::lookup("saved-1", std::chrono::steady_clock::now()), std::optional<std::string>("t2"));

    const auto log = json::parse(tds.finish());
    EXPECT_TRUE(log["mismatches"].empty()) << log["mismatches"].dump();
    os_keychain::set_backend_for_tests(os_keychain::make_secret_service_backend());
}

// Last in this file: the abandoned sign-in keeps its listener until its own deadline.
TEST(AadThroughTheDatabaseLayer, AStopDuringTheSignInWaitEndsTheRunAtOnce) {
    using namespace std::chrono_literals;
    aadtest::FakeIdentity identity;
    auto config = aadtest::test_config(identity, nullptr);
    // A browser that opens and never comes back: the open waits for the sign-in.
    auto opened = std::make_shared<std::atomic<int>>(0);
    config.open_browser = [opened](const std::string&) -> std::expected<void, std::string> {
        ++*opened;
        return {};
    };
    config.sign_in_timeout = 20s;
    aad::set_config_for_tests(config);

    models::SaveConnectionRequest request;
    request.name = "azure wait";
    request.kind = models::DbKind::SqlServer;
    request.host = "127.0.0.1";
    request.port = 1;  // never reached: the run is stopped during the sign-in
    request.database = "app";
    request.username = "ada@example.com";
    request.encrypt = true;
    request.auth_method = models::AuthMethod::AadInteractive;
    request.tenant_id = "contoso.onmicrosoft.com";
    auto saved = store::upsert(request);
    ASSERT_TRUE(saved.has_value()) << saved.error();
    const std::string id = saved->id;

    AppState state;
    const std::string args = json{{"id", id}, {"sql", "SELECT 1"}}.dump();
    auto pending = std::async(std::launch::async, [&state, args] { return invoke_command(state, "execute_query", args); });
    const auto until = std::chrono::steady_clock::now() + 15s;
    while (opened->load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
    ASSERT_EQ(opened->load(), 1) << "the sign-in never opened the browser";
    ASSERT_EQ(pending.wait_for(0s), std::future_status::timeout);

    const auto stopped_at = std::chrono::steady_clock::now();
    auto stopped = invoke_command(state, "cancel_query", json{{"id", id}}.dump());
    ASSERT_TRUE(stopped) << stopped.error();
    ASSERT_EQ(pending.wait_for(5s), std::future_status::ready) << "the Stop did not end the run";
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, 1500ms);
    EXPECT_EQ(pending.get().error(), "cancelled: query cancelled by user");
}

}  // namespace
