// Connecting to SQL Server through the wire client, the idle probe, turning one reply into result
// sets and one cell into a JSON value.
#include "db/sqlserver.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "db/reply_limit.hpp"
#include "db/sqlserver_cells.hpp"
#include "db/text.hpp"
#include "base/json_writer.hpp"
#include "morwick/morwick.hpp"

namespace db::sqlserver {

namespace {

// TCP connects are bounded so that an unreachable host does not hold the run for the system's
// long default; the login after it has its own bound (LOGIN_TIMEOUT), and both end on a Stop.
constexpr auto kTcpConnectTimeout = std::chrono::seconds(30);
// Room made before each row is written; a longer row simply grows the buffer as it goes.
constexpr std::size_t kRowHeadroom = 4096;
// Up to this size a full rows buffer grows eightfold, then twofold. Each growth copies the rows
// into fresh pages, which is the costly part of a big reply; the room reserved beyond what is
// written is address space only, never touched.
constexpr std::size_t kFastGrowthLimit = std::size_t{64} << 20;
// A finished set smaller than this gives back its unused room (larger ones got theirs from the
// system as address space, untouched beyond what was written).
constexpr std::size_t kShrinkBelow = std::size_t{1} << 20;

void grow_rows(std::string& rows) {
    if (rows.capacity() - rows.size() >= kRowHeadroom) return;
    const std::size_t extra = rows.size() < kFastGrowthLimit ? std::max(kRowHeadroom, rows.size() * 7) : kRowHeadroom;
    json::reserve_for_append(rows, extra);
}

DbErrorClass class_of(const morwick::Error& e) {
    return e.is_io() ? DbErrorClass::ConnectionLost : DbErrorClass::Other;
}

// ---------------------------------------------------------------- result sets

class Assembler {
public:
    void message(std::string text) {
        if (out_.results.empty()) pending_.push_back(std::move(text));
        else out_.results.back().messages.push_back(std::move(text));
    }
    void new_set(std::vector<std::string> columns, std::vector<std::string> types = {}) {
        close_last();
        // The sets before this one are final: past a few, they are kept as their JSON text,
        // which for a small set is a fraction of what its record costs.
        if (out_.results.size() >= models::kRecordSetsBeforePacking) {
            models::pack(out_);
            records_held_ = 0;
        }
        models::QueryResult set;
        set.columns = std::move(columns);
        set.column_types = std::move(types);
        set.messages = std::move(pending_);
        pending_.clear();
        out_.results.push_back(std::move(set));
    }
    // The row's JSON array is written straight into the last set's rows.
    models::QueryResult& row_target() {
        if (out_.results.empty()) new_set({});
        return out_.results.back();
    }
    void done(bool counted, std::uint64_t count) {
        if (!counted) return;
        message(count == 1 ? std::string("(1 row affected)") : fmt::format("({} rows affected)", count));
        if (!out_.results.empty() && !out_.results.back().rows_affected) out_.results.back().rows_affected = count;
    }
    models::ExecOutcome finish() {
        if (out_.set_count() == 0) new_set({});
        close_last();
        return std::move(out_);
    }
    // What the sets hold so far, their rows and what each set costs beside them.
    std::size_t held() const {
        return out_.written.held() + records_held_ + (out_.results.empty() ? 0 : out_.results.back().rows.json.size());
    }

private:
    // A finished set keeps no room it will not use: a reply of many small sets would otherwise
    // hold the headroom of each.
    void close_last() {
        if (out_.results.empty()) return;
        auto& last = out_.results.back();
        auto& rows = last.rows.json;
        const bool small = rows.capacity() < kShrinkBelow;
        if (small) rows.shrink_to_fit();
        records_held_ += sizeof(models::QueryResult) + (small ? rows.capacity() : rows.size());
        for (const auto& name : last.columns) records_held_ += sizeof name + name.capacity();
        for (const auto& type : last.column_types) records_held_ += sizeof type + type.capacity();
    }
    // What the record sets (not yet written) hold.
    std::size_t records_held_ = 0;
    models::ExecOutcome out_;
    std::vector<std::string> pending_;
};


// The text of an exact decimal, quoted, into `buf` (at least kNumericTextMax bytes); answers
// its length. The digits are cut from the low end, 64 bits at a time where the value allows:
// a 128-bit division per digit is the slow part of a million-row reply of decimals.
constexpr std::size_t kNumericTextMax = 48;  // quotes, sign, 39 digits, point, leading zeros
std::size_t quoted_numeric_text(const morwick::Numeric& n, char* buf) {
    morwick::Int128 v = n.value();
    unsigned __int128 m = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                : static_cast<unsigned __int128>(v);
    char digits[44];
    std::size_t count = 0;  // digits[0] is the lowest
    while (m > UINT64_MAX) {
        digits[count++] = static_cast<char>('0' + static_cast<int>(m % 10));
        m /= 10;
    }
    for (std::uint64_t low = static_cast<std::uint64_t>(m);;) {
        digits[count++] = static_cast<char>('0' + low % 10);
        low /= 10;
        if (low == 0) break;
    }
    const std::size_t scale = std::min<std::size_t>(n.scale(), 38);
    while (count <= scale) digits[count++] = '0';
    std::size_t at = 0;
    buf[at++] = '"';
    if (v < 0) buf[at++] = '-';
    for (std::size_t i = count; i-- > 0;) {
        buf[at++] = digits[i];
        if (scale != 0 && i == scale) buf[at++] = '.';
    }
    buf[at++] = '"';
    return at;
}

const morwick::ColumnData* cell_at(const morwick::Row& row, std::size_t i) {
    return i < row.data().size() ? &row.data()[i] : nullptr;
}

// A short text built on the stack: the dates, times and numbers of a million-row reply are
// formatted here and appended to the rows in one piece, with no allocation per cell.
class ShortText {
public:
    void put(char c) { buf_[n_++] = c; }
    // `width` decimal digits of v, zero-padded.
    void digits(unsigned v, int width) {
        for (int k = width - 1; k >= 0; --k) {
            buf_[n_ + static_cast<std::size_t>(k)] = static_cast<char>('0' + v % 10);
            v /= 10;
        }
        n_ += static_cast<std::size_t>(width);
    }
    // None for 0 nanoseconds, else "." and 3, 6 or 9 digits: the fewest that hold the value.
    void fraction(std::uint32_t nanos) {
        if (nanos == 0) return;
        put('.');
        if (nanos % 1000000 == 0) digits(nanos / 1000000, 3);
        else if (nanos % 1000 == 0) digits(nanos / 1000, 6);
        else digits(nanos, 9);
    }
    // Years are 1 to 9999 here (the wire client refuses others).
    void date(const morwick::CalendarDate& d) {
        digits(static_cast<unsigned>(d.year), 4);
        put('-');
        digits(d.month, 2);
        put('-');
        digits(d.day, 2);
    }
    void time(const morwick::TimeOfDay& t) {
        digits(t.hour, 2);
        put(':');
        digits(t.minute, 2);
        put(':');
        digits(t.second, 2);
        fraction(t.nanosecond);
    }
    std::string_view view() const { return {buf_, n_}; }

private:
    char buf_[64];
    std::size_t n_ = 0;
};

// Integers go out through to_chars: a million-row reply writes millions of them.
void append_integer(std::string& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

template <class T>
std::optional<T> read(const morwick::Row& row, std::size_t i) {
    auto v = row.get<T>(i);
    if (!v) return std::nullopt;  // another kind of value: treated like NULL
    return *v;
}

// Cell i of the row as JSON, appended to `out` with nothing in front (the caller places commas).
void append_cell(std::string& out, const morwick::Row& row, std::size_t i, morwick::ColumnType type) {
    using CT = morwick::ColumnType;
    switch (type) {
        case CT::Null:
            break;
        case CT::Bit:
        case CT::Bitn:
            if (auto v = read<bool>(row, i)) return void(out.append(*v ? "true" : "false"));
            break;
        case CT::Int1:
        case CT::Int2:
        case CT::Int4:
        case CT::Int8:
        case CT::Intn:
            // The reads i64, i32, i16, u8 in turn: the one of the cell's own kind gives its value.
            if (const auto* c = cell_at(row, i)) {
                if (auto v = c->get<std::int64_t>()) return append_integer(out, *v);
                if (auto v = c->get<std::int32_t>()) return append_integer(out, *v);
                if (auto v = c->get<std::int16_t>()) return append_integer(out, *v);
                if (auto v = c->get<std::uint8_t>()) return append_integer(out, *v);
            }
            break;
        case CT::Float4:
        case CT::Float8:
        case CT::Floatn:
        case CT::Money:
        case CT::Money4:
            if (const auto* c = cell_at(row, i)) {
                json::Writer w(out);
                if (auto v = c->get<double>()) return void(w.number(*v));
                if (auto v = c->get<float>()) return void(w.number(static_cast<double>(*v)));
            }
            break;
        case CT::Decimaln:
        case CT::Numericn:
            if (auto v = read<morwick::Numeric>(row, i)) {
                char buf[kNumericTextMax];
                return void(out.append(buf, quoted_numeric_text(*v, buf)));
            }
            break;
        // Dates and times are digits, dashes, colons, a point and a sign: quoted, never escaped.
        case CT::Datetime4:
        case CT::Datetime:
        case CT::Datetimen:
        case CT::Datetime2:
            if (auto v = read<morwick::LocalDateTime>(row, i)) {
                ShortText t;
                t.put('"');
                t.date(v->date);
                t.put(' ');
                t.time(v->time);
                t.put('"');
                return void(out.append(t.view()));
            }
            break;
        case CT::Daten:
            if (auto v = read<morwick::CalendarDate>(row, i)) {
                ShortText t;
                t.put('"');
                t.date(*v);
                t.put('"');
                return void(out.append(t.view()));
            }
            break;
        case CT::Timen:
            if (auto v = read<morwick::TimeOfDay>(row, i)) {
                ShortText t;
                t.put('"');
                t.time(*v);
                t.put('"');
                return void(out.append(t.view()));
            }
            break;
        case CT::DatetimeOffsetn:
            if (auto v = read<morwick::OffsetDateTime>(row, i)) {
                int minutes = v->offset_seconds / 60;
                unsigned a = static_cast<unsigned>(minutes < 0 ? -minutes : minutes);
                ShortText t;
                t.put('"');
                t.date(v->local.date);
                t.put('T');
                t.time(v->local.time);
                t.put(minutes < 0 ? '-' : '+');
                t.digits(a / 60, 2);
                t.put(':');
                t.digits(a % 60, 2);
                t.put('"');
                return void(out.append(t.view()));
            }
            break;
        case CT::Guid:
            if (auto v = read<morwick::Uuid>(row, i)) return json::append_string(out, v->to_string());
            break;
        case CT::BigVarBin:
        case CT::BigBinary:
        case CT::Image:
        case CT::Udt:
            if (auto v = read<morwick::ByteSpan>(row, i))
                return json::append_string(out, hex_encode({reinterpret_cast<const char*>(v->data()), v->size()}));
            break;
        case CT::BigVarChar:
        case CT::BigChar:
        case CT::NVarchar:
        case CT::NChar:
        case CT::Text:
        case CT::NText:
        case CT::SSVariant:
            if (auto v = read<std::string_view>(row, i)) return json::append_string(out, *v);
            break;
        case CT::Xml: {
            auto cells = row.cells();
            json::Writer w(out);
            return xml_cell_value(w, i < cells.size() ? cells[i].second : nullptr);
        }
    }
    out.append("null");
}

}  // namespace

void xml_cell_value(json::Writer& out, const morwick::ColumnData* cell) {
    if (cell && cell->kind() == morwick::ColumnData::Kind::Xml && !cell->is_null()) {
        out.string(cell->get<morwick::XmlData>()->text);
        return;
    }
    out.null();
}

void cell_to_json(json::Writer& out, const morwick::Row& row, std::size_t i, morwick::ColumnType type) {
    out.raw({});  // the comma, when one is due
    append_cell(out.out(), row, i, type);
}

std::expected<models::ExecOutcome, DbError> collect_sets(morwick::QueryStream& stream) {
    Assembler sets;
    std::vector<morwick::ColumnType> column_types;
    const std::size_t limit = reply_limit_bytes();
    for (;;) {
        auto item = stream.next();
        if (!item) return std::unexpected(DbError{"query failed: " + item.error().to_string(), class_of(item.error())});
        if (!*item) break;
        using K = morwick::QueryItem::Kind;
        switch ((*item)->kind()) {
            case K::Metadata: {
                const auto& columns = *(*item)->as_metadata().columns;
                std::vector<std::string> names, type_names;
                column_types.clear();
                for (const auto& c : columns) {
                    names.push_back(c.name);
                    type_names.push_back(c.type_name);
                    column_types.push_back(c.type);
                }
                sets.new_set(std::move(names), std::move(type_names));
                if (sets.held() > limit) return std::unexpected(DbError{"query failed: " + reply_too_large_text(limit)});
                break;
            }
            case K::Row: {
                const auto& row = (*item)->as_row();
                auto& set = sets.row_target();
                std::string& out = set.rows.json;
                grow_rows(out);
                if (set.rows.count > 0) out.push_back(',');
                out.push_back('[');
                for (std::size_t i = 0; i < column_types.size(); ++i) {
                    if (i > 0) out.push_back(',');
                    append_cell(out, row, i, column_types[i]);
                }
                out.push_back(']');
                ++set.rows.count;
                if (sets.held() > limit) return std::unexpected(DbError{"query failed: " + reply_too_large_text(limit)});
                break;
            }
            case K::Info:
                sets.message((*item)->as_info().message);
                break;
            case K::Done:
            case K::DoneProc: {
                const auto& d = (*item)->as_done();
                sets.done(d.has_count(), d.done_rows);
                break;
            }
        }
    }
    return sets.finish();
}

namespace {

// One logged-in session of the wire client. A Stop during a request shuts the socket down, so
// a read blocked on the server returns at once; the session is unusable afterwards.
class WireClient final : public Client {
public:
    explicit WireClient(morwick::Client c) : client_(std::move(c)) {}

    std::expected<models::ExecOutcome, DbError> query(std::string_view sql, const Stop& stop) override {
        return run(stop, [&] { return client_.query(sql); });
    }
    std::expected<models::ExecOutcome, DbError> simple_query(std::string_view sql, const Stop& stop) override {
        return run(stop, [&] { return client_.simple_query(sql); });
    }
    std::expected<void, DbError> probe(Deadline deadline, const Stop& stop) override {
        client_.set_deadline(deadline);
        auto abort = client_.abort_handle();
        OnStop on_stop(stop, [abort] { abort.abort(); });
        auto fail = [](const morwick::Error& e) {
            return std::unexpected(DbError{"connection probe failed: " + e.to_string(), class_of(e)});
        };
        std::expected<void, DbError> result;
        if (auto stream = client_.simple_query("SELECT 1"); !stream) {
            result = fail(stream.error());
        } else {
            for (;;) {
                auto item = stream->next();
                if (!item) {
                    result = fail(item.error());
                    break;
                }
                if (!*item) break;
            }
        }
        client_.set_deadline(std::nullopt);
        return result;
    }

private:
    template <class Send>
    std::expected<models::ExecOutcome, DbError> run(const Stop& stop, Send send) {
        if (stop_requested(stop)) return std::unexpected(DbError{"query failed: interrupted", DbErrorClass::Other});
        auto abort = client_.abort_handle();
        OnStop on_stop(stop, [abort] { abort.abort(); });
        auto stream = send();
        std::expected<models::ExecOutcome, DbError> sets =
            stream ? collect_sets(*stream)
                   : std::unexpected(DbError{"query failed: " + stream.error().to_string(), class_of(stream.error())});
        // A failure caused by a Stop is the Stop, not a lost connection: nothing may re-run it.
        if (!sets && stop_requested(stop)) return std::unexpected(DbError{"query failed: interrupted", DbErrorClass::Other});
        // A reply given up on before its end leaves the rest unread: the session cannot be used
        // again, and its socket is shut so the server stops sending.
        if (!sets && sets.error().text.ends_with(reply_too_large_text(reply_limit_bytes()))) abort.abort();
        return sets;
    }

    morwick::Client client_;
};

}  // namespace

std::expected<std::unique_ptr<Client>, std::string> connect_with(const models::ConnectionInfo& connection,
                                                                 const SqlServerCredential& credential,
                                                                 const std::optional<std::string>& database,
                                                                 const Stop& stop,
                                                                 std::chrono::milliseconds login_timeout) {
    morwick::Config config;
    config.host(connection.host);
    config.port(connection.port);
    if (database && !database->empty()) config.database(*database);
    else if (!connection.database.empty()) config.database(connection.database);
    bool sql_login = false;
    if (const auto* login = std::get_if<SqlLogin>(&credential)) {
        config.authentication(morwick::AuthMethod::sql_server(login->user, login->password));
        sql_login = true;
    } else {
        config.authentication(morwick::AuthMethod::access_token(std::get<AccessToken>(credential).token));
    }
    if (sql_login && !connection.encrypt) {
        // Only the login is encrypted: the certificate protecting it is taken as presented.
        config.encryption(morwick::EncryptionLevel::Off);
        config.trust_cert();
    }
    if (stop_requested(stop)) return std::unexpected(std::string("SQL Server login failed: interrupted"));
    auto socket = morwick::connect_tcp(config.get_host(), config.get_port(), kTcpConnectTimeout,
                                       [&stop] { return stop_requested(stop); });
    if (!socket) {
        if (stop_requested(stop)) return std::unexpected(std::string("SQL Server login failed: interrupted"));
        if (socket.error().stage == morwick::TcpConnectError::Stage::NoDelay) return std::unexpected(socket.error().text);
        return std::unexpected(fmt::format("TCP connect to {}:{} failed: {}", connection.host, connection.port,
                                           socket.error().text));
    }
    morwick::AbortHandle abort(socket->guard());
    OnStop on_stop(stop, [abort] { abort.abort(); });
    auto client = morwick::Client::connect(std::move(config), std::move(*socket), login_timeout);
    if (!client) {
        // The abort of a Stop shows as a closed socket: it is the Stop, not a failure of the server.
        if (stop_requested(stop)) return std::unexpected(std::string("SQL Server login failed: interrupted"));
        return std::unexpected("SQL Server login failed: " + client.error().to_string());
    }
    return std::make_unique<WireClient>(std::move(*client));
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
