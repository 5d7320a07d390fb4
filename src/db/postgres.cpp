#include "db/postgres.hpp"

#include <libpq-fe.h>

#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

#include "db/cell_checks.hpp"
#include "db/libpq_library.hpp"
#include "db/pool.hpp"
#include "db/postgres_auth.hpp"
#include "db/postgres_input.h"
#include "db/reply_limit.hpp"
#include "db/text.hpp"

namespace db::postgres {
namespace {

// Room made before each row is written; a longer row simply grows the buffer as it goes.
constexpr std::size_t kRowHeadroom = 4096;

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
    // Left in a state that cannot be trusted (a copy that did not end): never reused.
    bool broken = false;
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

// A failure that libpq itself made from what the server sent (an unknown message, a message
// shorter than it says, a copy it cannot start) on a connection that is still up: every error
// of the server carries a SQLSTATE, these do not.
std::optional<DriverError> protocol_fault(PGconn* pg, const PGresult* result) {
    const auto status = PQresultStatus(result);
    if (status != PGRES_FATAL_ERROR && status != PGRES_BAD_RESPONSE) return std::nullopt;
    if (PQstatus(pg) == CONNECTION_BAD || PQresultErrorField(result, PG_DIAG_SQLSTATE)) return std::nullopt;
    return DriverError{DriverError::Kind::Other,
                       "the server broke the protocol: " + valid_utf8(first_line(PQresultErrorMessage(result)))};
}

void cancel_on_server(PGconn* pg) {
    if (PGcancel* cancel = PQgetCancel(pg)) {
        char buffer[256];
        PQcancel(cancel, buffer, sizeof buffer);
        PQfreeCancel(cancel);
    }
}

// How long the end of a reply may lag behind an error in it.
constexpr auto kReplyEndGrace = std::chrono::seconds(2);

constexpr const char* kCopyRefused = "COPY to or from the client is not supported";

// A COPY that wants the client's side: the server is told the copy ends here (COPY FROM STDIN
// fails with our text; COPY TO STDOUT is cancelled and what it already sent is read away), so the
// connection comes back to its ordinary state. False when that did not happen in time or the
// run was stopped: the connection is then dropped.
bool end_copy(Conn& conn, ExecStatusType status, const Stop& stop) {
    PGconn* pg = conn.pg;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
        for (;;) {
            const int sent = PQputCopyEnd(pg, kCopyRefused);
            if (sent == 1) break;
            if (sent < 0) return false;
            if (wait_socket(PQsocket(pg), false, true, deadline, stop) != WaitResult::Ready) return false;
        }
        while (PQflush(pg) == 1)
            if (wait_socket(PQsocket(pg), true, true, deadline, stop) != WaitResult::Ready) return false;
        if (status == PGRES_COPY_IN) return true;
    }
    cancel_on_server(pg);
    for (;;) {
        char* data = nullptr;
        const int got = PQgetCopyData(pg, &data, 1);
        if (data) PQfreemem(data);
        if (got == -1) return true;  // the copy is over; its result follows
        if (got == -2) return false;
        if (got > 0) continue;
        if (wait_socket(PQsocket(pg), true, false, deadline, stop) != WaitResult::Ready) return false;
        if (!PQconsumeInput(pg)) return false;
    }
}

// Waits for the connection's results, handing each to `on_result`; interruptible, and on a Stop
// the statement is cancelled on the server so it does not run on unseen. `on_result` answers
// false to give up on the rest (what the server sent cannot be used): the connection, left
// mid-reply, is never reused.
std::expected<void, DriverError> drain(Conn& conn, Deadline deadline, const Stop& stop,
                                       const std::function<bool(Result)>& on_result) {
    PGconn* pg = conn.pg;
    std::optional<DriverError> copy_refused;
    // Once libpq has an error for the statement, the server's end of the reply follows at once; a
    // message libpq could not read leaves it waiting for an end that may never come.
    std::optional<Clock::time_point> end_due;
    for (;;) {
        while (PQisBusy(pg)) {
            // PQisBusy is where libpq reads the messages that arrived. One it left whole in its
            // buffer is one it could not read: no byte the server sends later completes it.
            if (pq_unreadable_message_buffered(pg) == 1) {
                conn.broken = true;
                return std::unexpected(DriverError{DriverError::Kind::Other,
                                                   "the server broke the protocol: a message could not be read"});
            }
            if (!end_due && *PQerrorMessage(pg)) end_due = Clock::now() + kReplyEndGrace;
            const auto waited =
                wait_socket(PQsocket(pg), true, false, end_due ? std::min(deadline, *end_due) : deadline, stop);
            if (waited == WaitResult::Stopped) {
                cancel_on_server(pg);
                return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
            }
            if (end_due && Clock::now() >= *end_due) {
                conn.broken = true;
                const std::string seen = valid_utf8(first_line(PQerrorMessage(pg)));
                return std::unexpected(DriverError{
                    DriverError::Kind::Other,
                    "the server broke the protocol: " + (seen.empty() ? std::string("it did not end its reply") : seen)});
            }
            if (waited == WaitResult::TimedOut)
                return std::unexpected(DriverError{DriverError::Kind::IoLost, "timed out waiting for the server"});
            if (!PQconsumeInput(pg)) return std::unexpected(statement_error(pg, nullptr));
        }
        Result result(PQgetResult(pg));
        if (!result) {
            if (copy_refused) return std::unexpected(*copy_refused);
            return {};
        }
        const auto status = PQresultStatus(result.get());
        if (status == PGRES_COPY_IN || status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            // libpq answers a COPY result again and again without waiting until the copy ends:
            // end it, or the loop would spin for ever.
            copy_refused = DriverError{DriverError::Kind::Other, kCopyRefused};
            if (!end_copy(conn, status, stop)) {
                conn.broken = true;
                return std::unexpected(*copy_refused);
            }
            // The server answers the ended copy at once.
            if (!end_due) end_due = Clock::now() + kReplyEndGrace;
            continue;
        }
        if (copy_refused) continue;  // what the ended copy answered is not the run's result
        if (auto fault = protocol_fault(pg, result.get())) {
            // libpq reports a message it could not read and then waits for the end of the reply,
            // which such a server may never send: the connection is given up at once instead.
            conn.broken = true;
            return std::unexpected(std::move(*fault));
        }
        if (!on_result(std::move(result))) {
            // Closing the connection ends the statement on the server as well (its next write
            // fails); a cancel request would wait on a server that may not answer it.
            conn.broken = true;
            return std::unexpected(DriverError{DriverError::Kind::Other, "the reply was abandoned"});
        }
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
        return true;
    });
    if (!drained) return std::unexpected(drained.error());
    if (failure) return std::unexpected(*failure);
    if (!last) return std::unexpected(statement_error(conn.pg, nullptr));
    return last;
}

bool test_connection(Conn& conn, Deadline deadline) {
    if (conn.broken || PQstatus(conn.pg) != CONNECTION_OK || PQtransactionStatus(conn.pg) != PQTRANS_IDLE)
        return false;
    if (!PQsendQuery(conn.pg, "")) return false;
    bool ok = false;
    auto drained = drain(conn, deadline, {}, [&](Result r) {
        ok = PQresultStatus(r.get()) == PGRES_EMPTY_QUERY;
        return true;
    });
    return drained && ok;
}

// libpq writes its own texts (and the system's, such as "Connection refused") in the message
// language of the thread's locale. While connecting, the thread uses the C locale so that the
// texts a user sees and the decisions taken on them never depend on the desktop's language.
class CMessages {
public:
    CMessages() {
        static const locale_t c_messages = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
        if (c_messages) previous_ = uselocale(c_messages);
    }
    ~CMessages() {
        if (previous_) uselocale(previous_);
    }
    CMessages(const CMessages&) = delete;
    CMessages& operator=(const CMessages&) = delete;

private:
    locale_t previous_ = nullptr;
};

bool is_sqlstate_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z'); }

// A connect failure in libpq's verbose form: the server's SQLSTATE, when the server answered,
// and the text in the ordinary form (the code and the source location taken out).
struct ConnectFailure {
    std::string sqlstate;
    std::string text;
};

ConnectFailure split_verbose(std::string_view message) {
    ConnectFailure failure;
    std::string text;
    std::vector<std::string> said;
    // One line per attempt (libpq may try with TLS, then without) and the lines that follow a
    // server's message. In a server's message the severity is followed by two blanks, then
    // "CODE: " and the primary text; the verbose-only lines (the source location and the names
    // of objects) are left out.
    for (std::string_view rest = message; !rest.empty();) {
        const auto end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.starts_with("LOCATION:  ") || line.starts_with("SCHEMA NAME:  ") || line.starts_with("TABLE NAME:  ") ||
            line.starts_with("COLUMN NAME:  ") || line.starts_with("DATATYPE NAME:  ") ||
            line.starts_with("CONSTRAINT NAME:  "))
            continue;
        std::string piece;
        for (std::size_t at = line.find(":  "); at != std::string_view::npos; at = line.find(":  ", at + 1)) {
            const std::size_t code = at + 3;
            if (code + 7 > line.size() || line[code + 5] != ':' || line[code + 6] != ' ') continue;
            bool ok = true;
            for (std::size_t k = 0; k < 5; ++k) ok = ok && is_sqlstate_char(line[code + k]);
            if (!ok) continue;
            failure.sqlstate = std::string(line.substr(code, 5));
            piece = line.substr(0, code);
            line.remove_prefix(code + 7);
            break;
        }
        piece.append(line);
        // An attempt with TLS and one without often fail alike: each reason is said once.
        if (std::find(said.begin(), said.end(), piece) != said.end()) continue;
        text.append(piece);
        text.push_back('\n');
        said.push_back(std::move(piece));
    }
    failure.text = trimmed(text);
    return failure;
}

// One connect attempt; refused connections and a busy or starting server may be retried.
std::expected<std::unique_ptr<Conn>, DriverError> open_one(const std::vector<std::string>& keys,
                                                           const std::vector<std::string>& values, Deadline deadline,
                                                           const Stop& stop) {
    CMessages c_messages;
    std::vector<const char*> k, v;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        k.push_back(keys[i].c_str());
        v.push_back(values[i].c_str());
    }
    k.push_back(nullptr);
    v.push_back(nullptr);
    if (auto loaded = libpq::load(); !loaded) return std::unexpected(DriverError{DriverError::Kind::Other, loaded.error()});
    auto conn = std::make_unique<Conn>(PQconnectStartParams(k.data(), v.data(), 0));
    if (!conn->pg) return std::unexpected(DriverError{DriverError::Kind::Other, "out of memory"});
    // The server's SQLSTATE of a refused start-up is only in the verbose text; it decides below.
    PQsetErrorVerbosity(conn->pg, PQERRORS_VERBOSE);
    // Notices (RAISE NOTICE and the like) have no place in a run's reply; libpq would print them
    // on the process's standard error.
    PQsetNoticeProcessor(conn->pg, [](void*, const char*) {}, nullptr);
    auto failed = [&]() -> std::unexpected<DriverError> {
        auto failure = split_verbose(PQerrorMessage(conn->pg));
        DriverError error{DriverError::Kind::Io, std::move(failure.text)};
        if (!failure.sqlstate.empty()) {
            error.kind = DriverError::Kind::Server;
            // too_many_connections, cannot_connect_now (starting, shutting down, in recovery)
            error.retryable = failure.sqlstate == "53300" || failure.sqlstate == "57P03";
        }
        // A refused TCP connection is told at once (nothing listens there), not retried.
        return std::unexpected(error);
    };
    if (PQstatus(conn->pg) == CONNECTION_BAD) return failed();
    PostgresPollingStatusType poll = PGRES_POLLING_WRITING;
    const bool has_password = std::find(keys.begin(), keys.end(), "password") != keys.end() &&
                              !values[static_cast<std::size_t>(std::find(keys.begin(), keys.end(), "password") - keys.begin())].empty();
    AuthWatch auth_watch;
    for (;;) {
        if (poll == PGRES_POLLING_OK) break;
        if (poll == PGRES_POLLING_FAILED) return failed();
        const auto waited = wait_socket(PQsocket(conn->pg), poll == PGRES_POLLING_READING,
                                        poll == PGRES_POLLING_WRITING, deadline, stop);
        if (waited == WaitResult::Stopped) return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
        if (waited == WaitResult::TimedOut)
            return std::unexpected(DriverError{DriverError::Kind::PoolTimeout, kPoolTimeoutText});
        // Never a password in clear (or as a replayable hash) over a link without encryption.
        if (has_password && PQstatus(conn->pg) == CONNECTION_AWAITING_RESPONSE && !PQsslInUse(conn->pg) &&
            !PQgssEncInUse(conn->pg)) {
            if (const auto request = auth_watch.peek(PQsocket(conn->pg)); request != AuthWatch::Request::None)
                return std::unexpected(DriverError{DriverError::Kind::Other, refused_password_text(request)});
        }
        poll = PQconnectPoll(conn->pg);
    }
    // Statements report their errors in the ordinary form.
    PQsetErrorVerbosity(conn->pg, PQERRORS_DEFAULT);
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

bool read_digits(std::string_view text, std::size_t& i, std::size_t count, std::int64_t& value) {
    if (i + count > text.size()) return false;
    value = 0;
    for (std::size_t end = i + count; i < end; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (astronomical year numbers), and back.
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, std::int64_t& m, std::int64_t& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp + (mp < 10 ? 3 : -9);
    y = yoe + era * 400 + (m <= 2);
}

}  // namespace

namespace {

char* put_two(char* p, std::int64_t value) {
    p[0] = static_cast<char>('0' + value / 10);
    p[1] = static_cast<char>('0' + value % 10);
    return p + 2;
}

// The longest instant written below: a nine-digit year, nine fraction digits, offset and era.
constexpr std::size_t kInstantMax = 64;

// The fraction of a second, "." and 3, 6 or 9 digits (the fewest that show it exactly), or
// nothing for none; digits past the ninth count for nothing.
char* put_fraction(char* p, std::string_view digits) {
    std::uint32_t nanos = 0;
    std::uint32_t scale = 100000000;
    for (const char c : digits) {
        nanos += static_cast<std::uint32_t>(c - '0') * scale;
        scale /= 10;
    }
    return db::put_fraction(p, nanos);
}

bool is_leap_year(std::int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// The common case, an instant the server already wrote in UTC ("2024-05-01 15:30:00.5+00", as
// the session's TimeZone is UTC unless the user changed it): only the layout changes. Anything
// else, or a date the calendar arithmetic would move (30 February, a leap second), returns 0
// and takes the full path.
std::size_t write_utc_instant_as_is(std::string_view text, char* out) {
    const std::size_t n = text.size();
    if (n < 22 || n > 32 || !text.ends_with("+00")) return 0;
    auto digit = [&](std::size_t i) { return text[i] >= '0' && text[i] <= '9'; };
    auto two = [&](std::size_t i) { return (text[i] - '0') * 10 + (text[i + 1] - '0'); };
    for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9, 11, 12, 14, 15, 17, 18})
        if (!digit(i)) return 0;
    if (text[4] != '-' || text[7] != '-' || text[10] != ' ' || text[13] != ':' || text[16] != ':') return 0;
    std::string_view fraction;
    if (n > 22) {
        if (text[19] != '.') return 0;
        fraction = text.substr(20, n - 23);
        for (const char c : fraction)
            if (c < '0' || c > '9') return 0;
    }
    const std::int64_t year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + two(2);
    const int month = two(5), day = two(8), hour = two(11), minute = two(14), second = two(17);
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1 || month < 1 || month > 12 || day < 1 || hour > 23 || minute > 59 || second > 59) return 0;
    if (day > kDays[month - 1] + (month == 2 && is_leap_year(year) ? 1 : 0)) return 0;
    std::memcpy(out, text.data(), 19);
    out[10] = 'T';
    char* p = put_fraction(out + 19, fraction);
    std::memcpy(p, "+00:00", 6);
    return static_cast<std::size_t>(p + 6 - out);
}

// Writes the UTC instant of a timestamptz text into `out` (kInstantMax bytes) and returns its
// length, or 0 for any form that is not the server's ISO text. No allocation: every timestamptz
// cell of a result passes here.
std::size_t write_utc_instant(std::string_view text, char* out) {
    if (const std::size_t length = write_utc_instant_as_is(text, out)) return length;
    std::size_t i = 0;
    std::int64_t year = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') year = year * 10 + (text[i++] - '0');
    if (i < 4 || i > 9) return 0;
    std::int64_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (i >= text.size() || text[i++] != '-' || !read_digits(text, i, 2, month)) return 0;
    if (i >= text.size() || text[i++] != '-' || !read_digits(text, i, 2, day)) return 0;
    if (i >= text.size() || text[i++] != ' ' || !read_digits(text, i, 2, hour)) return 0;
    if (i >= text.size() || text[i++] != ':' || !read_digits(text, i, 2, minute)) return 0;
    if (i >= text.size() || text[i++] != ':' || !read_digits(text, i, 2, second)) return 0;
    // The fraction as nanoseconds; digits past the ninth count for nothing.
    std::uint32_t nanos = 0;
    if (i < text.size() && text[i] == '.') {
        ++i;
        std::uint32_t scale = 100000000;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            nanos += static_cast<std::uint32_t>(text[i] - '0') * scale;
            scale /= 10;
            ++i;
        }
    }
    // The offset: +HH, +HH:MM or +HH:MM:SS (historic local mean times have seconds).
    if (i >= text.size() || (text[i] != '+' && text[i] != '-')) return 0;
    const bool west = text[i++] == '-';
    std::int64_t off_h = 0, off_m = 0, off_s = 0;
    if (!read_digits(text, i, 2, off_h)) return 0;
    if (i < text.size() && text[i] == ':') {
        ++i;
        if (!read_digits(text, i, 2, off_m)) return 0;
        if (i < text.size() && text[i] == ':') {
            ++i;
            if (!read_digits(text, i, 2, off_s)) return 0;
        }
    }
    bool bc = false;
    if (text.substr(i) == " BC") {
        bc = true;
        i = text.size();
    }
    if (i != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 ||
        second > 60)
        return 0;
    const std::int64_t astronomical_year = bc ? 1 - year : year;
    const std::int64_t offset = (off_h * 3600 + off_m * 60 + off_s) * (west ? -1 : 1);
    const std::int64_t local = days_from_civil(astronomical_year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
    const std::int64_t utc = local - offset;
    std::int64_t days = utc / 86400, secs = utc % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    std::int64_t y = 0, m = 0, d = 0;
    civil_from_days(days, y, m, d);
    char* p = out;
    char year_digits[24];
    const auto year_end = std::to_chars(year_digits, year_digits + sizeof year_digits, y <= 0 ? 1 - y : y).ptr;
    const auto year_length = static_cast<std::size_t>(year_end - year_digits);
    for (std::size_t k = year_length; k < 4; ++k) *p++ = '0';
    std::memcpy(p, year_digits, year_length);
    p += year_length;
    *p++ = '-';
    p = put_two(p, m);
    *p++ = '-';
    p = put_two(p, d);
    *p++ = 'T';
    p = put_two(p, secs / 3600);
    *p++ = ':';
    p = put_two(p, secs / 60 % 60);
    *p++ = ':';
    p = put_two(p, secs % 60);
    if (nanos != 0) {
        // The fewest of 3, 6 or 9 digits that show the fraction exactly.
        std::uint32_t value = nanos;
        int digits = 9;
        if (nanos % 1000000 == 0) {
            value = nanos / 1000000;
            digits = 3;
        } else if (nanos % 1000 == 0) {
            value = nanos / 1000;
            digits = 6;
        }
        *p = '.';
        for (int k = digits; k >= 1; --k) {
            p[k] = static_cast<char>('0' + value % 10);
            value /= 10;
        }
        p += digits + 1;
    }
    std::memcpy(p, "+00:00", 6);
    p += 6;
    if (y <= 0) {
        std::memcpy(p, " BC", 3);
        p += 3;
    }
    return static_cast<std::size_t>(p - out);
}

}  // namespace

// A timestamptz in the server's ISO text ("2024-05-01 15:30:00.5+05:30", "... BC" before year 1)
// as RFC 3339 in UTC; none for any other form (infinity, another DateStyle).
std::optional<std::string> timestamptz_in_utc(std::string_view text) {
    char buffer[kInstantMax];
    const std::size_t length = write_utc_instant(text, buffer);
    if (length == 0) return std::nullopt;
    return std::string(buffer, length);
}

namespace {

// A float's text as the server wrote it (psql shows the same): a JSON number as it is, and NaN,
// Infinity and -Infinity, which JSON has no number for, as their text rather than null.
bool write_float(json::Writer& out, std::string_view text) {
    if (is_json_number(text)) out.raw(text);
    else if (text == "NaN" || text == "Infinity" || text == "-Infinity") out.string(text);
    else return false;
    return true;
}

// A zone offset as the server writes one: +HH, +HH:MM or +HH:MM:SS (or with "-").
bool is_zone_offset(std::string_view text) {
    if (text.size() != 3 && text.size() != 6 && text.size() != 9) return false;
    if (text[0] != '+' && text[0] != '-') return false;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const bool colon = i % 3 == 0;
        if (colon ? text[i] != ':' : (text[i] < '0' || text[i] > '9')) return false;
    }
    return true;
}

}  // namespace

std::string_view builtin_type_name(unsigned oid) {
    switch (oid) {
        case 16: return "bool";
        case 17: return "bytea";
        case 18: return "char";
        case 19: return "name";
        case 20: return "int8";
        case 21: return "int2";
        case 22: return "int2vector";
        case 23: return "int4";
        case 24: return "regproc";
        case 25: return "text";
        case 26: return "oid";
        case 27: return "tid";
        case 28: return "xid";
        case 29: return "cid";
        case 30: return "oidvector";
        case 114: return "json";
        case 142: return "xml";
        case 194: return "pg_node_tree";
        case 199: return "_json";
        case 600: return "point";
        case 601: return "lseg";
        case 602: return "path";
        case 603: return "box";
        case 604: return "polygon";
        case 628: return "line";
        case 650: return "cidr";
        case 700: return "float4";
        case 701: return "float8";
        case 705: return "unknown";
        case 718: return "circle";
        case 774: return "macaddr8";
        case 790: return "money";
        case 829: return "macaddr";
        case 869: return "inet";
        case 1000: return "_bool";
        case 1001: return "_bytea";
        case 1002: return "_char";
        case 1003: return "_name";
        case 1005: return "_int2";
        case 1007: return "_int4";
        case 1009: return "_text";
        case 1014: return "_bpchar";
        case 1015: return "_varchar";
        case 1016: return "_int8";
        case 1021: return "_float4";
        case 1022: return "_float8";
        case 1028: return "_oid";
        case 1033: return "aclitem";
        case 1034: return "_aclitem";
        case 1042: return "bpchar";
        case 1043: return "varchar";
        case 1082: return "date";
        case 1083: return "time";
        case 1114: return "timestamp";
        case 1115: return "_timestamp";
        case 1182: return "_date";
        case 1183: return "_time";
        case 1184: return "timestamptz";
        case 1185: return "_timestamptz";
        case 1186: return "interval";
        case 1187: return "_interval";
        case 1231: return "_numeric";
        case 1266: return "timetz";
        case 1270: return "_timetz";
        case 1560: return "bit";
        case 1562: return "varbit";
        case 1700: return "numeric";
        case 1790: return "refcursor";
        case 2202: return "regprocedure";
        case 2203: return "regoper";
        case 2204: return "regoperator";
        case 2205: return "regclass";
        case 2206: return "regtype";
        case 2249: return "record";
        case 2275: return "cstring";
        case 2278: return "void";
        case 2950: return "uuid";
        case 2951: return "_uuid";
        case 2970: return "txid_snapshot";
        case 3220: return "pg_lsn";
        case 3614: return "tsvector";
        case 3615: return "tsquery";
        case 3734: return "regconfig";
        case 3769: return "regdictionary";
        case 3802: return "jsonb";
        case 3807: return "_jsonb";
        case 3904: return "int4range";
        case 3906: return "numrange";
        case 3908: return "tsrange";
        case 3910: return "tstzrange";
        case 3912: return "daterange";
        case 3926: return "int8range";
        case 4072: return "jsonpath";
        case 4089: return "regnamespace";
        case 4096: return "regrole";
        case 5069: return "xid8";
        default: return {};
    }
}

bool cell_to_json(json::Writer& out, std::string_view text, unsigned type_oid) {
    switch (type_oid) {
        case kBool:
        case kInt2:
        case kInt4:
        case kInt8:
            // A text that is not its type's value is refused: never copied in as JSON.
            if (malformed_postgres_cell(text, type_oid)) return false;
            if (type_oid == kBool) out.boolean(text == "t");
            else out.raw(text);  // the text form of an integer is already its JSON form
            return true;
        case kFloat4:
        case kFloat8:
            return write_float(out, text);
        case kNumeric:
            // The server's own digits: its text keeps the value's scale ("1.50", "3.00").
            if (!is_decimal_text(text) && text != "NaN" && text != "Infinity" && text != "-Infinity") return false;
            out.string(text);
            return true;
        case kBytea: {
            if (text.starts_with("\\x")) {
                std::string hex;
                hex.reserve(text.size());
                append_bytea_hex(hex, text);
                out.string(hex);
            } else {
                out.string(text);
            }
            return true;
        }
        case kJson:
        case kJsonb:
            // The document's text as the server wrote it, as a JSON text: member order, spacing
            // and every digit stay as psql shows them, and a stored JSON null ("null") stays apart
            // from SQL NULL.
            break;
        case kTime: {
            std::string formatted;
            if (append_time(formatted, text) == text.size()) {
                out.string(formatted);
                return true;
            }
            break;
        }
        case kTimetz: {
            // The time of day by the fraction rule, then the offset as the server wrote it.
            std::string formatted;
            const std::size_t used = append_time(formatted, text);
            if (used == 0 || !is_zone_offset(text.substr(used))) break;
            formatted.append(text.substr(used));
            out.string(formatted);
            return true;
        }
        case kTimestamp: {
            if (!is_iso_date(text) || text.size() < 19) break;
            std::string formatted(text.substr(0, 10));
            formatted.push_back(' ');
            const std::size_t used = append_time(formatted, text.substr(11));
            if (!used || 11 + used != text.size()) break;
            out.string(formatted);
            return true;
        }
        case kTimestamptz: {
            // The server writes the instant in the session's time zone, which the user may have
            // changed with SET TimeZone: shown as the UTC instant, "+00:00", whatever the zone.
            char instant[kInstantMax];
            if (const std::size_t length = write_utc_instant(text, instant)) {
                out.string(std::string_view(instant, length));
                return true;
            }
            break;
        }
        default:
            break;
    }
    // The types without a line of their own (arrays, intervals, enums, network addresses, money,
    // extension types...) and values in an unexpected form: the server's own text.
    out.string(text);
    return true;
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

namespace {

// The type names of a result's columns: the built-in ones from the table, the others (enums,
// extension types, arrays of them) asked of the catalog in one statement.
std::expected<std::vector<std::string>, DriverError> type_names(Conn& conn, const std::vector<Oid>& oids,
                                                                Deadline deadline, const Stop& stop) {
    std::vector<std::string> names;
    std::string unknown;  // an oid[] literal of the others, "{16384,16390}"
    for (const auto oid : oids) {
        names.emplace_back(builtin_type_name(oid));
        if (names.back().empty()) unknown.append(unknown.empty() ? "{" : ",").append(std::to_string(oid));
    }
    if (unknown.empty()) return names;
    unknown.push_back('}');
    const char* values[] = {unknown.c_str()};
    auto found = run_small(conn, "SELECT oid::int8, typname FROM pg_catalog.pg_type WHERE oid = ANY($1::oid[])", 1,
                           values, deadline, stop);
    if (!found) return std::unexpected(found.error());
    const PGresult* r = found->get();
    for (int row = 0; row < PQntuples(r); ++row) {
        const unsigned oid = static_cast<unsigned>(std::strtoul(PQgetvalue(r, row, 0), nullptr, 10));
        for (std::size_t c = 0; c < oids.size(); ++c)
            if (oids[c] == oid) names[c] = PQgetvalue(r, row, 1);
    }
    return names;
}

}  // namespace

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
    // What made the run give up on the server's reply (a malformed cell, a reply over the limit).
    std::optional<DriverError> fault;
    ReplyBudget budget;
    std::vector<Oid> types;
    bool have_columns = false;
    auto take_columns = [&](const PGresult* r) {
        if (have_columns) return;
        have_columns = true;
        const int n = PQnfields(r);
        for (int c = 0; c < n; ++c) {
            set.columns.push_back(valid_utf8(PQfname(r, c)));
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
                    // Grown ahead of the row, in big steps: see json::reserve_for_append.
                    json::reserve_for_append(set.rows.json, kRowHeadroom);
                    const std::size_t row_start = set.rows.json.size();
                    if (set.rows.count > 0) set.rows.json.push_back(',');
                    writer.begin_array();
                    const int n = PQnfields(res);
                    for (int c = 0; c < n; ++c) {
                        if (PQgetisnull(res, 0, c)) {
                            writer.null();
                        } else {
                            const std::string_view cell{PQgetvalue(res, 0, c),
                                                        static_cast<std::size_t>(PQgetlength(res, 0, c))};
                            const auto type = types[static_cast<std::size_t>(c)];
                            if (!cell_to_json(writer, cell, type)) {
                                const char* checked = malformed_postgres_cell(cell, type);
                                const std::string type_name = checked ? std::string(checked) : std::string(builtin_type_name(type));
                                fault = DriverError{DriverError::Kind::Other,
                                                    malformed_cell_text(type_name, set.columns[static_cast<std::size_t>(c)], cell)};
                                return false;
                            }
                        }
                    }
                    writer.end_array();
                    // A database in SQL_ASCII hands over its bytes unconverted, whatever they are.
                    repair_utf8_from(set.rows.json, row_start);
                    ++set.rows.count;
                    if (!budget.take(set.rows.json.size() - row_start)) {
                        fault = DriverError{DriverError::Kind::Other, budget.exceeded_text()};
                        return false;
                    }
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
            return true;
        });
    }
    if (fault) failure = std::move(fault);
    else if (!drained) failure = drained.error();
    // A statement that a Stop cancelled ends on the server a moment before the Stop marks the run
    // cancelled; give the Stop that moment, so the run ends as cancelled, not as an error.
    if (manager.finish_cancel_target(id, pid) == ConnManager::TargetEnd::Stopped && stop && !stop->cancelled())
        stop->wait_until(Clock::now() + std::chrono::seconds(2));
    if (!failure) {
        // A catalog that cannot be read leaves the types unknown (no list); only a Stop fails the run.
        if (auto names = type_names(*conn, types, far, stop)) set.column_types = std::move(*names);
        else if (stop_requested(stop)) failure = names.error();
    }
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
        if (result.error().kind == DriverError::Kind::IoLost || (*lease)->broken) lease->discard();
        return std::unexpected("cancel failed: " + result.error().text);
    }
    return {};
}

}  // namespace db::postgres
