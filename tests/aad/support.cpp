/*
 * Implements the sign-in test doubles: a temporary folder that deletes itself, an in-memory
 * keychain, a fake identity endpoint run as a Python child process, and a fake browser that
 * replays scripted raw HTTP connections. The keychain keeps its counters and items in a shared
 * block that the test also holds. FakeIdentity makes a CA and a server certificate in its TempDir
 * with the openssl command line, starts the Python server, and reads the TLS and control ports
 * from a port file. Tests then drive that server with plain HTTP on the control port through
 * raw_exchange. test_config installs FakeBrowser as the opener, so open parses the authorize URL
 * and starts the scripted connections on a background thread; join must run before answers is
 * read.
 */
#include "support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#ifndef AAD_PYTHON3
// Used both as argv[0] and as the program that posix_spawnp looks up on PATH, unless the build
// defines another.
#define AAD_PYTHON3 "python3"
#endif
#ifndef AAD_TEST_DIR
#error "AAD_TEST_DIR must name the folder of the sign-in tests"
#endif

// The spawned server inherits the test's environment through this.
extern char** environ;

namespace aadtest {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "dunmarrow-aad-XXXXXX").string();
    // mkdtemp overwrites the trailing XXXXXX in place, which is why the string's own buffer is
    // passed and path_ is taken from it afterwards.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The non-throwing overload keeps a failed delete from escaping the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// The service name is ignored, so items are keyed by account alone. A missing account yields an
// error text, not an empty secret.
std::expected<std::string, std::string> ScriptedKeychain::get(std::string_view, std::string_view account) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->gets;
    const auto it = shared_->items.find(std::string(account));
    if (it == shared_->items.end())
        return std::unexpected(std::string("no saved password for this connection \xE2\x80\x94 edit it and re-enter the password"));
    return it->second;
}

std::expected<void, std::string> ScriptedKeychain::set(std::string_view, std::string_view account,
                                                       std::string_view secret) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->sets;
    // The account is recorded and counted before the fail_set check, so refused stores still show
    // up in sets and stored_accounts.
    shared_->stored_accounts.emplace_back(account);
    if (shared_->fail_set) return std::unexpected(std::string("keychain store failed: the collection is locked"));
    shared_->items[std::string(account)] = std::string(secret);
    return {};
}

std::expected<void, std::string> ScriptedKeychain::remove(std::string_view, std::string_view account) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->removes;
    // Erasing an absent account still succeeds and is still counted.
    shared_->items.erase(std::string(account));
    return {};
}

std::shared_ptr<ScriptedKeychain::Shared> ScriptedKeychain::install() {
    auto shared = std::make_shared<Shared>();
    // The backend owns one reference to the state and the caller another, so the counters stay
    // readable after the backend is replaced.
    os_keychain::set_backend_for_tests(std::make_unique<ScriptedKeychain>(shared));
    return shared;
}

namespace {

// Takes numeric addresses only and does no name lookup. A host containing a colon is treated as
// IPv6 and anything else as IPv4, so "localhost" returns -1 just like a refused connect.
int connect_to(const std::string& host, std::uint16_t port) {
    if (host.find(':') != std::string::npos) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        if (::inet_pton(AF_INET6, host.c_str(), &a.sin6_addr) != 1) return -1;
        // SOCK_CLOEXEC keeps the socket from leaking into a child started by posix_spawnp.
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
        if (fd >= 0) ::close(fd);
        return -1;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) return -1;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void send_all(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE. On an
        // error or a zero result, the rest of the bytes are dropped silently.
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return;
        sent += static_cast<std::size_t>(n);
    }
}

std::string read_until_close(int fd, std::chrono::milliseconds timeout) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // The remaining wait is recomputed each round, so the whole read is bounded by timeout,
        // not each poll. A poll timeout or error, an orderly close, or a recv error all end the
        // loop and return what arrived so far.
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text, so a replacement that contains from is not
    // replaced again. For example, replacing "{state}" with "a{state}" happens once.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

std::string body_of(const std::string& response) {
    // Everything after the first blank line is the body; a response without one yields an empty
    // string.
    const auto at = response.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : response.substr(at + 4);
}

void run_or_throw(const std::string& command) {
    // Any non-zero status from the shell, including a command that is not found, aborts the
    // fixture.
    if (std::system(command.c_str()) != 0) throw std::runtime_error("test set-up failed: " + command);
}

}  // namespace

std::string raw_exchange(const std::string& host, std::uint16_t port, const std::string& request,
                         std::chrono::milliseconds timeout) {
    const int fd = connect_to(host, port);
    // A failed connect gives an empty answer, the same as a peer that closed without replying.
    if (fd < 0) return {};
    send_all(fd, request);
    std::string answer = read_until_close(fd, timeout);
    ::close(fd);
    return answer;
}

FakeIdentity::FakeIdentity() {
    const std::string d = dir_.path().string();
    // A throwaway CA and a server certificate for 127.0.0.1 and localhost, made fresh per run.
    {
        // The extension file is written in its own scope so it is flushed and closed before
        // openssl reads it.
        std::ofstream ext(d + "/server.ext");
        ext << "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "keyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\n";
    }
    // Step one of three makes a self-signed CA with a P-256 key, valid for two days. The CA must
    // exist first because the last step signs the server CSR with it, using the extension file.
    run_or_throw("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 "
                 "-subj '/CN=Dunmarrow sign-in test CA' -keyout '" + d + "/ca.key' -out '" + d +
                 "/ca.pem' -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign "
                 ">/dev/null 2>&1");
    run_or_throw("openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' "
                 "-keyout '" + d + "/server.key' -out '" + d + "/server.csr' >/dev/null 2>&1");
    run_or_throw("openssl x509 -req -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
                 "/ca.key' -CAcreateserial -days 2 -extfile '" + d + "/server.ext' -out '" + d +
                 "/server.pem' >/dev/null 2>&1");

    const std::string script = std::string(AAD_TEST_DIR) + "/fake_identity.py";
    const std::string port_file = d + "/ports";
    std::vector<std::string> args = {AAD_PYTHON3, script, "--cert", d + "/server.pem", "--key", d + "/server.key",
                                     "--port-file", port_file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp searches PATH for the interpreter. A non-zero result means the child never
    // started.
    if (posix_spawnp(&pid, AAD_PYTHON3, nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error(std::string("could not start ") + AAD_PYTHON3 + " for the fake identity endpoint");
    pid_ = pid;
    // Polls every 20 ms for up to 20 s until the port file holds two numbers: the TLS port first,
    // then the control port.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(port_file);
        unsigned tls = 0, control = 0;
        // Both reads must succeed, so a missing file or a file with one number keeps the loop
        // waiting.
        if (in >> tls >> control) {
            tls_port_ = static_cast<std::uint16_t>(tls);
            control_port_ = static_cast<std::uint16_t>(control);
            return;
        }
        int status = 0;
        // With WNOHANG the call returns at once. A match means the server exited before writing
        // its ports, which is reported without waiting out the deadline.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            throw std::runtime_error("the fake identity endpoint exited at start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("the fake identity endpoint did not start");
}

FakeIdentity::~FakeIdentity() {
    // Sends SIGTERM, then waits and blocks until the child is reaped; dir_ and the certificate
    // files in it are removed only after this body runs.
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

void FakeIdentity::script(const nlohmann::json& replies) {
    const std::string body = replies.dump();
    // Connection: close makes the server end the exchange, so raw_exchange returns at the close
    // rather than at its 10 s default. The reply is not checked.
    raw_exchange("127.0.0.1", control_port_,
                 "POST /script HTTP/1.1\r\nHost: control\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\nConnection: close\r\n\r\n" + body);
}

nlohmann::json FakeIdentity::requests() {
    const std::string answer =
        raw_exchange("127.0.0.1", control_port_, "GET /requests HTTP/1.1\r\nHost: control\r\nConnection: close\r\n\r\n");
    // Only the body after the headers is parsed as JSON.
    return nlohmann::json::parse(body_of(answer));
}

void FakeIdentity::reset() {
    raw_exchange("127.0.0.1", control_port_,
                 "POST /reset HTTP/1.1\r\nHost: control\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

std::vector<std::pair<std::string, std::string>> decode_pairs(const std::string& text) {
    auto decode = [](const std::string& s) {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '+') {
                out += ' ';
            } else if (s[i] == '%' && i + 2 < s.size()) {
                out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += s[i];
            }
        }
        return out;
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    std::stringstream in(text);
    std::string piece;
    // The text is split on '&'. A piece without '=' becomes a name with an empty value, and order
    // and repeated names are kept.
    while (std::getline(in, piece, '&')) {
        const auto eq = piece.find('=');
        pairs.emplace_back(decode(piece.substr(0, eq)), eq == std::string::npos ? "" : decode(piece.substr(eq + 1)));
    }
    return pairs;
}

std::string value_of(const std::vector<std::pair<std::string, std::string>>& pairs, const std::string& name) {
    // The first pair with the name wins. The "<absent>" marker lets tests tell a missing name from
    // an empty value.
    for (const auto& [n, v] : pairs)
        if (n == name) return v;
    return "<absent>";
}

// Joining here keeps the worker, which uses this object, from outliving it.
FakeBrowser::~FakeBrowser() { join(); }

void FakeBrowser::join() {
    if (thread_.joinable()) thread_.join();
}

std::expected<void, std::string> FakeBrowser::open(const std::string& opened_url) {
    ++opened;
    url = opened_url;
    const auto q = url.find('?');
    endpoint = url.substr(0, q);
    pairs = decode_pairs(q == std::string::npos ? "" : url.substr(q + 1));
    const std::string redirect = value_of(pairs, "redirect_uri");
    const std::string prefix = "http://localhost:";
    const auto port = redirect.rfind(prefix, 0) == 0 ? std::stoi(redirect.substr(prefix.size())) : 0;
    // A missing state or code_challenge is passed on as the "<absent>" marker and substituted like
    // any other value.
    start(static_cast<std::uint16_t>(port), value_of(pairs, "state"), value_of(pairs, "code_challenge"));
    // The opener reports success whatever the URL held.
    return {};
}

void FakeBrowser::start(std::uint16_t port, std::string state, std::string challenge) {
    // answers is sized before the thread starts, so the worker fills fixed slots. Readers must
    // call join before looking at them.
    answers.assign(steps_.size(), std::string());
    // thread_ must not be joinable here, because assigning over a joinable std::thread terminates
    // the program.
    thread_ = std::thread([this, port, state = std::move(state), challenge = std::move(challenge)] {
        // Idle connections are opened in step order and held until every other step finishes, so
        // they occupy the listener while the active steps run. They are read last.
        std::vector<std::pair<std::size_t, int>> idle;
        for (std::size_t i = 0; i < steps_.size(); ++i) {
            const auto& step = steps_[i];
            const int fd = connect_to(step.address, port);
            if (fd < 0) {
                // The listener is gone: the browser has nobody left to talk to.
                for (std::size_t k = i; k < steps_.size(); ++k) answers[k] = "<connect failed>";
                break;
            }
            if (step.idle) {
                idle.emplace_back(i, fd);
                continue;
            }
            for (std::size_t k = 0; k < step.pieces.size(); ++k) {
                // The 30 ms pause between pieces makes each piece a separate write.
                if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
                send_all(fd, replace_all(replace_all(step.pieces[k], "{state}", state), "{challenge}", challenge));
            }
            // Closing only the sending side lets the listener see end of input while its reply can
            // still be read.
            if (step.close_after) ::shutdown(fd, SHUT_WR);
            answers[i] = read_until_close(fd, std::chrono::seconds(20));
            ::close(fd);
        }
        for (const auto& [i, fd] : idle) {
            answers[i] = read_until_close(fd, std::chrono::seconds(20));
            ::close(fd);
        }
    });
}

aad::Config test_config(const FakeIdentity& identity, FakeBrowser* browser) {
    aad::Config config = aad::default_config();
    config.authority_host = identity.authority();
    config.ca_bundle = identity.ca_file();
    if (browser) {
        // The lambda keeps the raw browser pointer, so the browser must outlive every use of the
        // config.
        config.open_browser = [browser](const std::string& url) { return browser->open(url); };
    } else {
        config.open_browser = [](const std::string&) -> std::expected<void, std::string> {
            return std::unexpected(std::string("no browser in this test"));
        };
    }
    // This matches the 20 s that the fake browser waits for each answer.
    config.sign_in_timeout = std::chrono::seconds(20);
    // Long enough that a busy two-core machine still delivers a real head in time; the idle
    // connections of the tests are dropped at it all the same.
    config.request_head_timeout = std::chrono::seconds(3);
    return config;
}

models::ConnectionInfo aad_connection(std::string id) {
    models::ConnectionInfo c;
    c.id = std::move(id);
    c.name = "azure";
    c.kind = models::DbKind::SqlServer;
    c.host = "127.0.0.1";
    c.port = 1433;
    c.database = "app";
    // The username keeps its surrounding spaces, so code using it sees the untrimmed text.
    c.username = "  ada@example.com ";
    c.encrypt = true;
    c.auth_method = models::AuthMethod::AadInteractive;
    c.tenant_id = "contoso.onmicrosoft.com";
    c.client_id = "11111111-2222-3333-4444-555555555555";
    return c;
}

}  // namespace aadtest
