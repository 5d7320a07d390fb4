// The sign-in with the real Secret Service (run through scripts/with-keyring.sh): the refresh
// token is stored under "conn:" + id + ":aad_refresh", used after the cache is gone, and deleted
// by forget.
#include <gtest/gtest.h>

#include "aad/aad.hpp"
#include "store/entra_tokens.hpp"
#include "store/os_keychain.hpp"
#include "support.hpp"

namespace {

using aadtest::FakeBrowser;
using nlohmann::json;

const std::string kMissing = "no saved password for this connection \xE2\x80\x94 edit it and re-enter the password";

json reply(int status, const json& body) { return {{"status", status}, {"body", body.dump()}}; }

std::string refresh_item(const std::string& id) {
    auto value = os_keychain::imp::get_password(os_keychain::kService, os_keychain::refresh_token_account(id));
    return value ? *value : "<" + value.error() + ">";
}

TEST(AadKeyring, SignInStoresTheRefreshTokenWhichOutlivesTheCacheAndForgetRemovesIt) {
    aadtest::FakeIdentity identity;
    FakeBrowser browser({{{"GET /?code=pkce:{challenge}&state={state} HTTP/1.1\r\n\r\n"}}});
    aad::set_config_for_tests(aadtest::test_config(identity, &browser));
    const auto connection = aadtest::aad_connection("keyring-" + std::to_string(::getpid()));

    identity.script(json::array({reply(200, {{"access_token", "first"}, {"refresh_token", " rt with blanks "}}),
                                 reply(200, {{"access_token", "second"}, {"refresh_token", "rt-2"}})}));
    ASSERT_EQ(aad::access_token(connection).value_or("?"), "first");
    EXPECT_EQ(browser.opened, 1);
    EXPECT_EQ(refresh_item(connection.id), " rt with blanks ");

    // Within the token's life nothing is asked.
    ASSERT_EQ(aad::access_token(connection).value_or("?"), "first");
    EXPECT_EQ(identity.requests().size(), 1u);

    // With the cache gone (as in a new run of the program) the stored refresh token is used, as stored.
    entra_tokens::remove(connection.id);
    ASSERT_EQ(aad::access_token(connection).value_or("?"), "second");
    EXPECT_EQ(browser.opened, 1);
    const auto requests = identity.requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto form = aadtest::decode_pairs(requests[1]["body"]);
    EXPECT_EQ(aadtest::value_of(form, "grant_type"), "refresh_token");
    EXPECT_EQ(aadtest::value_of(form, "refresh_token"), " rt with blanks ");
    EXPECT_EQ(refresh_item(connection.id), "rt-2");

    entra_tokens::forget(connection.id);
    EXPECT_EQ(refresh_item(connection.id), "<" + kMissing + ">");
    entra_tokens::forget(connection.id);  // again: nothing left, still no failure
}

}  // namespace
