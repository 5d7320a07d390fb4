/*
 * Shared keychain checks, called through os_keychain::imp against whichever backend the caller has
 * installed, so a unit run and an integration run must give the same results. The account prefix
 * keeps accounts apart between runs that share one real keychain. The function checks that reading
 * a never-stored item gives the fixed missing text, that a later set replaces an earlier one, and
 * that trailing line breaks are cut on read. It also checks that items are keyed by both service
 * and account, and that NULs are refused without touching what was stored. When every step passes,
 * it deletes the three items it stored.
 */
#pragma once
// Behaviour every keychain backend must show, run against the in-memory one (unit) and the real
// Secret Service (integration).
#include <gtest/gtest.h>

#include "store/os_keychain.hpp"

namespace coretest {

// The account prefix only keeps runs apart. Every check goes through imp with kService or a second
// service name.
inline void check_keychain_behaviour(const std::string& account_prefix) {
    using namespace os_keychain;
    // The fixed text for an item that was never stored or has been deleted; the failure tests
    // require that a backend error never produces this text.
    const std::string missing = "no saved password for this connection \xE2\x80\x94 edit it and re-enter the password";
    const std::string account = password_account(account_prefix + "k1");

    // Both account kinds have to report the missing text before anything is stored.
    auto never = imp::get_password(kService, account);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error(), missing);
    auto never_refresh = imp::get_password(kService, refresh_token_account(account_prefix + "k1"));
    ASSERT_FALSE(never_refresh);
    EXPECT_EQ(never_refresh.error(), missing);
    // Deleting an item that does not exist counts as success.
    EXPECT_TRUE(imp::delete_password(kService, account)) << "deleting what was never stored succeeds";

    ASSERT_TRUE(imp::set_password(kService, account, "first"));
    // A second set replaces the first; the read gives only "second".
    ASSERT_TRUE(imp::set_password(kService, account, "second"));
    EXPECT_EQ(imp::get_password(kService, account).value(), "second");

    ASSERT_TRUE(imp::set_password(kService, account, "  pw\t \r\n\n\r"));
    // Trailing \r and \n are cut on read, while the leading spaces and the trailing tab and space
    // stay.
    EXPECT_EQ(imp::get_password(kService, account).value(), "  pw\t ");
    ASSERT_TRUE(imp::set_password(kService, account, ""));
    // An empty secret is stored and reads back as "", not as missing.
    EXPECT_EQ(imp::get_password(kService, account).value(), "");
    ASSERT_TRUE(imp::set_password(kService, account, "p\xC3\xA4ss w\xC3\xB6rd"));
    EXPECT_EQ(imp::get_password(kService, account).value(), "p\xC3\xA4ss w\xC3\xB6rd");

    // Items are told apart by service and account.
    const std::string other = refresh_token_account(account_prefix + "k1");
    ASSERT_TRUE(imp::set_password(kService, other, "token"));
    // Same account under another service: a separate item that must not change kService's value.
    ASSERT_TRUE(imp::set_password("another-service", account, "elsewhere"));
    EXPECT_EQ(imp::get_password(kService, account).value(), "p\xC3\xA4ss w\xC3\xB6rd");
    EXPECT_EQ(imp::get_password(kService, other).value(), "token");

    // A NUL would cut the secret (or the account) short on its way to the keychain: refused, and
    // what was stored stays.
    auto nul_secret = imp::set_password(kService, account, std::string("ab\0cd", 5));
    ASSERT_FALSE(nul_secret);
    EXPECT_EQ(nul_secret.error(), "keychain store failed: the password contains a NUL character");
    const std::string nul_account = account + std::string("\0x", 2);
    EXPECT_EQ(imp::set_password(kService, nul_account, "x").error(),
              "keychain store failed: the account name contains a NUL character");
    EXPECT_EQ(imp::get_password(kService, nul_account).error(),
              "keychain read failed: the account name contains a NUL character");
    EXPECT_EQ(imp::delete_password(kService, nul_account).error(),
              "keychain delete failed: the account name contains a NUL character");
    // The refused set left the earlier value as it was.
    EXPECT_EQ(imp::get_password(kService, account).value(), "p\xC3\xA4ss w\xC3\xB6rd");

    // Deleting one item leaves the other account and the other service's item readable. Both are
    // removed at the end.
    ASSERT_TRUE(imp::delete_password(kService, account));
    EXPECT_EQ(imp::get_password(kService, account).error(), missing);
    EXPECT_EQ(imp::get_password(kService, other).value(), "token");
    EXPECT_EQ(imp::get_password("another-service", account).value(), "elsewhere");
    EXPECT_TRUE(imp::delete_password(kService, other));
    EXPECT_TRUE(imp::delete_password("another-service", account));
}

}  // namespace coretest
