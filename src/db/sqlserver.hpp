#pragma once
// The SQL Server side of the database layer. A SQL Server connection is one logged-in session
// (`Client`) behind a mutex that a run holds for its whole text; the wire client fills the
// session in, and the run path (GO batches, repetitions, the raw path, the idle probe) is the
// same for any session.
#include <chrono>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/conn_manager.hpp"
#include "db/errors.hpp"
#include "db/stop.hpp"
#include "store/models.hpp"

namespace db::sqlserver {

struct SqlLogin {
    std::string user;
    std::string password;
};
struct AccessToken {
    std::string token;
};
using SqlServerCredential = std::variant<SqlLogin, AccessToken>;

inline constexpr auto PROBE_IDLE_TIME = std::chrono::seconds(30);
inline constexpr auto PROBE_TIMEOUT = std::chrono::seconds(5);
inline constexpr auto KEEPALIVE_IDLE = std::chrono::seconds(60);
inline constexpr auto KEEPALIVE_INTERVAL = std::chrono::seconds(15);
// The bound on the whole login (PRELOGIN, TLS, LOGIN7 and its reply) from its first byte, as
// common SQL Server clients use; the TCP connect before it has its own 30 s.
inline constexpr auto LOGIN_TIMEOUT = std::chrono::seconds(15);

// One logged-in SQL Server session. Requests are made only while `lock` is held, one at a
// time; dropping the last owner closes the TCP connection at once.
class Client {
public:
    virtual ~Client() = default;

    // One request through sp_executesql, its whole reply collected into result sets (no error).
    virtual std::expected<models::ExecOutcome, DbError> query(std::string_view sql, const Stop& stop) = 0;
    // The text unchanged as one SQL batch, its whole reply collected into result sets (no error).
    virtual std::expected<models::ExecOutcome, DbError> simple_query(std::string_view sql, const Stop& stop) = 0;
    // "SELECT 1" as one SQL batch, the reply read to its end and discarded, within the deadline.
    virtual std::expected<void, DbError> probe(Deadline deadline, const Stop& stop) = 0;

    std::timed_mutex lock;
};

// Logs in; the database override (the current database of the connection), when given and not
// empty, wins over the saved database. The login ends after `login_timeout` (a shorter one only
// in tests) or at once on a Stop.
std::expected<std::unique_ptr<Client>, std::string> connect_with(
    const models::ConnectionInfo& connection, const SqlServerCredential& credential,
    const std::optional<std::string>& database, const Stop& stop,
    std::chrono::milliseconds login_timeout = LOGIN_TIMEOUT);
std::expected<std::unique_ptr<Client>, std::string> connect(const models::ConnectionInfo& connection,
                                                            std::string_view password,
                                                            const std::optional<std::string>& database,
                                                            const Stop& stop);
std::expected<std::unique_ptr<Client>, std::string> connect_aad(const models::ConnectionInfo& connection,
                                                                std::string_view token,
                                                                const std::optional<std::string>& database,
                                                                const Stop& stop);

// The GO-batch run of one text on a locked client.
std::expected<models::ExecOutcome, DbError> execute(Client& client, std::string_view sql, const Stop& stop);
// The whole text as one batch on a locked client.
std::expected<models::ExecOutcome, DbError> execute_raw(Client& client, std::string_view sql, const Stop& stop);

}  // namespace db::sqlserver

namespace db {

// The SQL Server run path of one run: the idle probe, the client's lock for the whole text, then
// the batch or raw run.
std::expected<models::ExecOutcome, DbError> run_sqlserver(const std::shared_ptr<ConnManager>& manager,
                                                          const models::ConnectionInfo& connection,
                                                          std::shared_ptr<sqlserver::Client> client,
                                                          std::string_view sql, bool raw, const Stop& stop);

// The client to run on: the same one, or after a failed probe of an idle one a new one.
std::expected<std::shared_ptr<sqlserver::Client>, DbError> live_sqlserver_client(
    const std::shared_ptr<ConnManager>& manager, const models::ConnectionInfo& connection,
    std::shared_ptr<sqlserver::Client> client, const Stop& stop);

}  // namespace db
