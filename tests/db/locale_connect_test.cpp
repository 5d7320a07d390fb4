// PostgreSQL's connect retry under a German desktop: a refused connection and a server that is
// still starting (whose text is German too) are retried until the acquire time-out, as in any
// other language.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <cstring>
#include <future>
#include <thread>

#include "db/postgres.hpp"
#include "db_support.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A listener that answers every start-up as a starting PostgreSQL server would, in German:
// ErrorResponse FATAL 57P03.
class StartingServer {
public:
    // Binds loopback with port 0 from the zeroed address, so the system picks a free port, read
    // back by getsockname; throws if socket, bind or listen fails, then starts serving.
    StartingServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0)
            throw std::runtime_error("listen failed");
        socklen_t len = sizeof addr;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    // serve sees done_ within one 20 ms poll, so the join returns before the socket is closed.
    ~StartingServer() {
        done_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Counts accepted connections; atomic because the serving thread writes it while the test
    // reads it.
    int attempts() const { return attempts_; }

private:
    // Loops over partial reads, each waited for at most 2 s; false on a time-out, end of stream or
    // read error.
    static bool read_exact(int fd, char* data, std::size_t size) {
        while (size > 0) {
            pollfd entry{fd, POLLIN, 0};
            if (::poll(&entry, 1, 2000) <= 0) return false;
            const auto got = ::read(fd, data, size);
            if (got <= 0) return false;
            data += got;
            size -= static_cast<std::size_t>(got);
        }
        return true;
    }
    // Reads a network-order 32-bit value from bytes that may be unaligned.
    static std::uint32_t be32(const char* p) {
        std::uint32_t v = 0;
        std::memcpy(&v, p, 4);
        return ntohl(v);
    }
    // Reads packets of a 4-byte length, counting itself, then a 4-byte code; an encryption request
    // gets N and the next packet is read, anything else gets one ErrorResponse and the connection
    // ends.
    void answer(int client) {
        for (;;) {
            char head[8];
            if (!read_exact(client, head, sizeof head)) return;
            const std::uint32_t length = be32(head), code = be32(head + 4);
            // Fewer than 8 bytes cannot hold the header, and the upper bound refuses oversized
            // lengths.
            if (length < 8 || length > 10000) return;
            std::string rest(length - 8, '\0');
            if (!read_exact(client, rest.data(), rest.size())) return;
            if (code == 80877103 || code == 80877104) {  // SSL or GSS encryption request: not here
                ::write(client, "N", 1);
                continue;
            }
            std::string fields;
            // Each field is a type byte and a zero-ended text, and one more zero ends the list.
            for (const auto& [type, value] : {std::pair{'S', "FATAL"}, std::pair{'V', "FATAL"}, std::pair{'C', "57P03"},
                                              std::pair{'M', "das Datenbanksystem startet"}}) {
                fields.push_back(type);
                fields.append(value);
                fields.push_back('\0');
            }
            fields.push_back('\0');
            // The length counts its own 4 bytes and the fields but not the E type byte: these 51
            // bytes of fields give 55.
            const std::uint32_t n = htonl(static_cast<std::uint32_t>(fields.size() + 4));
            std::string message = "E";
            message.append(reinterpret_cast<const char*>(&n), 4);
            message.append(fields);
            ::write(client, message.data(), message.size());
            return;
        }
    }
    // Polls 20 ms at a time so done_ is checked often; clients are answered one at a time, each
    // closed after its answer.
    void serve() {
        while (!done_) {
            pollfd entry{fd_, POLLIN, 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int client = ::accept(fd_, nullptr, nullptr);
            if (client < 0) continue;
            ++attempts_;
            answer(client);
            ::close(client);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> done_{false};
    std::atomic<int> attempts_{0};
    std::thread thread_;
};

// Builds a de_DE.UTF-8 locale in the test's directory, points LOCPATH and LC_ALL at it and unsets
// LANGUAGE, which gettext would otherwise prefer for messages; libpq's German catalogue must exist
// so its texts really are German.
class GermanLocale : public dbtest::IsolatedTest {
protected:
    void SetUp() override {
        dbtest::IsolatedTest::SetUp();
        const auto locales = dir() / "locales";
        const std::string made = "localedef -i de_DE -f UTF-8 " + (locales / "de_DE.UTF-8").string() + " 2>&1";
        std::filesystem::create_directories(locales);
        ASSERT_EQ(std::system(made.c_str()), 0) << "localedef failed (Debian's locales package)";
        ASSERT_TRUE(std::filesystem::exists("/usr/share/locale/de/LC_MESSAGES/libpq5-15.mo"))
            << "libpq's German messages are missing";
        setenv("LOCPATH", locales.c_str(), 1);
        setenv("LC_ALL", "de_DE.UTF-8", 1);
        unsetenv("LANGUAGE");
        // An empty name applies the environment's locale to the process.
        ASSERT_NE(std::setlocale(LC_ALL, ""), nullptr);
        // The desktop's language really is German now.
        ASSERT_STRNE(std::strerror(ECONNREFUSED), "Connection refused");
    }
    // Back to the C locale so later tests see untranslated texts.
    void TearDown() override {
        std::setlocale(LC_ALL, "C");
        unsetenv("LC_ALL");
        unsetenv("LOCPATH");
        dbtest::IsolatedTest::TearDown();
    }
    static std::expected<std::shared_ptr<db::postgres::Pool>, std::string> connect_to(int port) {
        return db::postgres::connect(dbtest::info_from(dbtest::pg_request(port), "de"), "dm_pass");
    }
};

// Both connects start together: the refused port must fail within 3 s with English text, while the
// starting server is retried until the pool's time-out, so that connect takes over 9 s and at
// least three connections.
TEST_F(GermanLocale, AStartingServerIsRetriedUntilTheTimeOutARefusedPortFailsAtOnce) {
    StartingServer starting;
    const dbtest::ClosedPort closed;
    const int refused_port = closed.port();
    const auto start = Clock::now();
    // launch::async runs it on its own thread, alongside the refused connect.
    auto busy = std::async(std::launch::async, [&] { return connect_to(starting.port()); });
    auto refused = connect_to(refused_port);
    ASSERT_FALSE(refused);
    EXPECT_LT(Clock::now() - start, 3s);
    // In English, whatever the desktop's language.
    EXPECT_TRUE(refused.error().starts_with("PostgreSQL connect failed: ")) << refused.error();
    EXPECT_NE(refused.error().find("Connection refused"), std::string::npos) << refused.error();
    auto failed = busy.get();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "PostgreSQL connect failed: pool timed out while waiting for an open connection");
    EXPECT_GT(Clock::now() - start, 9s);
    EXPECT_GE(starting.attempts(), 3);
}

// A password failure is not retried: it fails within 3 s, in English, with neither the SQLSTATE
// code nor the LOCATION detail in the text.
TEST_F(GermanLocale, AWrongPasswordStillFailsAtOnce) {
    const auto start = Clock::now();
    auto failed = db::postgres::connect(dbtest::info_from(dbtest::pg_request(dbtest::servers().pg_port), "de"), "wrong");
    ASSERT_FALSE(failed);
    EXPECT_LT(Clock::now() - start, 3s);
    EXPECT_TRUE(failed.error().starts_with("PostgreSQL connect failed: ")) << failed.error();
    EXPECT_NE(failed.error().find("password authentication failed"), std::string::npos) << failed.error();
    EXPECT_EQ(failed.error().find("28P01"), std::string::npos) << failed.error();
    EXPECT_EQ(failed.error().find("LOCATION"), std::string::npos) << failed.error();
}

}  // namespace
