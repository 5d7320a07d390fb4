#pragma once
// Test doubles of our own for the sign-in: a scripted keychain, the fake identity endpoint
// (a Python HTTPS server on loopback with a throwaway CA), and a fake browser that talks raw
// HTTP to the loopback listener.
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "aad/aad.hpp"
#include "store/os_keychain.hpp"

namespace aadtest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// An in-memory keychain that counts calls and can be told to refuse stores.
class ScriptedKeychain : public os_keychain::Backend {
public:
    struct Shared {
        std::mutex mutex;
        std::map<std::string, std::string> items;  // account -> secret
        int gets = 0, sets = 0, removes = 0;
        std::vector<std::string> stored_accounts;  // every account a store was asked for
        bool fail_set = false;
    };
    explicit ScriptedKeychain(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    std::expected<std::string, std::string> get(std::string_view service, std::string_view account) override;
    std::expected<void, std::string> set(std::string_view service, std::string_view account,
                                         std::string_view secret) override;
    std::expected<void, std::string> remove(std::string_view service, std::string_view account) override;

    // Installs a fresh one as the keychain backend and hands out its state.
    static std::shared_ptr<Shared> install();

private:
    std::shared_ptr<Shared> shared_;
};

// Sends `request` to host:port and reads until the peer closes (or `timeout`).
std::string raw_exchange(const std::string& host, std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));

class FakeIdentity {
public:
    FakeIdentity();  // makes the CA and certificate with the openssl CLI and starts the server
    ~FakeIdentity();
    std::uint16_t port() const { return tls_port_; }
    std::string authority() const { return "127.0.0.1:" + std::to_string(tls_port_); }
    std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }
    // The endpoint's certificate (for 127.0.0.1 and localhost), also usable by other test servers.
    std::string cert_file() const { return (dir_.path() / "server.pem").string(); }
    std::string key_file() const { return (dir_.path() / "server.key").string(); }
    void script(const nlohmann::json& replies);
    nlohmann::json requests();
    void reset();

private:
    TempDir dir_;
    int pid_ = -1;
    std::uint16_t tls_port_ = 0, control_port_ = 0;
};

// Decodes an application/x-www-form-urlencoded or query text into ordered pairs.
std::vector<std::pair<std::string, std::string>> decode_pairs(const std::string& text);

// A scripted browser. Each step is one TCP connection to the listener: the pieces are written
// one after another with a short pause, and the whole answer is read until the listener closes.
// An idle step connects and sends nothing. Placeholders {state} and {challenge} are replaced
// with the values of the authorize URL.
struct BrowserStep {
    std::vector<std::string> pieces;
    bool idle = false;
    std::string address = "127.0.0.1";
    bool close_after = false;  // shut the sending side once the pieces are written
};

class FakeBrowser {
public:
    explicit FakeBrowser(std::vector<BrowserStep> steps) : steps_(std::move(steps)) {}
    ~FakeBrowser();
    // The opener to inject: records the URL and starts the steps on a thread of their own.
    std::expected<void, std::string> open(const std::string& url);
    // Runs the steps against a listener directly (no authorize URL).
    void start(std::uint16_t port, std::string state, std::string challenge = "");
    void join();

    int opened = 0;
    std::string url;                                         // as handed to the opener
    std::string endpoint;                                    // the URL before "?"
    std::vector<std::pair<std::string, std::string>> pairs;  // decoded query pairs
    std::vector<std::string> answers;                        // one per step, in step order

private:
    std::vector<BrowserStep> steps_;
    std::thread thread_;
};

std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& name);

// A configuration pointed at the fake endpoint and the fake browser.
aad::Config test_config(const FakeIdentity& identity, FakeBrowser* browser);

// A manual monotonic clock for the token cache.
struct ManualClock {
    std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1000);
};

models::ConnectionInfo aad_connection(std::string id);

inline constexpr const char* kScope = "https://database.windows.net//.default offline_access";

}  // namespace aadtest
