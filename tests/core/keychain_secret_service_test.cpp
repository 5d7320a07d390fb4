// The real Secret Service (run through scripts/with-keyring.sh): the keychain operations, and
// dunmarrow-invoke saving, listing and deleting a connection with its password.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <nlohmann/json.hpp>

#include "keychain_cases.hpp"
#include "store/os_keychain.hpp"
#include "store/store.hpp"
#include "support.hpp"

namespace {

// These guards check the environment the keyring script sets up: no DISPLAY, and a session bus
// address present.
TEST(KeychainSecretService, BehavesLikeTheSystemKeychain) {
    ASSERT_EQ(std::getenv("DISPLAY"), nullptr) << "run through scripts/with-keyring.sh";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run through scripts/with-keyring.sh";
    coretest::check_keychain_behaviour("secret-service-");
}

// Six threads use the backend at once, each with its own account, so the results must not mix. An
// ASSERT failing inside a thread only ends that thread's lambda.
TEST(KeychainSecretService, ParallelRequestsFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t] {
            const auto account = os_keychain::password_account("parallel-" + std::to_string(t));
            const auto secret = "secret " + std::to_string(t);
            ASSERT_TRUE(os_keychain::imp::set_password(os_keychain::kService, account, secret));
            EXPECT_EQ(os_keychain::imp::get_password(os_keychain::kService, account).value(), secret);
            EXPECT_TRUE(os_keychain::imp::delete_password(os_keychain::kService, account));
        });
    }
    for (auto& thread : threads) thread.join();
}

// Runs a shell command and collects only its stdout; stderr is not captured. If popen fails, the
// result is empty.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

TEST(KeychainSecretService, InvokeSavesListsAndDeletesAConnection) {
    coretest::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    const std::string invoke = DUNMARROW_INVOKE;
    // The script is wrapped in single quotes for the shell, so it must contain none. printf '%s'
    // passes its real newlines through unchanged.
    const std::string script =
        R"({"cmd":"save_connection","args":{"req":{"name":"Prod","kind":"sqlserver","host":"sql.example",)"
        R"("database":"app","username":"sa","password":"s3cret pw"}}})" "\n"
        R"({"cmd":"list_connections","args":{}})" "\n";
    const std::string out = run("printf '%s' '" + script + "' | " + invoke + " --batch");
    const auto newline = out.find('\n');
    ASSERT_NE(newline, std::string::npos) << out;
    const auto saved = nlohmann::json::parse(out.substr(0, newline));
    ASSERT_TRUE(saved.contains("ok")) << out;
    const std::string id = saved["ok"]["id"];
    // The request gave no port; 1433 is the port the tool fills in for this sqlserver connection.
    EXPECT_EQ(saved["ok"]["port"], 1433);
    const auto listed = nlohmann::json::parse(out.substr(newline + 1));
    ASSERT_EQ(listed["ok"].size(), 1u);
    // The password text must not appear anywhere in the document.
    EXPECT_EQ(coretest::read_file(config.path() / "dunmarrow" / "connections.json").find("s3cret"), std::string::npos)
        << "the password never goes into the file";

    // The test process reads what the child stored, using the literal service and account form the
    // item must have.
    os_keychain::set_backend_for_tests(os_keychain::make_secret_service_backend());
    EXPECT_EQ(os_keychain::imp::get_password("dunmarrow", "conn:" + id).value(), "s3cret pw");

    // The delete answers null and also removes the keychain item.
    EXPECT_EQ(run(invoke + " delete_connection '{\"id\":\"" + id + "\"}'"), "null\n");
    EXPECT_FALSE(os_keychain::imp::get_password("dunmarrow", "conn:" + id));
    EXPECT_EQ(run(invoke + " list_connections"), "[]\n");
}

// An edit that cannot write the document must leave the old password in the keychain. A new
// connection that fails the same way must leave no item behind.
TEST(KeychainSecretService, AnEditThatCannotBeWrittenPutsTheOldPasswordBack) {
    coretest::TempDir config;
    ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);
    os_keychain::set_backend_for_tests(os_keychain::make_secret_service_backend());
    models::SaveConnectionRequest request;
    request.name = "Edited";
    request.kind = models::DbKind::Postgres;
    request.host = "db.example";
    request.password = "old secret";
    auto saved = store::upsert(request);
    ASSERT_TRUE(saved) << saved.error();

    request.id = saved->id;
    request.password = "new secret";
    auto fresh = request;
    fresh.id = "secret-service-never-written";
    {
        // Every file write beyond a few bytes fails (EFBIG) while reads still work.
        rlimit saved_limit{};
        ::getrlimit(RLIMIT_FSIZE, &saved_limit);
        // SIGXFSZ would end the process by default; with it ignored, the oversized write fails
        // with EFBIG instead.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = saved_limit;
        // A 16-byte limit lets reads work but stops any write past 16 bytes.
        small.rlim_cur = 16;
        ::setrlimit(RLIMIT_FSIZE, &small);
        auto failed = store::upsert(request);
        auto failed_new = store::upsert(fresh);
        ::setrlimit(RLIMIT_FSIZE, &saved_limit);
        std::signal(SIGXFSZ, old_handler);
        ASSERT_FALSE(failed);
        // On Linux, 27 is EFBIG.
        EXPECT_EQ(failed.error(), "write connections: File too large (os error 27)");
        ASSERT_FALSE(failed_new);
    }
    const auto account = os_keychain::password_account(saved->id);
    EXPECT_EQ(os_keychain::imp::get_password(os_keychain::kService, account).value_or("<none>"), "old secret");
    EXPECT_FALSE(os_keychain::imp::get_password(os_keychain::kService, os_keychain::password_account(fresh.id->c_str())));
    // Cleanup: removing the connection also removes its password item.
    ASSERT_TRUE(store::remove(saved->id));
    EXPECT_FALSE(os_keychain::imp::get_password(os_keychain::kService, account));
}

}  // namespace
