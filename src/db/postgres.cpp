#include "db/postgres.hpp"

#include <libpq-fe.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/pool.hpp"
#include "db/text.hpp"

namespace db::postgres {
namespace {

// Type oids of the types the conversion table names; everything else is shown as its text.
enum Oid : unsigned {
    kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kJson = 114,
    kFloat4 = 700, kFloat8 = 701, kBpchar = 1042, kVarchar = 1043, kDate = 1082, kTime = 1083,
    kTimestamp = 1114, kTimestamptz = 1184, kTimetz = 1266, kNumeric = 1700, kUuid = 2950, kJsonb = 3802,
};

std::string first_line(std::string_view text) {
    const auto trimmed = trim_ws(text);
    return std::string(trimmed.substr(0, trimmed.find('\n')));
}

std::string trimmed(std::string_view text) { return std::string(trim_ws(text)); }

struct Conn {
    PGconn* pg = nullptr;
    explicit Conn(PGconn* c) : pg(c) {}
    ~Conn() {
        if (pg) PQfinish(pg);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
};

struct ResultDeleter {
    void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// A failure of a statement on a connection: lost when the connection itself is gone.
DriverError statement_error(PGconn* pg, const PGresult* result) {
    if (PQstatus(pg) == CONNECTION_BAD)
        return DriverError{DriverError::Kind::IoLost, first_line(PQerrorMessage(pg))};
    if (result) {
        if (const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
            return DriverError{DriverError::Kind::Server, primary};
        return DriverError{DriverError::Kind::Server, first_line(PQresultErrorMessage(result))};
    }
    return DriverError{DriverError::Kind::Other, first_line(PQerrorMessage(pg))};
}

void cancel_on_server(PGconn* pg) {
    if (PGcancel* cancel = PQgetCancel(pg)) {
        char buffer[256];
        PQcancel(cancel, buffer, sizeof buffer);
        PQfreeCancel(cancel);
    }
}

// Waits for the connection's results, handing each to `on_result`; interruptible, and on a Stop
// the statement is cancelled on the server so it does not run on unseen.
std::expected<void, DriverError> drain(Conn& conn, Deadline deadline, const Stop& stop,
                                       const std::function<void(Result)>& on_result) {
    PGconn* pg = conn.pg;
    for (;;) {
        while (PQisBusy(pg)) {
            const auto waited = wait_socket(PQsocket(pg), true, false, deadline, stop);
            if (waited == WaitResult::Stopped) {
                cancel_on_server(pg);
                return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
            }
            if (waited == WaitResult::TimedOut)
                return std::unexpected(DriverError{DriverError::Kind::IoLost, "timed out waiting for the server"});
            if (!PQconsumeInput(pg)) return std::unexpected(statement_error(pg, nullptr));
        }
        Result result(PQgetResult(pg));
        if (!result) return {};
        on_result(std::move(result));
        // Rows that keep arriving never make the loop wait: look at the token here too.
        if (stop_requested(stop)) {
            cancel_on_server(pg);
            return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
        }
    }
}

// One statement without single-row mode (small answers): its last result, or the failure.
std::expected<Result, DriverError> run_small(Conn& conn, const char* sql, int n_params, const char* const* values,
                                             Deadline deadline, const Stop& stop) {
    if (!PQsendQueryParams(conn.pg, sql, n_params, nullptr, values, nullptr, nullptr, 0))
        return std::unexpected(statement_error(conn.pg, nullptr));
    Result last;
    std::optional<DriverError> failure;
    auto drained = drain(conn, deadline, stop, [&](Result r) {
        const auto status = PQresultStatus(r.get());
        if ((status == PGRES_FATAL_ERROR || status == PGRES_BAD_RESPONSE) && !failure)
            failure = statement_error(conn.pg, r.get());
        last = std::move(r);
    });
    if (!drained) return std::unexpected(drained.error());
    if (failure) return std::unexpected(*failure);
    if (!last) return std::unexpected(statement_error(conn.pg, nullptr));
    return last;
}

bool test_connection(Conn& conn, Deadline deadline) {
    if (PQstatus(conn.pg) != CONNECTION_OK || PQtransactionStatus(conn.pg) != PQTRANS_IDLE) return false;
    if (!PQsendQuery(conn.pg, "")) return false;
    bool ok = false;
    auto drained = drain(conn, deadline, {}, [&](Result r) { ok = PQresultStatus(r.get()) == PGRES_EMPTY_QUERY; });
    return drained && ok;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// One connect attempt; refused connections and a busy or starting server may be retried.
std::expected<std::unique_ptr<Conn>, DriverError> open_one(const std::vector<std::string>& keys,
                                                           const std::vector<std::string>& values, Deadline deadline,
                                                           const Stop& stop) {
    std::vector<const char*> k, v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].c_str());
        v.push_back(values[i].c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    auto conn = std::make_unique<Conn>(PQconnectStartParams(k.data(), v.data(), 0));
    if (!conn->pg) return std::unexpected(DriverError{DriverError::Kind::Other, "out of memory"});
    auto failed = [&]() -> std::unexpected<DriverError> {
        const std::string text = trimmed(PQerrorMessage(conn->pg));
        DriverError error{DriverError::Kind::Io, text};
        if (contains(text, "Connection refused")) {
            error.retryable = true;
        } else if (contains(text, "too many clients") || contains(text, "the database system is starting up") ||
                   contains(text, "the database system is shutting down") ||
                   contains(text, "the database system is in recovery mode") ||
                   contains(text, "not yet accepting connections")) {
            error.kind = DriverError::Kind::Server;
            error.retryable = true;
        } else if (contains(text, "FATAL:") || contains(text, "ERROR:")) {
            error.kind = DriverError::Kind::Server;
        }
        return std::unexpected(error);
    };
    if (PQstatus(conn->pg) == CONNECTION_BAD) return failed();
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    for (;;) {
        if (poll == PGRES_POLLING_OK) break;
        if (poll == PGRES_POLLING_FAILED) return failed();
        const auto waited = wait_socket(PQsocket(conn->pg), poll == PGRES_POLLING_READING,
                                        poll == PGRES_POLLING_WRITING, deadline, stop);
        if (waited == WaitResult::Stopped) return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
        if (waited == WaitResult::TimedOut)
            return std::unexpected(DriverError{DriverError::Kind::PoolTimeout, kPoolTimeoutText});
        poll = PQconnectPoll(conn->pg);
    }
    return conn;
}

void append_bytea_hex(std::string& out, std::string_view text) {
    // bytea_output=hex: "\x" then two lower-case digits per byte.
    out.append("0x");
    for (std::size_t i = 2; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 32);
        out.push_back(c);
    }
}

bool is_iso_date(std::string_view text) {
    return text.size() >= 10 && text[4] == '-' && text[7] == '-' && (text.size() == 10 || text[10] == ' ');
}

void write_double(json::Writer& out, std::string_view text, bool single) {
    const std::string copy(text);
    const double value = single ? static_cast<double>(std::strtof(copy.c_str(), nullptr))
                                : std::strtod(copy.c_str(), nullptr);
    out.number(value);  // NaN and the infinities become null
}

}  // namespace

std::string numeric_to_json(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    const auto point = text.find('.');
    std::string_view int_part = text.substr(0, point);
    std::string_view frac_part = point == std::string_view::npos ? std::string_view{} : text.substr(point + 1);
    // The server's base-10000 digit groups: the integer part grouped from the right, the fraction
    // from the left; zero groups at both ends are left out, and the scale counts whole groups.
    std::vector<std::string> groups;
    const std::size_t lead = int_part.size() % 4;
    if (lead) groups.emplace_back(int_part.substr(0, lead));
    for (std::size_t i = lead; i < int_part.size(); i += 4) groups.emplace_back(int_part.substr(i, 4));
    std::int64_t int_groups = static_cast<std::int64_t>(groups.size());
    for (std::size_t i = 0; i < frac_part.size(); i += 4) {
        std::string g(frac_part.substr(i, 4));
        g.append(4 - g.size(), '0');
        groups.push_back(std::move(g));
    }
    auto is_zero = [](const std::string& g) { return g.find_first_not_of('0') == std::string::npos; };
    std::size_t first = 0;
    while (first < groups.size() && is_zero(groups[first])) ++first;
    std::size_t last = groups.size();
    while (last > first && is_zero(groups[last - 1])) --last;
    if (first == last) return "0";
    const std::int64_t weight = int_groups - 1 - static_cast<std::int64_t>(first);
    const std::int64_t ndigits = static_cast<std::int64_t>(last - first);
    std::string digits;
    for (std::size_t i = first; i < last; ++i) {
        if (i == first) {
            const auto nz = groups[i].find_first_not_of('0');
            digits.append(groups[i].substr(nz));
        } else {
            digits.append(groups[i]);
        }
    }
    return decimal_to_json(negative, digits, 4 * (ndigits - 1 - weight));
}

void cell_to_json(json::Writer& out, std::string_view text, unsigned type_oid) {
    switch (type_oid) {
        case kBool:
            out.boolean(text == "t");
            return;
        case kInt2:
        case kInt4:
        case kInt8:
            out.raw(text);  // the text form of an integer is already its JSON form
            return;
        case kFloat4:
            write_double(out, text, true);
            return;
        case kFloat8:
            write_double(out, text, false);
            return;
        case kNumeric:
            if (text == "NaN" || text == "Infinity" || text == "-Infinity") out.null();
            else out.string(numeric_to_json(text));
            return;
        case kBytea: {
            if (text.starts_with("\\x")) {
                std::string hex;
                hex.reserve(text.size());
                append_bytea_hex(hex, text);
                out.string(hex);
            } else {
                out.string(text);
            }
            return;
        }
        case kJson:
        case kJsonb: {
            // Members in ascending byte order of their keys, whatever order the server kept.
            auto parsed = nlohmann::json::parse(text, nullptr, false);
            if (parsed.is_discarded()) out.string(text);
            else out.raw(parsed.dump());
            return;
        }
        case kTime:
        case kTimetz: {
            std::string formatted;
            if (append_time(formatted, text)) out.string(formatted);
            else out.string(text);
            return;
        }
        case kTimestamp:
        case kTimestamptz: {
            if (!is_iso_date(text) || text.size() < 19) break;
            std::string formatted(text.substr(0, 10));
            formatted.push_back(type_oid == kTimestamptz ? 'T' : ' ');
            const std::size_t used = append_time(formatted, text.substr(11));
            if (!used) break;
            std::string_view rest = text.substr(11 + used);
            if (type_oid == kTimestamp) {
                if (!rest.empty()) break;
                out.string(formatted);
                return;
            }
            // The offset as ±HH:MM ("+00" from a UTC session becomes "+00:00", never "Z").
            if (rest.size() < 3 || (rest[0] != '+' && rest[0] != '-')) break;
            formatted.append(rest.substr(0, 3));
            if (rest.size() == 3) formatted.append(":00");
            else formatted.append(rest.substr(3));
            out.string(formatted);
            return;
        }
        default:
            break;
    }
    // The types without a line of their own (arrays, intervals, enums, network addresses, money,
    // extension types...) and values in an unexpected form: the server's own text.
    out.string(text);
}

struct Pool::Impl {
    Impl(std::vector<std::string> k, std::vector<std::string> v)
        : keys(std::move(k)),
          values(std::move(v)),
          pool(
              PoolSettings{POOL_MAX_CONNECTIONS, POOL_ACQUIRE_TIMEOUT},
              [this](Deadline deadline, const Stop& stop) { return open_one(keys, values, deadline, stop); },
              [](Conn& conn, Deadline deadline) { return test_connection(conn, deadline); }) {}
    std::vector<std::string> keys;
    std::vector<std::string> values;
    ConnPool<Conn> pool;
};

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;
std::size_t Pool::idle_count() const { return impl_->pool.idle_count(); }

std::expected<std::shared_ptr<Pool>, std::string> connect(const models::ConnectionInfo& connection,
                                                          std::string_view password, const Stop& stop) {
    // Keyword/value pairs, never a connection string: no user field can add options.
    std::vector<std::string> keys = {"host", "port", "user", "password", "dbname", "client_encoding", "options"};
    std::vector<std::string> values = {connection.host,
                                       std::to_string(connection.port),
                                       connection.username,
                                       std::string(password),
                                       connection.database,
                                       "UTF8",
                                       "-c DateStyle=ISO,MDY -c TimeZone=UTC -c bytea_output=hex"};
    auto pool = std::make_shared<Pool>(std::make_unique<Pool::Impl>(std::move(keys), std::move(values)));
    auto lease = pool->impl().pool.acquire(stop);
    if (!lease) return std::unexpected("PostgreSQL connect failed: " + lease.error().text);
    return pool;  // the lease goes back to the pool as its one idle connection
}

std::expected<models::ExecOutcome, DbError> execute(ConnManager& manager, std::string_view id, Pool& pool,
                                                    std::string_view sql, const Stop& stop) {
    auto lease = pool.impl().pool.acquire(stop);
    if (!lease) return std::unexpected(DbError{"query failed: " + lease.error().text, classify_driver_error(lease.error())});
    auto conn = lease->detach();
    const auto far = Clock::now() + std::chrono::hours(24 * 365);

    auto pid_result = run_small(*conn, "SELECT pg_backend_pid()", 0, nullptr, far, stop);
    if (!pid_result || PQntuples(pid_result->get()) != 1)
        return std::unexpected(DbError{"query failed: " + (pid_result ? std::string("no process id")
                                                                       : pid_result.error().text),
                                       DbErrorClass::Other});
    const std::int64_t pid = std::strtoll(PQgetvalue(pid_result->get(), 0, 0), nullptr, 10);
    manager.set_cancel_target(id, pid);

    models::QueryResult set;
    json::Writer writer(set.rows.json);
    std::optional<DriverError> failure;
    std::vector<Oid> types;
    bool have_columns = false;
    auto take_columns = [&](const PGresult* r) {
        if (have_columns) return;
        have_columns = true;
        const int n = PQnfields(r);
        for (int c = 0; c < n; ++c) {
            set.columns.emplace_back(PQfname(r, c));
            types.push_back(static_cast<Oid>(PQftype(r, c)));
        }
    };
    const std::string text(sql);
    std::expected<void, DriverError> drained;
    if (!PQsendQueryParams(conn->pg, text.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)) {
        drained = std::unexpected(statement_error(conn->pg, nullptr));
    } else {
        PQsetSingleRowMode(conn->pg);
        drained = drain(*conn, far, stop, [&](Result r) {
            const PGresult* res = r.get();
            switch (PQresultStatus(res)) {
                case PGRES_SINGLE_TUPLE: {
                    take_columns(res);
                    if (set.rows.count > 0) set.rows.json.push_back(',');
                    writer.begin_array();
                    const int n = PQnfields(res);
                    for (int c = 0; c < n; ++c) {
                        if (PQgetisnull(res, 0, c)) {
                            writer.null();
                        } else {
                            cell_to_json(writer, {PQgetvalue(res, 0, c), static_cast<std::size_t>(PQgetlength(res, 0, c))},
                                         types[static_cast<std::size_t>(c)]);
                        }
                    }
                    writer.end_array();
                    ++set.rows.count;
                    break;
                }
                case PGRES_TUPLES_OK:
                    take_columns(res);  // a query without rows still names its columns
                    break;
                case PGRES_FATAL_ERROR:
                case PGRES_BAD_RESPONSE:
                    if (!failure) failure = statement_error(conn->pg, res);
                    break;
                default:
                    break;
            }
        });
    }
    if (!drained) failure = drained.error();
    // A statement that a Stop cancelled ends on the server a moment before the Stop marks the run
    // cancelled; give the Stop that moment, so the run ends as cancelled, not as an error.
    if (manager.finish_cancel_target(id, pid) == ConnManager::TargetEnd::Stopped && stop && !stop->cancelled())
        stop->wait_until(Clock::now() + std::chrono::seconds(2));
    if (failure) {
        return std::unexpected(DbError{"query failed: " + failure->text, classify_driver_error(*failure)});
    }
    models::ExecOutcome outcome;
    outcome.results.push_back(std::move(set));
    return outcome;
}

std::expected<void, std::string> cancel_backend(Pool& pool, std::int64_t process_id) {
    auto lease = pool.impl().pool.acquire({});
    if (!lease) return std::unexpected("cancel failed: " + lease.error().text);
    const std::string pid = std::to_string(static_cast<std::int32_t>(process_id));
    const char* values[] = {pid.c_str()};
    auto result = run_small(**lease, "SELECT pg_cancel_backend($1)", 1, values, Clock::now() + POOL_ACQUIRE_TIMEOUT, {});
    if (!result) {
        if (result.error().kind == DriverError::Kind::IoLost) lease->discard();
        return std::unexpected("cancel failed: " + result.error().text);
    }
    return {};
}

}  // namespace db::postgres
