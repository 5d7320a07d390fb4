// Saving a connection forgets its Entra tokens when they no longer belong to it: it left Entra
// sign-in, or its tenant, client id or user name changed; removing it forgets them too.
#include <gtest/gtest.h>

#include <cstdlib>

#include "aad/aad.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace {

// Builds an interactive Entra request for SQL Server with a tenant, client id and user name. The
// tests vary the auth method and these three fields to decide whether saved tokens still belong to
// the connection.
models::SaveConnectionRequest entra_request(std::string id) {
    models::SaveConnectionRequest r;
    r.id = std::move(id);
    r.name = "azure";
    r.kind = models::DbKind::SqlServer;
    r.host = "db.example.net";
    r.username = "ada@example.com";
    r.auth_method = models::AuthMethod::AadInteractive;
    r.tenant_id = "contoso.onmicrosoft.com";
    r.client_id = "11111111-2222-3333-4444-555555555555";
    return r;
}

class AadStoreForget : public ::testing::Test {
protected:
    // Points XDG_CONFIG_HOME at a fresh temporary directory so the store writes there, and
    // installs a scripted keychain. It also makes the browser hook fail with "signed out", so any
    // fall back to interactive sign-in gives that error instead of opening a browser.
    void SetUp() override {
        ::setenv("XDG_CONFIG_HOME", dir_.path().c_str(), 1);
        keychain_ = aadtest::ScriptedKeychain::install();
        aad::Config config = aad::default_config();
        config.open_browser = [](const std::string&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("signed out"));
        };
        aad::set_config_for_tests(config);
    }
    // Restores the default config so later tests do not inherit the failing browser hook.
    void TearDown() override { aad::set_config_for_tests(aad::default_config()); }

    // Saves, signs the connection in (as a finished sign-in would), applies the change and saves
    // again; true when the tokens survived.
    bool tokens_survive(const std::function<void(models::SaveConnectionRequest&)>& change) {
        // Each call gets a new id ("c-1", "c-2", …), so tokens left by an earlier case in the same
        // test cannot make a later case pass.
        const std::string id = "c-" + std::to_string(++counter_);
        auto request = entra_request(id);
        EXPECT_TRUE(store::upsert(request).has_value());
        EXPECT_TRUE(aad::finish(id, aad::TokenResponse{"tok", std::string("rt"), 3600}).has_value());
        change(request);
        auto saved = store::upsert(request);
        EXPECT_TRUE(saved.has_value()) << saved.error();
        // Forgetting must be all or nothing. The refresh token in the keychain and the cached
        // access token have to agree, and a mismatch fails the test whatever the caller expects.
        const bool refresh_kept = keychain_->items.contains(os_keychain::refresh_token_account(id));
        const bool cached = aad::access_token(*saved).has_value();
        EXPECT_EQ(refresh_kept, cached) << id;
        return refresh_kept && cached;
    }

    aadtest::TempDir dir_;
    std::shared_ptr<aadtest::ScriptedKeychain::Shared> keychain_;
    int counter_ = 0;
};

TEST_F(AadStoreForget, TokensStayOnlyWithTheSameIdentity) {
    EXPECT_TRUE(tokens_survive([](auto&) {}));
    // Changes that leave the identity alone (name, host) keep the tokens.
    EXPECT_TRUE(tokens_survive([](auto& r) { r.name = "renamed"; r.host = "other.example.net"; }));
    // Blanks around the tenant or user name do not count as a change of identity.
    EXPECT_TRUE(tokens_survive([](auto& r) { r.tenant_id = "  contoso.onmicrosoft.com "; r.username = " ada@example.com"; }));
    // Leaving Entra sign-in for SQL authentication drops the tokens.
    EXPECT_FALSE(tokens_survive([](auto& r) { r.auth_method = models::AuthMethod::Sql; r.password = "pw"; }));
    EXPECT_FALSE(tokens_survive([](auto& r) { r.tenant_id = "fabrikam.onmicrosoft.com"; }));
    EXPECT_FALSE(tokens_survive([](auto& r) { r.client_id = ""; }));  // becomes the built-in client id
    EXPECT_FALSE(tokens_survive([](auto& r) { r.username = "grace@example.com"; }));
}

TEST_F(AadStoreForget, RemovingTheConnectionForgetsItsTokens) {
    auto saved = store::upsert(entra_request("gone-1"));
    ASSERT_TRUE(saved.has_value());
    ASSERT_TRUE(aad::finish("gone-1", aad::TokenResponse{"tok", std::string("rt"), 3600}).has_value());
    ASSERT_TRUE(store::remove("gone-1").has_value());
    EXPECT_FALSE(keychain_->items.contains(os_keychain::refresh_token_account("gone-1")));
    // With both tokens gone, getting an access token falls back to the browser hook from SetUp,
    // whose failure text comes through unchanged.
    EXPECT_EQ(aad::access_token(*saved).error(), "signed out");
}

}  // namespace
