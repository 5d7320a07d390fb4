// The loopback redirect listener against a raw-HTTP fake browser.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>

#include "aad/loopback.hpp"
#include "base/runtime.hpp"
#include "support.hpp"

namespace {

using namespace std::chrono_literals;
using aad::loopback::Clock;
using aadtest::BrowserStep;
using aadtest::FakeBrowser;

// Separator used inside the listener's error texts. It is kept as raw bytes so the comparisons are
// byte for byte.
const std::string kDash = "\xE2\x80\x94";
// The exact reply to a request whose query has neither code nor error. It has an empty body and
// closes the connection, and the wait goes on afterwards.
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: 0\r\nconnection: close\r\n\r\n";
const std::string kSuccessBody =
    "<html><body><h1>Signed in</h1><p>You can close this tab and return to Dunmarrow.</p></body></html>";

// Builds a 200 reply whose content-length is the byte size of the body, matching what the listener
// sends on both success and failure.
std::string page(const std::string& body) {
    return "HTTP/1.1 200 OK\r\ncontent-type: text/html; charset=utf-8\r\ncontent-length: " +
           std::to_string(body.size()) + "\r\nconnection: close\r\n\r\n" + body;
}

std::string failure_body(const std::string& escaped) {
    return "<html><body><h1>Sign-in failed</h1><p>" + escaped + "</p></body></html>";
}

// A minimal request head; the blank line at the end is what the listener treats as the end of a
// head.
std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n"; }

// result is what wait_for_code returned. answers holds, for each browser step in order, the raw
// bytes the fake browser read back; a step that got no reply has an empty string.
struct Run {
    std::expected<std::string, std::string> result;
    std::vector<std::string> answers;
};

// timeout is the overall deadline of the wait, and head_timeout is the limit for reading one
// connection's request head. The browser is started against the bound port with the same state the
// wait expects.
Run run_listener(std::vector<BrowserStep> steps, const std::string& state = "s-1",
                 std::chrono::milliseconds timeout = 10s, std::chrono::milliseconds head_timeout = 3s) {
    auto listeners = aad::loopback::open_listeners();
    EXPECT_TRUE(listeners.has_value());
    FakeBrowser browser(std::move(steps));
    browser.start(listeners->port, state);
    Run run{aad::loopback::wait_for_code(*listeners, state, Clock::now() + timeout, head_timeout), {}};
    listeners->sockets.clear();  // closing lets queued steps fail fast
    browser.join();
    run.answers = browser.answers;
    return run;
}

// Runs twice: once with no connection at all, and once with a connection that never sends. In both
// cases the deadline (20 s) and the head limit (15 s) are far away, so only the cancel can end the
// wait within 5 s.
TEST(AadListener, StopEndsTheWaitAtOnceAlsoWhileAConnectionIsBeingRead) {
    for (const bool idle_browser : {false, true}) {
        auto listeners = aad::loopback::open_listeners();
        ASSERT_TRUE(listeners.has_value());
        // Either nobody connects, or a browser connects and never sends its request.
        FakeBrowser browser(idle_browser ? std::vector<BrowserStep>{BrowserStep{{}, true}} : std::vector<BrowserStep>{});
        browser.start(listeners->port, "s-1");
        auto stop = std::make_shared<rt::CancelToken>();
        // The lambda holds listeners by reference. This is sound only because waiting.get() is
        // called before listeners leaves scope.
        auto waiting = std::async(std::launch::async, [&] {
            return aad::loopback::wait_for_code(*listeners, "s-1", Clock::now() + 20s, 15s, stop);
        });
        // A wait still running after 200 ms shows it was really blocked when the stop arrives.
        EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout) << "nothing ended the wait yet";
        stop->cancel();
        ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready) << "Stop did not end the wait";
        auto result = waiting.get();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "Entra sign-in stopped before the browser answered");
        // The sockets are closed before join so the idle browser step is not left waiting.
        listeners->sockets.clear();
        browser.join();
    }
    // A token cancelled before the wait began ends it before anything is accepted.
    auto listeners = aad::loopback::open_listeners();
    ASSERT_TRUE(listeners.has_value());
    auto stop = std::make_shared<rt::CancelToken>();
    // The token is cancelled before wait_for_code is called, so the wait ends with the stop text
    // without accepting anything.
    stop->cancel();
    EXPECT_EQ(aad::loopback::wait_for_code(*listeners, "s", Clock::now() + 20s, 1s, stop).error(),
              "Entra sign-in stopped before the browser answered");
}

TEST(AadListener, BindsLoopbackOnlyWithOnePort) {
    auto listeners = aad::loopback::open_listeners();
    ASSERT_TRUE(listeners.has_value());
    ASSERT_GE(listeners->sockets.size(), 1u);
    ASSERT_LE(listeners->sockets.size(), 2u);
    EXPECT_GT(listeners->port, 0);
    sockaddr_in v4{};
    socklen_t len = sizeof v4;
    ASSERT_EQ(::getsockname(listeners->sockets[0].get(), reinterpret_cast<sockaddr*>(&v4), &len), 0);
    EXPECT_EQ(v4.sin_family, AF_INET);
    EXPECT_EQ(ntohl(v4.sin_addr.s_addr), INADDR_LOOPBACK);
    if (listeners->sockets.size() == 2) {
        sockaddr_in6 v6{};
        len = sizeof v6;
        ASSERT_EQ(::getsockname(listeners->sockets[1].get(), reinterpret_cast<sockaddr*>(&v6), &len), 0);
        EXPECT_EQ(v6.sin6_family, AF_INET6);
        EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr));
        EXPECT_EQ(ntohs(v6.sin6_port), listeners->port);
    }
}

TEST(AadListener, StrayRequestsThenAnIdleConnectionThenASplitRedirect) {
    const auto started = Clock::now();
    // The steps run in order, and answers[i] is what step i read. The fourth step is an idle
    // pre-connect that must be dropped at its 3 s head deadline while the wait goes on.
    auto run = run_listener({
        {{get("/favicon.ico")}},                                  // no query: 404, keep waiting
        {{get("/?CODE=x&state=s-1")}},                            // names are case-sensitive
        {{}, false, "127.0.0.1", true},                           // closes without sending anything
        {{}, true},                                               // a pre-connect that never speaks
        {{"GET /?code=first&co", "de=the%2Bcode+%41&&state=s", "-1&x HTTP/1.1\r\n", "Host: localhost\r\n\r\n"}},
    });
    ASSERT_TRUE(run.result.has_value()) << run.result.error();
    // The split pieces join into "code=the%2Bcode+%41". %2B decodes to "+", "+" to a space and %41
    // to "A". The earlier code=first is overridden by the later code pair.
    EXPECT_EQ(*run.result, "the+code A");  // the later code piece wins, decoded
    EXPECT_EQ(run.answers[0], kNotFound);
    EXPECT_EQ(run.answers[1], kNotFound);
    // The capitalised CODE pair does not count as a code, and the connection closed without data
    // also gets the 404 in this run.
    EXPECT_EQ(run.answers[2], kNotFound);
    EXPECT_EQ(run.answers[3], "");  // dropped silently at its head deadline
    EXPECT_EQ(run.answers[4], page(kSuccessBody));
    // The whole run stays under the 10 s deadline even though one idle step held its connection
    // until the 3 s head limit.
    EXPECT_LT(Clock::now() - started, 10s);
}

TEST(AadListener, WrongOrMissingStateFailsWithThePage) {
    const std::string text = "Entra sign-in failed: state mismatch on the browser redirect";
    // Three ways to fail the state check: a different value, no state, and state given twice where
    // the later "S-1" wins and is compared case-sensitively.
    for (const std::string target : {"/?code=c&state=other", "/?code=c", "/?state=s-1&code=c&state=S-1"}) {
        auto run = run_listener({{{get(target)}}});
        ASSERT_FALSE(run.result.has_value()) << target;
        EXPECT_EQ(run.result.error(), text);
        // The browser gets a page with the same text as the error result, so the user sees why the
        // sign-in failed.
        EXPECT_EQ(run.answers[0], page(failure_body(text))) << target;
    }
}

TEST(AadListener, ErrorRedirectIsShownEscapedAndWinsOverACode) {
    // The error pair wins even with a valid code and state. The description is decoded ("+"
    // becomes a space, %XX becomes bytes) for the result, and the page then HTML-escapes <, >, &,
    // " and '.
    auto run = run_listener({{{get("/?code=good&state=s-1&error=access_denied"
                                   "&error_description=User+said+%3Cb%3Eno%3C%2Fb%3E+%26+%22left%22%20it%27s")}}});
    ASSERT_FALSE(run.result.has_value());
    const std::string message = "Entra sign-in failed: access_denied " + kDash + " User said <b>no</b> & \"left\" it's";
    EXPECT_EQ(run.result.error(), message);
    EXPECT_EQ(run.answers[0],
              page(failure_body("Entra sign-in failed: access_denied " + kDash +
                                " User said &lt;b&gt;no&lt;/b&gt; &amp; &quot;left&quot; it&#39;s")));

    // With no error_description, the message is just the error name with no separator.
    auto bare = run_listener({{{get("/?error=server_error")}}});
    ASSERT_FALSE(bare.result.has_value());
    EXPECT_EQ(bare.result.error(), "Entra sign-in failed: server_error");
}

// A code pair that is present but empty is still a code, as long as the state matches.
TEST(AadListener, AnEmptyCodeWithTheRightStateIsACode) {
    auto run = run_listener({{{get("/?state=s-1&code=")}}});
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(*run.result, "");
}

TEST(AadListener, NothingUsableBeforeTheDeadlineTimesOut) {
    const auto started = Clock::now();
    // An idle connection outlives the sign-in's deadline: the wait ends with the time-out text.
    auto run = run_listener({{{get("/favicon.ico")}}, {{}, true}}, "s-1", 1200ms, 5s);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error(), "Entra sign-in timed out " + kDash + " no response from the browser");
    EXPECT_GE(Clock::now() - started, 1100ms);
    EXPECT_LT(Clock::now() - started, 4s);
    EXPECT_EQ(run.answers[0], kNotFound);

    // With no browser steps, nothing ever connects, and the 300 ms deadline ends the wait with the
    // same timeout text.
    auto quiet = run_listener({}, "s-1", 300ms);
    ASSERT_FALSE(quiet.result.has_value());
    EXPECT_EQ(quiet.result.error(), "Entra sign-in timed out " + kDash + " no response from the browser");
}

TEST(AadListener, OversizedHeadIsCutAtTheLimit) {
    // No blank line ever comes; reading stops after the limit and the head is judged as it is.
    std::string huge = "GET /?code=c&state=s-1&pad=" + std::string(70000, 'x');
    auto run = run_listener({{{huge}}});
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(*run.result, "c");
}

TEST(AadListener, Ipv6LoopbackIsServedWhenBound) {
    auto listeners = aad::loopback::open_listeners();
    ASSERT_TRUE(listeners.has_value());
    // Only one socket means ::1 could not be bound here, so there is no IPv6 path to test.
    if (listeners->sockets.size() < 2) GTEST_SKIP() << "no IPv6 loopback on this machine";
    // This step connects to ::1; the shared port number is what makes the IPv6 socket reachable.
    FakeBrowser browser({{{get("/?code=six&state=s-1")}, false, "::1"}});
    browser.start(listeners->port, "s-1");
    auto result = aad::loopback::wait_for_code(*listeners, "s-1", Clock::now() + 10s, 5s);
    browser.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "six");
}

TEST(AadListener, Ipv4AloneCompletesTheSignIn) {
    auto listeners = aad::loopback::open_listeners();
    ASSERT_TRUE(listeners.has_value());
    // Keeps only the IPv4 socket, so the wait works over a single listener.
    listeners->sockets.resize(1);
    FakeBrowser browser({{{get("/?code=four&state=s-1")}}});
    browser.start(listeners->port, "s-1");
    auto result = aad::loopback::wait_for_code(*listeners, "s-1", Clock::now() + 10s, 5s);
    browser.join();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, "four");
}

TEST(AadListener, NoListenerIsAFailure) {
    aad::loopback::Listeners none;
    // An empty Listeners has no socket to accept on, and the wait fails at once instead of running
    // to its 1 s deadline.
    auto result = aad::loopback::wait_for_code(none, "s", Clock::now() + 1s, 1s);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "sign-in listener failed: no sign-in listeners");
}

// decide judges a request head by its target's query alone: method and path do not matter, and the
// X header's code=2 is not read. A head with no target, or an empty head, is NotForUs. A bare
// "code" with no state fails.
TEST(AadListener, DecideIgnoresMethodPathAndHeaders) {
    using aad::loopback::decide;
    EXPECT_TRUE(std::holds_alternative<aad::loopback::Code>(decide("POST /any/path?code=1&state=s HTTP/1.0\r\nX: ?code=2\r\n\r\n", "s")));
    EXPECT_TRUE(std::holds_alternative<aad::loopback::NotForUs>(decide("GET\r\n\r\n", "s")));
    EXPECT_TRUE(std::holds_alternative<aad::loopback::NotForUs>(decide("", "s")));
    EXPECT_TRUE(std::holds_alternative<aad::loopback::Failed>(decide("GET /?code HTTP/1.1", "s")));
    // Several spaces, and a tab before the version, still separate the target. The percent-decoded
    // code is compared with the exact expected bytes.
    const auto code = std::get<aad::loopback::Code>(decide("GET   /?code=%E2%82&state=s\tHTTP/1.1", "s"));
    EXPECT_EQ(code.code, "\xEF\xBF\xBD");
}

}  // namespace
