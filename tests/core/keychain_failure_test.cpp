// The Secret Service backend when there is no Secret Service: every request fails with its own
// text and the reason, none of them passes for "no saved password" or for success.
#include <gtest/gtest.h>

#include <cstdlib>

#include "store/os_keychain.hpp"

namespace {

TEST(KeychainFailures, EveryRequestSaysWhatFailedAndWhy) {
    // A session bus that is not there (before libsecret first connects in this process).
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/dunmarrow-no-bus", 1);
    unsetenv("DBUS_STARTER_ADDRESS");
    auto backend = os_keychain::make_secret_service_backend();
    const std::string missing = "no saved password for this connection \xE2\x80\x94 edit it and re-enter the password";

    auto read = backend->get(os_keychain::kService, os_keychain::password_account("gone-1"));
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("keychain read failed: ")) << read.error();
    EXPECT_GT(read.error().size(), std::string("keychain read failed: ").size()) << "the reason is given";
    EXPECT_NE(read.error(), missing);

    auto stored = backend->set(os_keychain::kService, os_keychain::password_account("gone-1"), "secret");
    ASSERT_FALSE(stored);
    EXPECT_TRUE(stored.error().starts_with("keychain store failed: ")) << stored.error();
    EXPECT_EQ(stored.error().find("secret"), std::string::npos) << "the secret is never in the text";

    auto removed = backend->remove(os_keychain::kService, os_keychain::password_account("gone-1"));
    ASSERT_FALSE(removed) << "a delete that never reached the keychain is no success";
    EXPECT_TRUE(removed.error().starts_with("keychain delete failed: ")) << removed.error();
}

}  // namespace
