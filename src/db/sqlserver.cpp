// Connecting to SQL Server. This build has no wire client linked in yet, so every connect fails
// with one clear text; the run path in sqlserver_run.cpp is complete and waits for a Client.
#include "db/sqlserver.hpp"

namespace db::sqlserver {

namespace {
constexpr const char* kUnavailable = "SQL Server support is not available in this build";
}

std::expected<std::unique_ptr<Client>, std::string> connect_with(const models::ConnectionInfo&,
                                                                 const SqlServerCredential&,
                                                                 const std::optional<std::string>&, const Stop&) {
    return std::unexpected(std::string(kUnavailable));
}

std::expected<std::unique_ptr<Client>, std::string> connect(const models::ConnectionInfo& connection,
                                                            std::string_view password,
                                                            const std::optional<std::string>& database,
                                                            const Stop& stop) {
    return connect_with(connection, SqlLogin{connection.username, std::string(password)}, database, stop);
}

std::expected<std::unique_ptr<Client>, std::string> connect_aad(const models::ConnectionInfo& connection,
                                                                std::string_view token,
                                                                const std::optional<std::string>& database,
                                                                const Stop& stop) {
    return connect_with(connection, AccessToken{std::string(token)}, database, stop);
}

}  // namespace db::sqlserver
