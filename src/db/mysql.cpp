#include "db/mysql.hpp"

#include <mysql.h>
#include <errmsg.h>
#include <poll.h>
#include <sys/socket.h>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "db/cell_checks.hpp"
#include "db/pool.hpp"
#include "db/postgres.hpp"
#include "db/reply_limit.hpp"
#include "db/text.hpp"

namespace db::mysql {

void ready_client_library() {
    // Every connection's mysql_init would do this on first use; doing it once, here, keeps two
    // threads from starting it together and lets it run while the keychain is asked.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

namespace {

// Room made before each row is written; a longer row simply grows the buffer as it goes.
constexpr std::size_t kRowHeadroom = 4096;

constexpr unsigned kBinaryCharset = 63;

constexpr const char* kSafeAuthPlugins =
    "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password,auth_gssapi_client,parsec";

struct Conn {
    MYSQL* my = nullptr;
    Conn() : my(mysql_init(nullptr)) {}
    ~Conn() {
        if (!my) return;
        if (abandoned) {
            // Mid-reply: close the socket first so closing never waits for the rest of it.
            const auto fd = mysql_get_socket(my);
            if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
        }
        mysql_close(my);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    bool abandoned = false;
};

enum class Drive { Done, Stopped, TimedOut };

// Drives one non-blocking client call to its end: `status` is what its _start returned and
// `cont(ready)` calls its _cont. Watches the deadline and the token between socket events.
template <typename Cont>
Drive drive(MYSQL* my, int status, Deadline deadline, const Stop& stop, Cont cont) {
    std::optional<Clock::time_point> client_timeout;
    while (status != 0) {
        if (stop_requested(stop)) return Drive::Stopped;
        const auto now = Clock::now();
        if (now >= deadline) return Drive::TimedOut;
        if ((status & MYSQL_WAIT_TIMEOUT) && !client_timeout)
            client_timeout = now + std::chrono::milliseconds(mysql_get_timeout_value_ms(my));
        auto until = std::min<Clock::time_point>(deadline, now + std::chrono::milliseconds(20));
        if (client_timeout) until = std::min(until, *client_timeout);
        const int wait_ms = std::max<int>(
            0, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count()));
        pollfd entry{mysql_get_socket(my), 0, 0};
        if (status & MYSQL_WAIT_READ) entry.events |= POLLIN;
        if (status & MYSQL_WAIT_WRITE) entry.events |= POLLOUT;
        if (status & MYSQL_WAIT_EXCEPT) entry.events |= POLLPRI;
        const int rc = ::poll(&entry, 1, wait_ms);
        int ready = 0;
        if (rc > 0) {
            if (entry.revents & (POLLIN | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_READ;
            if (entry.revents & (POLLOUT | POLLHUP | POLLERR)) ready |= MYSQL_WAIT_WRITE;
            if (entry.revents & POLLPRI) ready |= MYSQL_WAIT_EXCEPT;
            ready &= status | MYSQL_WAIT_READ | MYSQL_WAIT_WRITE;
        }
        if (ready == 0 && client_timeout && Clock::now() >= *client_timeout) {
            // When the client's own timer and our deadline have both passed (a late wake-up on a
            // busy machine), the deadline is what the user asked for: report it, not the client's.
            if (Clock::now() >= deadline) return Drive::TimedOut;
            ready = MYSQL_WAIT_TIMEOUT;
        }
        if (ready == 0) continue;
        client_timeout.reset();
        status = cont(ready);
    }
    return Drive::Done;
}

DriverError client_error(MYSQL* my) {
    const unsigned code = mysql_errno(my);
    std::string text = mysql_error(my);
    // The client library fails some replies it cannot read without a word.
    if (text.empty()) text = "the server broke the protocol: its reply could not be read";
    DriverError::Kind kind = DriverError::Kind::Server;
    if (code == CR_SERVER_LOST || code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST_EXTENDED)
        kind = DriverError::Kind::IoLost;
    else if (code >= 2000 && code < 3000)
        kind = DriverError::Kind::Io;
    return DriverError{kind, std::move(text)};
}

DriverError interrupted() { return DriverError{DriverError::Kind::Other, "interrupted"}; }
DriverError timed_out() { return DriverError{DriverError::Kind::IoLost, "timed out waiting for the server"}; }

struct Settings {
    std::string host, user, password, database;
    unsigned port = 0;
};

std::expected<std::unique_ptr<Conn>, DriverError> open_one(const Settings& s, Deadline deadline, const Stop& stop) {
    ready_client_library();
    auto conn = std::make_unique<Conn>();
    if (!conn->my) return std::unexpected(DriverError{DriverError::Kind::Other, "out of memory"});
    MYSQL* my = conn->my;
    mysql_options(my, MYSQL_OPT_NONBLOCK, nullptr);
    if (s.port != 0) {
        // With a port, "localhost" must still mean TCP, never a Unix socket.
        unsigned protocol = MYSQL_PROTOCOL_TCP;
        mysql_options(my, MYSQL_OPT_PROTOCOL, &protocol);
    }
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count();
    // The client's own connect timer is set past our deadline so that the deadline decides.
    unsigned timeout = static_cast<unsigned>(std::max<long long>(1, left + 2));
    mysql_options(my, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(my, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Never hand local files to the server: with this on, LOAD DATA LOCAL INFILE (or a hostile
    // server asking on its own) reads any file the user can.
    unsigned local_infile = 0;
    mysql_options(my, MYSQL_OPT_LOCAL_INFILE, &local_infile);
    // Only the logins that never put the password on the wire as it is: the cleartext plugin
    // (and the dialog of PAM logins, which sends it the same way) stays off, on the first
    // handshake and on a server's switch request alike.
    mysql_options(my, MARIADB_OPT_RESTRICTED_AUTH, kSafeAuthPlugins);
    mysql_options(my, MYSQL_INIT_COMMAND,
                  "SET sql_mode = CONCAT_WS(',', NULLIF(@@sql_mode, ''), 'PIPES_AS_CONCAT', "
                  "'NO_ENGINE_SUBSTITUTION'), time_zone = '+00:00', NAMES utf8mb4");
    MYSQL* result = nullptr;
    const int status = mysql_real_connect_start(&result, my, s.host.c_str(), s.user.c_str(), s.password.c_str(),
                                                s.database.c_str(), s.port, nullptr, 0);
    const auto driven =
        drive(my, status, deadline, stop, [&](int ready) { return mysql_real_connect_cont(&result, my, ready); });
    if (driven == Drive::Stopped) return std::unexpected(interrupted());
    if (driven == Drive::TimedOut) return std::unexpected(DriverError{DriverError::Kind::PoolTimeout, kPoolTimeoutText});
    if (!result) {
        auto error = client_error(my);
        // A host that refuses the TCP connection is told at once, in the system's words.
        const unsigned code = mysql_errno(my);
        if ((code == CR_CONN_HOST_ERROR || code == CR_CONNECTION_ERROR) && error.text.find("(111)") != std::string::npos &&
            error.text.find("Connection refused") == std::string::npos)
            error.text += ": Connection refused";
        if (mysql_errno(my) < 2000) error.kind = DriverError::Kind::Server;
        if (code == CR_PLUGIN_NOT_ALLOWED)
            error.text = "the server asked for the password in clear text (" + error.text +
                         "); it was not sent (use an account with mysql_native_password, ed25519 or "
                         "caching_sha2_password)";
        return std::unexpected(std::move(error));
    }
    return conn;
}

bool test_connection(Conn& conn, Deadline deadline) {
    int rc = 0;
    const int status = mysql_ping_start(&rc, conn.my);
    const auto driven = drive(conn.my, status, deadline, {}, [&](int ready) { return mysql_ping_cont(&rc, conn.my, ready); });
    return driven == Drive::Done && rc == 0;
}

// Sends one statement; on Stop or deadline the connection is marked abandoned.
std::expected<void, DriverError> send_query(Conn& conn, std::string_view sql, Deadline deadline, const Stop& stop) {
    int rc = 0;
    const int status = mysql_real_query_start(&rc, conn.my, sql.data(), static_cast<unsigned long>(sql.size()));
    const auto driven = drive(conn.my, status, deadline, stop,
                              [&](int ready) { return mysql_real_query_cont(&rc, conn.my, ready); });
    if (driven != Drive::Done) {
        conn.abandoned = true;
        return std::unexpected(driven == Drive::Stopped ? interrupted() : timed_out());
    }
    if (rc != 0) return std::unexpected(client_error(conn.my));
    return {};
}

// Moves to the reply's next result; fails with the error of the statement that produced it.
std::expected<void, DriverError> next_result(Conn& conn, Deadline deadline, const Stop& stop) {
    int rc = 0;
    const int status = mysql_next_result_start(&rc, conn.my);
    const auto driven =
        drive(conn.my, status, deadline, stop, [&](int ready) { return mysql_next_result_cont(&rc, conn.my, ready); });
    if (driven != Drive::Done) {
        conn.abandoned = true;
        return std::unexpected(driven == Drive::Stopped ? interrupted() : timed_out());
    }
    if (rc > 0) return std::unexpected(client_error(conn.my));
    return {};
}

struct ResultFree {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
using ResultPtr = std::unique_ptr<MYSQL_RES, ResultFree>;

// Streams the rows of the statement just sent; `on_row` gets each row and its lengths and may
// refuse the reply with a failure (a malformed cell, a reply over its limit), which ends the
// read. Rows are read with the blocking call (the non-blocking one costs a context switch per
// row); a Stop cuts the socket, which ends the read at once.
template <typename OnRow>
std::expected<void, DriverError> fetch_rows(Conn& conn, MYSQL_RES* result, const Stop& stop, OnRow on_row) {
    const auto fd = mysql_get_socket(conn.my);
    OnStop cut(stop, [fd] {
        if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    });
    for (;;) {
        MYSQL_ROW row = mysql_fetch_row(result);
        if (stop_requested(stop)) {
            conn.abandoned = true;
            return std::unexpected(interrupted());
        }
        if (!row) {
            if (mysql_errno(conn.my) != 0) return std::unexpected(client_error(conn.my));
            return {};
        }
        if (auto refused = on_row(row, mysql_fetch_lengths(result))) {
            // The rest of the reply is not read: the connection cannot be reused.
            conn.abandoned = true;
            return std::unexpected(std::move(*refused));
        }
    }
}

std::string base_type_name(const MYSQL_FIELD& f) {
    const bool is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
    const bool is_binary = f.charsetnr == kBinaryCharset;
    auto integer = [&](const char* name) { return std::string(name) + (is_unsigned ? " UNSIGNED" : ""); };
    switch (f.type) {
        case MYSQL_TYPE_TINY: return f.length == 1 ? std::string("BOOLEAN") : integer("TINYINT");
        case MYSQL_TYPE_SHORT: return integer("SMALLINT");
        case MYSQL_TYPE_INT24: return integer("MEDIUMINT");
        case MYSQL_TYPE_LONG: return integer("INT");
        case MYSQL_TYPE_LONGLONG: return integer("BIGINT");
        case MYSQL_TYPE_FLOAT: return "FLOAT";
        case MYSQL_TYPE_DOUBLE: return "DOUBLE";
        case MYSQL_TYPE_DECIMAL:
        case MYSQL_TYPE_NEWDECIMAL: return "DECIMAL";
        case MYSQL_TYPE_YEAR: return "YEAR";
        case MYSQL_TYPE_BIT: return "BIT";
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: return "DATE";
        case MYSQL_TYPE_TIME: return "TIME";
        case MYSQL_TYPE_DATETIME: return "DATETIME";
        case MYSQL_TYPE_TIMESTAMP: return "TIMESTAMP";
        case MYSQL_TYPE_JSON: return "JSON";
        case MYSQL_TYPE_NULL: return "NULL";
        case MYSQL_TYPE_ENUM: return "ENUM";
        case MYSQL_TYPE_SET: return "SET";
        case MYSQL_TYPE_GEOMETRY: return "GEOMETRY";
        case MYSQL_TYPE_STRING:
            if (f.flags & ENUM_FLAG) return "ENUM";
            if (f.flags & SET_FLAG) return "SET";
            return is_binary ? "BINARY" : "CHAR";
        case MYSQL_TYPE_VAR_STRING:
        case MYSQL_TYPE_VARCHAR: return is_binary ? "VARBINARY" : "VARCHAR";
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB: {
            // A text column's length counts bytes: its characters' widest form times their number.
            unsigned long length = f.length;
            if (!is_binary)
                if (const auto* charset = mariadb_get_charset_by_nr(f.charsetnr); charset && charset->char_maxlen > 1)
                    length /= charset->char_maxlen;
            const char* size = length <= 255 ? "TINY" : length <= 65535 ? "" : length <= 16777215 ? "MEDIUM" : "LONG";
            return std::string(size) + (is_binary ? "BLOB" : "TEXT");
        }
        default: return is_binary ? "VARBINARY" : "VARCHAR";
    }
}

ColumnKind column_kind(const MYSQL_FIELD& f) {
    ColumnKind kind{base_type_name(f), f.charsetnr == kBinaryCharset};
    // MariaDB keeps JSON as LONGTEXT but marks the column's format in its extended metadata.
    MARIADB_CONST_STRING format{nullptr, 0};
    if (mariadb_field_attr(&format, &f, MARIADB_FIELD_ATTR_FORMAT_NAME) == 0 && format.str &&
        std::string_view(format.str, format.length) == "json")
        kind.type_name = "JSON";
    return kind;
}

void write_text_or_hex(json::Writer& out, std::string_view bytes) {
    if (is_valid_utf8(bytes)) {
        out.string(bytes);
    } else {
        std::string hex;
        append_hex(hex, bytes);
        out.string(hex);
    }
}

void write_time(json::Writer& out, std::string_view text) {
    std::string formatted;
    const std::size_t used = append_time(formatted, text);
    if (used == text.size() && used > 0 && (text[0] < '2' || (text[0] == '2' && text[1] <= '3'))) {
        out.string(formatted);
    } else {
        out.string(text);  // beyond a time of day (e.g. 838:59:59, negative): the server's text
    }
}

// "HH:MM:SS" at `at`: two digits, a colon, two digits, a colon, two digits.
bool is_plain_time_at(std::string_view text, std::size_t at) {
    auto digit = [&](std::size_t i) { return text[at + i] >= '0' && text[at + i] <= '9'; };
    return digit(0) && digit(1) && text[at + 2] == ':' && digit(3) && digit(4) && text[at + 5] == ':' && digit(6) &&
           digit(7);
}

void write_datetime(json::Writer& out, std::string_view text) {
    // Without a fraction the server's text is already the shown one: no copy to build.
    if (text.size() == 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && is_plain_time_at(text, 11)) {
        out.string(text);
        return;
    }
    if (text.size() >= 19 && text[4] == '-' && text[7] == '-' && text[10] == ' ' && !text.starts_with("0000-00-00")) {
        std::string formatted(text.substr(0, 11));
        const std::size_t used = append_time(formatted, text.substr(11));
        if (used > 0 && 11 + used == text.size()) {
            out.string(formatted);
            return;
        }
    }
    out.string(text);
}

// A cell whose text is not of its column's type: the reply is refused, never shown rewritten.
DriverError malformed_cell(std::string_view type, std::string_view column) {
    return DriverError{DriverError::Kind::Other,
                       "the server sent a malformed " + std::string(type) + " value in column \"" + std::string(column) + "\""};
}

Settings settings_for(const models::ConnectionInfo& connection, std::string_view password) {
    return Settings{connection.host, connection.username, std::string(password), connection.database, connection.port};
}

}  // namespace

std::string column_type_name(const ColumnKind& column) {
    std::string name = column.type_name;
    if (name == "BOOLEAN") name = "TINYINT";  // TINYINT(1), which the server names tinyint
    if (name.ends_with(" UNSIGNED")) name.resize(name.size() - 9);
    for (auto& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return name;
}

DbError db_err(DriverError error) {
    const auto error_class = classify_driver_error(error);
    return DbError{"query failed: " + std::move(error.text), error_class};
}

namespace {

// How a column's cells are written, decided once per column rather than once per cell.
enum class Cell { Integer, Bit, Float, Double, Decimal, Date, Time, DateTime, Json, Geometry, Null, Text };

Cell cell_of(const std::string& t) {
    if (t == "TINYINT" || t == "SMALLINT" || t == "MEDIUMINT" || t == "INT" || t == "BIGINT" || t == "YEAR" ||
        t == "BOOLEAN" || t.ends_with(" UNSIGNED"))
        return Cell::Integer;
    if (t == "BIT") return Cell::Bit;
    if (t == "FLOAT") return Cell::Float;
    if (t == "DOUBLE") return Cell::Double;
    if (t == "DECIMAL") return Cell::Decimal;
    if (t == "DATE") return Cell::Date;
    if (t == "TIME") return Cell::Time;
    if (t == "DATETIME" || t == "TIMESTAMP") return Cell::DateTime;
    if (t == "JSON") return Cell::Json;
    if (t == "GEOMETRY") return Cell::Geometry;
    if (t == "NULL") return Cell::Null;
    return Cell::Text;
}

// A BIT(n) value arrives as its n bits in big-endian bytes: shown as the number they make (165
// for b'10100101'), as the client shows b+0.
void write_bits(json::Writer& out, std::string_view bytes) {
    std::uint64_t value = 0;
    for (const char b : bytes) value = (value << 8) | static_cast<unsigned char>(b);
    out.uinteger(value);
}

// False, with nothing written, when the text is not of its column's form (a DECIMAL that is not
// a decimal, a float that is not a number).
bool write_cell(json::Writer& out, std::string_view text, Cell cell) {
    switch (cell) {
        case Cell::Integer:
            // Exact integers, unsigned ones and TINYINT(1) included: the text is the JSON number.
            if (is_integer_text_64(text)) out.raw(text);
            else out.string(text);
            return true;
        case Cell::Bit:
            if (text.size() > 8) return false;  // BIT(64) is the widest
            write_bits(out, text);
            return true;
        case Cell::Float:
        case Cell::Double:
            // The server's shortest text of the value, as the client shows it ("0.1" for a FLOAT).
            if (!is_json_number(text)) return false;
            out.raw(text);
            return true;
        case Cell::Decimal:
            // The server's digits, which keep the column's scale ("0.0000000000", "1.50").
            if (!is_decimal_text(text)) return false;
            out.string(text);
            return true;
        case Cell::Date: out.string(text); return true;
        case Cell::Time: write_time(out, text); return true;
        case Cell::DateTime: write_datetime(out, text); return true;
        case Cell::Json:
            // The document's text as stored, as a JSON text: member order, spacing and every
            // digit ("123.4500") stay, and a stored JSON null stays apart from SQL NULL.
            write_text_or_hex(out, text);
            return true;
        case Cell::Geometry: {
            std::string hex;
            append_hex(hex, text);
            out.string(hex);
            return true;
        }
        case Cell::Null: out.null(); return true;
        case Cell::Text:
            // Character and binary columns, ENUM, SET: the text, or hex for bytes that are not UTF-8.
            write_text_or_hex(out, text);
            return true;
    }
    return true;
}

}  // namespace

bool cell_to_json(json::Writer& out, std::string_view text, const ColumnKind& column) {
    return write_cell(out, text, cell_of(column.type_name));
}

struct Pool::Impl {
    explicit Impl(Settings s)
        : settings(std::move(s)),
          pool(
              PoolSettings{POOL_MAX_CONNECTIONS, POOL_ACQUIRE_TIMEOUT},
              [this](Deadline deadline, const Stop& stop) { return open_one(settings, deadline, stop); },
              [](Conn& conn, Deadline deadline) { return test_connection(conn, deadline); }) {}
    Settings settings;
    ConnPool<Conn> pool;
};

Pool::Pool(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Pool::~Pool() = default;
std::size_t Pool::idle_count() const { return impl_->pool.idle_count(); }

std::expected<std::shared_ptr<Pool>, std::string> connect(const models::ConnectionInfo& connection,
                                                          std::string_view password, const Stop& stop) {
    auto pool = std::make_shared<Pool>(std::make_unique<Pool::Impl>(settings_for(connection, password)));
    auto lease = pool->impl().pool.acquire(stop);
    if (!lease) return std::unexpected("MySQL connect failed: " + lease.error().text);
    return pool;
}

std::expected<void, std::string> kill_query(Pool& pool, std::int64_t connection_id) {
    auto lease = pool.impl().pool.acquire({});
    if (!lease) return std::unexpected("cancel failed: " + lease.error().text);
    const std::string sql = "KILL QUERY " + std::to_string(static_cast<std::uint64_t>(connection_id));
    const auto deadline = Clock::now() + POOL_ACQUIRE_TIMEOUT;
    if (auto sent = send_query(**lease, sql, deadline, {}); !sent) {
        if (sent.error().kind == DriverError::Kind::IoLost || (*lease)->abandoned) lease->discard();
        return std::unexpected("cancel failed: " + sent.error().text);
    }
    return {};
}

std::expected<models::ExecOutcome, DbError> execute(ConnManager& manager, std::string_view id, Pool& pool,
                                                    std::string_view sql, const Stop& stop) {
    auto lease = pool.impl().pool.acquire(stop);
    if (!lease) return std::unexpected(db_err(std::move(lease.error())));
    auto conn = lease->detach();
    const auto far = Clock::now() + std::chrono::hours(24 * 365);

    std::int64_t pid = 0;
    {
        auto sent = send_query(*conn, "SELECT CONNECTION_ID()", far, stop);
        ResultPtr result(sent ? mysql_store_result(conn->my) : nullptr);
        if (!sent || !result) {
            return std::unexpected(DbError{"query failed: " + (sent ? client_error(conn->my).text : sent.error().text),
                                           DbErrorClass::Other});
        }
        MYSQL_ROW row = mysql_fetch_row(result.get());
        if (!row || !row[0]) return std::unexpected(DbError{"query failed: no connection id", DbErrorClass::Other});
        pid = static_cast<std::int64_t>(std::strtoull(row[0], nullptr, 10));
    }
    manager.set_cancel_target(id, pid);

    // Every result of the reply, in order: a procedure's SELECTs each give a result set, and an
    // error in any statement of it fails the run.
    models::ExecOutcome outcome;
    std::optional<DriverError> failure;
    ReplyBudget budget;
    if (auto sent = send_query(*conn, sql, far, stop); !sent) failure = sent.error();
    while (!failure) {
        if (ResultPtr result{mysql_use_result(conn->my)}) {
            // The sets before this one are final: past a few, they are kept as their JSON text,
            // which for a small set is a fraction of what its record (and its rows' room) costs.
            if (outcome.results.size() >= models::kRecordSetsBeforePacking) models::pack(outcome);
            models::QueryResult& set = outcome.results.emplace_back();
            json::Writer writer(set.rows.json);
            const unsigned n = mysql_num_fields(result.get());
            const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
            std::vector<Cell> cells;
            for (unsigned c = 0; c < n; ++c) {
                set.columns.push_back(valid_utf8({fields[c].name, fields[c].name_length}));
                const auto kind = column_kind(fields[c]);
                set.column_types.push_back(column_type_name(kind));
                cells.push_back(cell_of(kind.type_name));
            }
            auto fetched = fetch_rows(*conn, result.get(), stop, [&](MYSQL_ROW row, unsigned long* lengths) {
                // Grown ahead of the row, in big steps: see json::reserve_for_append.
                json::reserve_for_append(set.rows.json, kRowHeadroom);
                const std::size_t row_start = set.rows.json.size();
                if (set.rows.count > 0) set.rows.json.push_back(',');
                writer.begin_array();
                for (unsigned c = 0; c < n; ++c) {
                    if (!row[c]) {
                        writer.null();
                    } else if (!write_cell(writer, {row[c], lengths[c]}, cells[c])) {
                        return std::optional<DriverError>(malformed_cell(set.column_types[c], set.columns[c]));
                    }
                }
                writer.end_array();
                ++set.rows.count;
                if (!budget.take(set.rows.json.size() - row_start))
                    return std::optional<DriverError>(DriverError{DriverError::Kind::Other, budget.exceeded_text()});
                return std::optional<DriverError>();
            });
            if (!fetched) failure = fetched.error();
            // Each set also costs what it holds beside its rows.
            if (!failure && !budget.take(sizeof set + set.columns.size() * 32))
                failure = DriverError{DriverError::Kind::Other, budget.exceeded_text()};
            // Freeing reads the rest of an unfinished reply: cut the socket first so it ends at once.
            if (conn->abandoned && mysql_get_socket(conn->my) >= 0) ::shutdown(mysql_get_socket(conn->my), SHUT_RDWR);
            if (failure) break;
        } else if (mysql_field_count(conn->my) != 0) {
            failure = client_error(conn->my);
            // A result whose columns cannot be read (say, 65,535 announced, none sent): the
            // connection is out of step with the server and is dropped.
            conn->abandoned = true;
            break;
        }
        if (!mysql_more_results(conn->my)) break;
        auto next = next_result(*conn, far, stop);
        if (!next) failure = next.error();
    }
    // A reply of statements only (no result set) is one empty set, as before.
    if (!failure && outcome.results.empty()) outcome.results.emplace_back();
    if (failure && (failure->text == "interrupted" || conn->abandoned)) {
        // Stopped, closed or given up mid-reply: the statement must not run on unseen on the server.
        conn->abandoned = true;
        kill_query(pool, pid);
    }
    if (manager.finish_cancel_target(id, pid) == ConnManager::TargetEnd::Stopped && stop && !stop->cancelled())
        stop->wait_until(Clock::now() + std::chrono::seconds(2));
    if (failure) return std::unexpected(db_err(std::move(*failure)));
    return outcome;
}

}  // namespace db::mysql
