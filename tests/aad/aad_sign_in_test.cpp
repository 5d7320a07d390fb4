// The access-token order, both grants and the token endpoint client, against the fake identity
// endpoint (HTTPS with a throwaway CA) and a raw-HTTP fake browser, with a scripted keychain.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <future>
#include <regex>

#include "aad/aad.hpp"
#include "aad/token_endpoint.hpp"
#include "db/conn_manager.hpp"
#include "db/mod.hpp"
#include "store/entra_tokens.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using aadtest::BrowserStep;
using aadtest::FakeBrowser;
using aadtest::FakeIdentity;
using aadtest::ScriptedKeychain;
using aadtest::value_of;
using nlohmann::json;
using Pair = std::pair<std::string, std::string>;

const std::string kDash = "\xE2\x80\x94";
const std::string kScopeForm = "https%3A%2F%2Fdatabase.windows.net%2F%2F.default+offline_access";
// The token path for the tenant carried by aad_connection; a blank tenant uses /common instead
// (see BlankSettingsUseCommon...).
const std::string kTokenPath = "/contoso.onmicrosoft.com/oauth2/v2.0/token";

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// One scripted endpoint answer: the status and the JSON body serialised as text.
json reply(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }

// The browser that signs in at once: the code carries the challenge so the endpoint can check
// the verifier of the exchange.
std::vector<BrowserStep> signs_in() { return {{{get("/?code=pkce:{challenge}&state={state}")}}}; }

// A single FakeIdentity lives as a function-local static shared by all tests and is reset before
// each one. Every test gets a fresh scripted keychain. TearDown puts the default config back so
// later tests never see this test's endpoint, clock or browser.
class AadSignIn : public ::testing::Test {
protected:
    static FakeIdentity& identity() {
        static FakeIdentity instance;
        return instance;
    }
    void SetUp() override {
        identity().reset();
        keychain = ScriptedKeychain::install();
    }
    void TearDown() override { aad::set_config_for_tests(aad::default_config()); }

    // Builds the test config around the shared identity and the given browser, swaps in the manual
    // clock if one is given, and applies adjust last so it can override any field. With a null
    // browser, opening fails with "no browser in this test", as the tests below expect.
    void use(FakeBrowser* browser, aadtest::ManualClock* clock = nullptr,
             const std::function<void(aad::Config&)>& adjust = {}) {
        auto config = aadtest::test_config(identity(), browser);
        if (clock) config.now = [clock] { return clock->now; };
        if (adjust) adjust(config);
        aad::set_config_for_tests(config);
    }
    // Each keychain helper takes the keychain's mutex, because the code under test reads and
    // writes the same maps, and in the Stop test it does so from another thread.
    void store_refresh(const std::string& id, const std::string& token) {
        std::lock_guard lock(keychain->mutex);
        keychain->items[os_keychain::refresh_token_account(id)] = token;
    }
    std::optional<std::string> stored_refresh(const std::string& id) {
        std::lock_guard lock(keychain->mutex);
        const auto it = keychain->items.find(os_keychain::refresh_token_account(id));
        if (it == keychain->items.end()) return std::nullopt;
        return it->second;
    }
    int keychain_reads() {
        std::lock_guard lock(keychain->mutex);
        return keychain->gets;
    }

    std::shared_ptr<ScriptedKeychain::Shared> keychain;
};

TEST_F(AadSignIn, RefreshGrantSendsTheStoredTokenAsStoredAndCachesTheAnswer) {
    FakeBrowser browser({});
    use(&browser);
    const auto connection = aadtest::aad_connection("refresh-1");
    store_refresh(connection.id, " rt one ");
    identity().script(json::array({reply(200, {{"access_token", "A1"}, {"refresh_token", "rt-2"}, {"expires_in", 3600}})}));

    auto token = aad::access_token(connection);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, "A1");
    const auto requests = identity().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], kTokenPath);
    EXPECT_EQ(requests[0]["content_type"], "application/x-www-form-urlencoded");
    // The refresh body pairs come in a fixed order: client_id, grant_type, refresh_token, scope.
    EXPECT_EQ(requests[0]["body"], "client_id=11111111-2222-3333-4444-555555555555&grant_type=refresh_token"
                                   "&refresh_token=+rt+one+&scope=" + kScopeForm);
    // A refresh_token in the reply replaces the stored one.
    EXPECT_EQ(stored_refresh(connection.id), std::optional<std::string>("rt-2"));
    EXPECT_EQ(browser.opened, 0);

    // Within the token's life: no keychain read, no request.
    const int reads = keychain_reads();
    auto again = aad::access_token(connection);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, "A1");
    EXPECT_EQ(identity().requests().size(), 1u);
    // The second call is served from the cache, so the keychain read counter has not moved.
    EXPECT_EQ(keychain_reads(), reads);
}

TEST_F(AadSignIn, CachedTokenNeedsMoreThanThreeHundredSecondsLeft) {
    aadtest::ManualClock clock;
    FakeBrowser browser({});
    use(&browser, &clock);
    const auto connection = aadtest::aad_connection("margin-1");
    store_refresh(connection.id, "rt");
    // Both tokens live 600 s, counted from the manual clock at the moment each reply arrives.
    identity().script(json::array({reply(200, {{"access_token", "first"}, {"expires_in", 600}}),
                                   reply(200, {{"access_token", "second"}, {"expires_in", 600}})}));
    ASSERT_EQ(aad::access_token(connection).value_or("?"), "first");

    // 600 − 299.5 = 300.5 s left, which is more than 300, so the cached "first" is returned with
    // no request.
    clock.now += 299500ms;  // 300.5 s left
    EXPECT_EQ(aad::access_token(connection).value_or("?"), "first");
    EXPECT_EQ(identity().requests().size(), 1u);

    // 600 − 300 = 300 s left is not more than 300, so the stored "rt" is used for a refresh grant.
    clock.now += 500ms;  // exactly 300 s left: not enough
    EXPECT_EQ(aad::access_token(connection).value_or("?"), "second");
    EXPECT_EQ(identity().requests().size(), 2u);

    // "second" was issued at 300 s and ends at 900 s, while the clock is now at 4200 s. The
    // expired entry is skipped and the refresh grant runs again with the unchanged "rt", since
    // neither reply carried a refresh token.
    clock.now += 3600s;  // long expired: the stale entry is passed over
    identity().script(json::array({reply(200, {{"access_token", "third"}})}));
    EXPECT_EQ(aad::access_token(connection).value_or("?"), "third");
    EXPECT_EQ(identity().requests().size(), 3u);
}

TEST_F(AadSignIn, BrowserSignInWithStrayRequestsAnIdleConnectionAndASplitHead) {
    // The steps are: a stray 404 request, an idle pre-connect whose answer stays empty, and a
    // redirect head split into six writes. The fake browser fills {challenge} and {state} from the
    // URL it was opened with.
    FakeBrowser browser({
        {{get("/favicon.ico")}},
        {{}, true},
        {{"GET /?code=pk", "ce:{challenge}&st", "ate=", "{state}", " HTTP/1.1\r\nHost: localhost:1\r\n", "\r\n"}},
    });
    use(&browser);
    const auto connection = aadtest::aad_connection("browser-1");
    identity().script(json::array({reply(200, {{"access_token", "B1"}, {"refresh_token", "rt-b"}, {"expires_in", 4000}})}));

    auto token = aad::access_token(connection);
    // access_token has already finished the whole sign-in; join waits for the browser thread so
    // answers is complete before it is read.
    browser.join();
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, "B1");
    EXPECT_EQ(browser.opened, 1);
    EXPECT_TRUE(browser.answers[0].starts_with("HTTP/1.1 404 Not Found\r\n"));
    EXPECT_EQ(browser.answers[1], "");
    EXPECT_TRUE(browser.answers[2].starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_NE(browser.answers[2].find("<h1>Signed in</h1>"), std::string::npos);

    // The authorize URL: endpoint and pairs in their order.
    EXPECT_EQ(browser.endpoint, "https://" + identity().authority() + "/contoso.onmicrosoft.com/oauth2/v2.0/authorize");
    std::vector<std::string> names;
    for (const auto& [name, value] : browser.pairs) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"client_id", "response_type", "redirect_uri", "response_mode", "scope",
                                               "state", "code_challenge", "code_challenge_method", "login_hint"}));
    const std::string redirect = value_of(browser.pairs, "redirect_uri");
    EXPECT_TRUE(redirect.starts_with("http://localhost:"));
    EXPECT_EQ(redirect.find('/', 7), std::string::npos) << "no path, no trailing slash";
    EXPECT_EQ(value_of(browser.pairs, "client_id"), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(value_of(browser.pairs, "response_type"), "code");
    EXPECT_EQ(value_of(browser.pairs, "response_mode"), "query");
    EXPECT_EQ(value_of(browser.pairs, "scope"), aadtest::kScope);
    EXPECT_EQ(value_of(browser.pairs, "code_challenge_method"), "S256");
    EXPECT_EQ(value_of(browser.pairs, "login_hint"), "ada@example.com");
    EXPECT_EQ(value_of(browser.pairs, "state").size(), 36u);
    // The state has 36 characters, a UUID in text form. The challenge has 43: the base64url form
    // of a 32-byte SHA-256 digest without padding, as S256 produces.
    EXPECT_EQ(value_of(browser.pairs, "code_challenge").size(), 43u);
    // In the URL, the space in the scope is encoded as %20, not "+".
    EXPECT_NE(browser.url.find("&scope=https%3A%2F%2Fdatabase.windows.net%2F%2F.default%20offline_access&"),
              std::string::npos);

    // The code exchange: the pairs in order, the verifier that matches the challenge.
    const auto requests = identity().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], kTokenPath);
    // pkce_ok is the fake endpoint's verdict after checking the code_verifier against the
    // challenge carried inside the code.
    EXPECT_EQ(requests[0]["pkce_ok"], true);
    const auto form = aadtest::decode_pairs(requests[0]["body"]);
    // The exchange body has six pairs. The code is the one from the redirect, and redirect_uri is
    // the same as in the authorize URL.
    ASSERT_EQ(form.size(), 6u);
    EXPECT_EQ(form[0], Pair("client_id", "11111111-2222-3333-4444-555555555555"));
    EXPECT_EQ(form[1], Pair("grant_type", "authorization_code"));
    EXPECT_EQ(form[2].first, "code");
    EXPECT_EQ(form[2].second, "pkce:" + value_of(browser.pairs, "code_challenge"));
    EXPECT_EQ(form[3], Pair("redirect_uri", redirect));
    EXPECT_EQ(form[4].first, "code_verifier");
    EXPECT_EQ(form[5], Pair("scope", aadtest::kScope));
    const std::string body = requests[0]["body"];
    // In the body, the redirect_uri is form-encoded, so its ":" and "/" are percent-escaped.
    EXPECT_NE(body.find("&redirect_uri=http%3A%2F%2Flocalhost%3A"), std::string::npos);
    EXPECT_TRUE(body.ends_with("&scope=" + kScopeForm));

    EXPECT_EQ(stored_refresh(connection.id), std::optional<std::string>("rt-b"));
    // The token is now cached, so a third call returns B1 without opening the browser again.
    EXPECT_EQ(aad::access_token(connection).value_or("?"), "B1");
    EXPECT_EQ(browser.opened, 1);
}

TEST_F(AadSignIn, EverySignInGetsItsOwnStateAndVerifier) {
    FakeBrowser first(signs_in()), second(signs_in());
    identity().script(json::array({reply(200, {{"access_token", "x"}}), reply(200, {{"access_token", "y"}})}));
    use(&first);
    ASSERT_TRUE(aad::access_token(aadtest::aad_connection("fresh-1")).has_value());
    use(&second);
    ASSERT_TRUE(aad::access_token(aadtest::aad_connection("fresh-2")).has_value());
    // Lowercase version-4 UUID: the 13th hex digit is 4 and the 17th is one of 8, 9, a or b.
    const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
    EXPECT_TRUE(std::regex_match(value_of(first.pairs, "state"), uuid)) << value_of(first.pairs, "state");
    EXPECT_TRUE(std::regex_match(value_of(second.pairs, "state"), uuid)) << value_of(second.pairs, "state");
    // Each sign-in makes a fresh state and verifier, so two sign-ins never share a state or a
    // challenge.
    EXPECT_NE(value_of(first.pairs, "state"), value_of(second.pairs, "state"));
    EXPECT_NE(value_of(first.pairs, "code_challenge"), value_of(second.pairs, "code_challenge"));
    const auto requests = identity().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0]["pkce_ok"], true);
    EXPECT_EQ(requests[1]["pkce_ok"], true);
}

TEST_F(AadSignIn, BlankSettingsUseCommonTheDefaultClientAndNoLoginHint) {
    FakeBrowser browser(signs_in());
    use(&browser);
    auto connection = aadtest::aad_connection("defaults-1");
    // Whitespace-only or empty settings count as unset: the tenant falls back to "common", the
    // client id to the default, and login_hint is left out.
    connection.tenant_id = "  ";
    connection.client_id = "";
    connection.username = " \t ";
    identity().script(json::array({reply(200, {{"access_token", "D"}})}));
    ASSERT_EQ(aad::access_token(connection).value_or("?"), "D");
    EXPECT_EQ(browser.endpoint, "https://" + identity().authority() + "/common/oauth2/v2.0/authorize");
    // Eight pairs rather than nine, because login_hint is missing; value_of reports "<absent>" for
    // a name that is not there.
    EXPECT_EQ(browser.pairs.size(), 8u);
    EXPECT_EQ(value_of(browser.pairs, "login_hint"), "<absent>");
    EXPECT_EQ(value_of(browser.pairs, "client_id"), models::default_aad_client_id());
    const auto requests = identity().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/common/oauth2/v2.0/token");
    EXPECT_EQ(value_of(aadtest::decode_pairs(requests[0]["body"]), "client_id"), models::default_aad_client_id());
}

TEST_F(AadSignIn, BlankStoredRefreshTokenGoesStraightToTheBrowser) {
    FakeBrowser browser(signs_in());
    use(&browser);
    const auto connection = aadtest::aad_connection("blank-rt");
    // A stored token made only of whitespace counts as none. No refresh is tried, and the first
    // request is the code exchange.
    store_refresh(connection.id, " \t\r\n ");
    identity().script(json::array({reply(200, {{"access_token", "C"}})}));
    ASSERT_EQ(aad::access_token(connection).value_or("?"), "C");
    const auto requests = identity().requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(value_of(aadtest::decode_pairs(requests[0]["body"]), "grant_type"), "authorization_code");
    EXPECT_EQ(browser.opened, 1);
    // A reply without a refresh token leaves the stored one alone.
    EXPECT_EQ(stored_refresh(connection.id), std::optional<std::string>(" \t\r\n "));
}

TEST_F(AadSignIn, FailedRefreshFallsBackToTheBrowserSilently) {
    FakeBrowser browser(signs_in());
    use(&browser);
    const auto connection = aadtest::aad_connection("fallback-1");
    store_refresh(connection.id, "rt-old");
    // The refresh fails with 400. That error is not reported, and the browser flow runs instead.
    // The empty refresh_token in the second reply is treated as absent.
    identity().script(json::array({reply(400, {{"error", "invalid_grant"}, {"error_description", "AADSTS70008: expired"}}),
                                   reply(200, {{"access_token", "E"}, {"refresh_token", ""}})}));
    auto token = aad::access_token(connection);
    ASSERT_TRUE(token.has_value()) << token.error();
    EXPECT_EQ(*token, "E");
    EXPECT_EQ(browser.opened, 1);
    const auto requests = identity().requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(value_of(aadtest::decode_pairs(requests[0]["body"]), "grant_type"), "refresh_token");
    EXPECT_EQ(value_of(aadtest::decode_pairs(requests[1]["body"]), "grant_type"), "authorization_code");
    // The empty refresh_token did not overwrite the stored token.
    EXPECT_EQ(stored_refresh(connection.id), std::optional<std::string>("rt-old"));
}

TEST_F(AadSignIn, RefreshThatCannotEvenBeSentAlsoFallsBack) {
    FakeBrowser browser({{{get("/?code=c&state={state}")}}});
    // Without the CA bundle, the fake endpoint's certificate is not trusted. The refresh and the
    // code exchange both fail at TLS, yet the browser still opens after the failed refresh.
    use(&browser, nullptr, [](aad::Config& c) { c.ca_bundle.reset(); });  // our CA is not trusted
    const auto connection = aadtest::aad_connection("fallback-2");
    store_refresh(connection.id, "rt");
    auto token = aad::access_token(connection);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(browser.opened, 1);  // the refresh failure was dropped, the exchange's is reported
    // The error returned comes from the code exchange; the refresh failure before it is dropped.
    EXPECT_TRUE(token.error().starts_with("token request failed: ")) << token.error();
}

TEST_F(AadSignIn, CodeExchangeFailureIsTheResultAndNothingIsKept) {
    FakeBrowser browser(signs_in());
    use(&browser);
    const auto connection = aadtest::aad_connection("exchange-fail");
    identity().script(json::array({reply(400, {{"error", "invalid_grant"}, {"error_description", "AADSTS70008: expired"}})}));
    auto token = aad::access_token(connection);
    ASSERT_FALSE(token.has_value());
    // Endpoint errors read "Entra sign-in failed: <error> <separator> <description>".
    EXPECT_EQ(token.error(), "Entra sign-in failed: invalid_grant " + kDash + " AADSTS70008: expired");
    EXPECT_FALSE(stored_refresh(connection.id).has_value());

    // Without a browser, any call that misses the cache fails with the browser text. Getting that
    // text proves the failed exchange cached nothing.
    use(nullptr);
    auto again = aad::access_token(connection);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error(), "no browser in this test");  // nothing was cached
}

TEST_F(AadSignIn, WrongStateFailsWithoutATokenRequest) {
    FakeBrowser browser({{{get("/?code=c&state=not-ours")}}});
    use(&browser);
    auto token = aad::access_token(aadtest::aad_connection("state-1"));
    browser.join();
    ASSERT_FALSE(token.has_value());
    // A state mismatch ends the sign-in before the token endpoint is asked, and the browser gets
    // the failure page.
    EXPECT_EQ(token.error(), "Entra sign-in failed: state mismatch on the browser redirect");
    EXPECT_TRUE(browser.answers[0].ends_with(
        "<html><body><h1>Sign-in failed</h1><p>Entra sign-in failed: state mismatch on the browser redirect</p></body></html>"));
    EXPECT_EQ(identity().requests().size(), 0u);
}

TEST_F(AadSignIn, ErrorRedirectFailsTheSignIn) {
    // An error redirect with the right state. Its description is decoded, "+" to a space and %21
    // to "!", and no exchange is made.
    FakeBrowser browser({{{get("/?error=access_denied&error_description=the+user+declined%21&state={state}")}}});
    use(&browser);
    auto token = aad::access_token(aadtest::aad_connection("error-1"));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "Entra sign-in failed: access_denied " + kDash + " the user declined!");
    EXPECT_EQ(identity().requests().size(), 0u);
}

TEST_F(AadSignIn, BrowserThatNeverComesBackTimesOut) {
    FakeBrowser browser({{{get("/favicon.ico")}}});
    // Only a stray request ever arrives, so the 1.5 s sign-in timeout ends the wait. The elapsed
    // time of at least 1.4 s shows the wait really ran to it.
    use(&browser, nullptr, [](aad::Config& c) { c.sign_in_timeout = 1500ms; });
    const auto started = std::chrono::steady_clock::now();
    auto token = aad::access_token(aadtest::aad_connection("timeout-1"));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "Entra sign-in timed out " + kDash + " no response from the browser");
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1400ms);
    EXPECT_EQ(identity().requests().size(), 0u);
}

// Whether something accepts a TCP connection on 127.0.0.1:port.
bool accepts_connections(std::uint16_t port) {
    // If socket fails, fd is -1, connect fails too and the result is false. A refused connection
    // also gives false.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A successful connect shows a listening socket is there; the connection is closed again at
    // once.
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

TEST_F(AadSignIn, StopEndsTheBrowserWaitOfAnOpenAndKeepsNothingOfALateSignIn) {
    // The browser connects and says nothing (a pre-connect), so the listener is busy reading it
    // when Stop comes; the identity endpoint would hand out tokens for any code.
    FakeBrowser browser({BrowserStep{{}, true}});
    std::mutex mutex;
    std::condition_variable opened;
    std::string url;
    // The 60 s and 30 s limits are far longer than the 10 s wait below, so only the cancel can end
    // the run. The open_browser wrapper records the URL and wakes the test once the listeners
    // exist.
    use(nullptr, nullptr, [&](aad::Config& c) {
        c.sign_in_timeout = 60s;
        c.request_head_timeout = 30s;
        c.open_browser = [&](const std::string& u) {
            auto result = browser.open(u);
            std::lock_guard lock(mutex);
            url = u;
            opened.notify_all();
            return result;
        };
    });
    identity().script(json::array({reply(200, {{"access_token", "LATE"}, {"refresh_token", "rt-late"}})}));
    const auto connection = aadtest::aad_connection("stop-1");

    // The road of a run: its cancellation token goes with the open through the database layer.
    auto manager = std::make_shared<db::ConnManager>();
    auto stop = std::make_shared<rt::CancelToken>();
    // The cancel token is passed through db::execute, so the stop must reach the sign-in through
    // the connection manager.
    auto run = std::async(std::launch::async, [&] { return db::execute(manager, connection, "SELECT 1", stop); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(opened.wait_for(lock, 20s, [&] { return !url.empty(); })) << "the sign-in never opened a browser";
    }
    const auto port = static_cast<std::uint16_t>(std::stoi(value_of(browser.pairs, "redirect_uri").substr(17)));
    const std::string state = value_of(browser.pairs, "state");
    // The listener is up before the cancel, so losing it afterwards is caused by the stop.
    ASSERT_TRUE(accepts_connections(port));

    stop->cancel();
    ASSERT_EQ(run.wait_for(10s), std::future_status::ready) << "the open went on waiting for the browser after Stop";
    auto outcome = run.get();
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), "Entra sign-in stopped before the browser answered");

    // The listeners are closed: a browser that comes back now finds nobody, and nothing of a
    // sign-in is exchanged or stored.
    EXPECT_FALSE(accepts_connections(port));
    // A late redirect with the correct state reaches nothing. The identity endpoint was scripted
    // to answer, so no request below proves no exchange took place.
    aadtest::raw_exchange("127.0.0.1", port, get("/?code=pkce:x&state=" + state), 1s);
    browser.join();
    EXPECT_EQ(identity().requests().size(), 0u);
    EXPECT_FALSE(stored_refresh(connection.id).has_value());
    EXPECT_FALSE(entra_tokens::lookup(connection.id, std::chrono::steady_clock::now()).has_value());
}

TEST_F(AadSignIn, BrowserThatCannotBeStartedEndsAtOnce) {
    use(nullptr);
    const auto started = std::chrono::steady_clock::now();
    auto token = aad::access_token(aadtest::aad_connection("nobrowser"));
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "no browser in this test");
    // The failed open returns at once instead of falling into the redirect wait.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

TEST_F(AadSignIn, UnsafeTenantFailsBeforeAnyRequest) {
    FakeBrowser browser(signs_in());
    use(&browser);
    // Each tenant is trimmed and then refused. "../evil", "a/b", "x?y=1" and "t%2F" contain
    // characters outside letters, digits, ".", "-" and "_". ".." is refused even though its
    // characters are allowed.
    for (const std::string tenant : {"../evil", "a/b", "x?y=1", "..", "t%2F"}) {
        auto connection = aadtest::aad_connection("tenant-bad");
        connection.tenant_id = " " + tenant + " ";
        store_refresh(connection.id, "rt");
        auto token = aad::access_token(connection);
        ASSERT_FALSE(token.has_value()) << tenant;
        EXPECT_EQ(token.error(), "invalid Entra tenant \"" + tenant +
                                     "\": use the tenant's name or GUID (only letters, digits, \".\", \"-\" and \"_\")");
    }
    EXPECT_EQ(identity().requests().size(), 0u);
    EXPECT_EQ(browser.opened, 0);
    // Validation runs before the stored refresh token is read, so the keychain was never asked.
    EXPECT_EQ(keychain_reads(), 0);
}

TEST_F(AadSignIn, KeychainStoreFailureCachesNothing) {
    FakeBrowser browser({});
    use(&browser);
    const auto connection = aadtest::aad_connection("store-fail");
    store_refresh(connection.id, "rt-old");
    {
        std::lock_guard lock(keychain->mutex);
        // fail_set makes the keychain store step fail. The refresh grant succeeds, but saving its
        // new refresh token does not.
        keychain->fail_set = true;
    }
    identity().script(json::array({reply(200, {{"access_token", "lost"}, {"refresh_token", "rt-new"}}),
                                   reply(200, {{"access_token", "kept"}})}));
    auto token = aad::access_token(connection);
    ASSERT_FALSE(token.has_value());
    EXPECT_EQ(token.error(), "keychain store failed: the collection is locked");
    // The store failure is the result. The token "lost" is neither returned nor cached, and the
    // old refresh token stays.
    EXPECT_EQ(browser.opened, 0);  // a successful grant is never followed by the browser
    EXPECT_EQ(stored_refresh(connection.id), std::optional<std::string>("rt-old"));

    // Nothing was cached: the next request starts again from the keychain read.
    const int reads = keychain_reads();
    // The next call misses the cache, reads the keychain once more and refreshes with rt-old,
    // getting "kept".
    EXPECT_EQ(aad::access_token(connection).value_or("?"), "kept");
    EXPECT_EQ(keychain_reads(), reads + 1);
    EXPECT_EQ(identity().requests().size(), 2u);
}

TEST_F(AadSignIn, FinishAndForget) {
    FakeBrowser browser({});
    use(&browser);
    const auto connection = aadtest::aad_connection("forget-1");
    // finish takes a token response directly. It stores the refresh token and caches the access
    // token for 3600 s without any request.
    auto finished = aad::finish(connection.id, aad::TokenResponse{"F", std::string("rt-f"), 3600});
    ASSERT_EQ(finished.value_or("?"), "F");
    EXPECT_EQ(stored_refresh(connection.id), std::optional<std::string>("rt-f"));
    EXPECT_EQ(aad::access_token(connection).value_or("?"), "F");

    // forget removes both the keychain item and the cache entry; the following browser-text error
    // shows the cache is empty.
    entra_tokens::forget(connection.id);
    EXPECT_FALSE(stored_refresh(connection.id).has_value());
    use(nullptr);
    EXPECT_EQ(aad::access_token(connection).error(), "no browser in this test");  // the cache entry is gone too
    entra_tokens::forget("never-seen");  // nothing to forget is no failure
    // Ids are compared byte for byte.
    ASSERT_TRUE(aad::finish("Case", aad::TokenResponse{"G", std::nullopt, 3600}).has_value());
    EXPECT_EQ(aad::access_token(aadtest::aad_connection("case")).error(), "no browser in this test");
}

TEST_F(AadSignIn, HugeLifetimeIsClamped) {
    FakeBrowser browser({});
    use(&browser);
    // expires_in is the largest 64-bit value. Added to the current time unclamped, it could not be
    // represented; the token is still cached and then served.
    ASSERT_TRUE(aad::finish("huge-1", aad::TokenResponse{"H", std::nullopt, 18446744073709551615ull}).has_value());
    EXPECT_EQ(aad::access_token(aadtest::aad_connection("huge-1")).value_or("?"), "H");
}

struct PostCase {
    json reply;
    // A reply script and its expectation. A leading "=" means the access token that must come
    // back; a trailing ": " means an error that starts with that text and carries more; anything
    // else is the exact error.
    std::string text;  // expected error; "=" prefix: expected token
};

TEST_F(AadSignIn, TokenEndpointRepliesAreReadByTheRules) {
    use(nullptr);
    // Status 500 gives the generic failure, and 502 with HTML cannot be parsed. An error pair wins
    // over a token. An empty token counts as missing. A string expires_in does not parse, 201
    // counts as success, raw bytes come back exactly as expected, and a truncated body fails the
    // read.
    const std::vector<PostCase> cases = {
        {{{"status", 500}, {"body", "{}"}}, "Entra token request failed"},
        {{{"status", 502}, {"body", "<html>Bad gateway</html>"}, {"content_type", "text/html"}}, "unparsable token response: "},
        {{{"status", 200}, {"body", R"({"access_token":"T","error":"interaction_required"})"}},
         "Entra sign-in failed: interaction_required"},
        {{{"status", 200}, {"body", R"({"access_token":""})"}}, "token response had no access_token"},
        {{{"status", 200}, {"body", R"({"access_token":"T","expires_in":"3600"})"}}, "unparsable token response: "},
        {{{"status", 201}, {"body", R"({"access_token":"T2"})"}}, "=T2"},
        {{{"status", 200}, {"body_hex", "7b226163636573735f746f6b656e223a2241ff42227d"}}, "=A\xEF\xBF\xBD" "B"},
        {{{"status", 200}, {"body", R"({"access_token":"T"})"}, {"truncate", true}}, "token response read failed: "},
    };
    for (const auto& c : cases) {
        identity().script(json::array({c.reply}));
        // post_token is called directly with the current config, tenant "common" and a single
        // pair, so only the reply rules are tested here.
        auto result = aad::post_token(aad::current_config(), "common", {{"client_id", "x"}});
        if (c.text.starts_with("=")) {
            ASSERT_TRUE(result.has_value()) << c.reply.dump() << " -> " << result.error();
            EXPECT_EQ(result->access_token, c.text.substr(1));
        } else if (c.text.ends_with(": ")) {
            ASSERT_FALSE(result.has_value()) << c.reply.dump();
            EXPECT_TRUE(result.error().starts_with(c.text)) << result.error();
            EXPECT_GT(result.error().size(), c.text.size());
        } else {
            ASSERT_FALSE(result.has_value()) << c.reply.dump();
            EXPECT_EQ(result.error(), c.text);
        }
    }
}

TEST_F(AadSignIn, RequestsThatGetNoAnswerFailWithTheRequestText) {
    // Nothing listening.
    use(nullptr, nullptr, [](aad::Config& c) { c.authority_host = "127.0.0.1:1"; });
    auto refused = aad::post_token(aad::current_config(), "common", {});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("token request failed: ")) << refused.error();

    // A certificate from a CA we do not trust.
    use(nullptr, nullptr, [](aad::Config& c) { c.ca_bundle.reset(); });
    auto untrusted = aad::post_token(aad::current_config(), "common", {});
    ASSERT_FALSE(untrusted.has_value());
    EXPECT_TRUE(untrusted.error().starts_with("token request failed: ")) << untrusted.error();

    // An endpoint that answers too late: the request's own time limit ends it.
    use(nullptr, nullptr, [](aad::Config& c) { c.token_request_timeout = 1s; });
    // The endpoint answers after a delay of 4 while the limit is 1 s. The run ending under 3.5 s
    // shows the request limit cut it off.
    identity().script(json::array({{{"status", 200}, {"body", R"({"access_token":"late"})"}, {"delay", 4}}}));
    const auto started = std::chrono::steady_clock::now();
    auto late = aad::post_token(aad::current_config(), "common", {});
    ASSERT_FALSE(late.has_value());
    EXPECT_TRUE(late.error().starts_with("token request failed: ")) << late.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms);
}

TEST(AadConfig, TheProgramUsesTheGlobalAuthorityAndLimits) {
    // default_config holds the production authority host and the time limits, and has no extra CA
    // bundle.
    const auto config = aad::default_config();
    EXPECT_EQ(config.authority_host, "login.microsoftonline.com");
    EXPECT_FALSE(config.ca_bundle.has_value());
    EXPECT_EQ(config.sign_in_timeout, std::chrono::seconds(300));
    EXPECT_EQ(config.request_head_timeout, std::chrono::seconds(10));
    EXPECT_EQ(config.token_connect_timeout, std::chrono::seconds(15));
    EXPECT_EQ(config.token_request_timeout, std::chrono::seconds(60));
}

}  // namespace
