// Connecting to SQL Server through the wire client, the idle probe, turning one reply into result
// sets and one cell into a JSON value.
#include "db/sqlserver.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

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

DbErrorClass class_of(const morwick::Error& e) {
    return e.is_io() ? DbErrorClass::ConnectionLost : DbErrorClass::Other;
}

// ---------------------------------------------------------------- result sets

class Assembler {
public:
    void message(std::string text) {
        if (sets_.empty()) pending_.push_back(std::move(text));
        else sets_.back().messages.push_back(std::move(text));
    }
    void new_set(std::vector<std::string> columns) {
        models::QueryResult set;
        set.columns = std::move(columns);
        set.messages = std::move(pending_);
        pending_.clear();
        sets_.push_back(std::move(set));
    }
    // The row's JSON array is written straight into the last set's rows.
    models::QueryResult& row_target() {
        if (sets_.empty()) new_set({});
        return sets_.back();
    }
    void done(bool counted, std::uint64_t count) {
        if (!counted) return;
        message(count == 1 ? std::string("(1 row affected)") : fmt::format("({} rows affected)", count));
        if (!sets_.empty() && !sets_.back().rows_affected) sets_.back().rows_affected = count;
    }
    std::vector<models::QueryResult> finish() {
        if (sets_.empty()) new_set({});
        return std::move(sets_);
    }

private:
    std::vector<models::QueryResult> sets_;
    std::vector<std::string> pending_;
};


std::string numeric_text(const morwick::Numeric& n) {
    morwick::Int128 v = n.value();
    unsigned __int128 m = v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v)
                                : static_cast<unsigned __int128>(v);
    std::string digits;
    do {
        digits.push_back(static_cast<char>('0' + static_cast<int>(m % 10)));
        m /= 10;
    } while (m != 0);
    while (digits.size() <= n.scale()) digits.push_back('0');
    std::string out(v < 0 ? "-" : "");
    for (std::size_t i = digits.size(); i-- > 0;) {
        out.push_back(digits[i]);
        if (n.scale() != 0 && i == n.scale()) out.push_back('.');
    }
    return out;
}

const morwick::ColumnData* cell_at(const morwick::Row& row, std::size_t i) {
    return i < row.data().size() ? &row.data()[i] : nullptr;
}

// Integers go out through to_chars: a million-row reply writes millions of them.
void write_integer(json::Writer& out, std::int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.raw(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)));
}

void append_digits(std::string& out, unsigned v, int width) {
    char buf[8];
    for (int k = width - 1; k >= 0; --k) {
        buf[k] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    out.append(buf, static_cast<std::size_t>(width));
}

// Years are 1 to 9999 here (the wire client refuses others).
void append_date(std::string& s, const morwick::CalendarDate& d) {
    append_digits(s, static_cast<unsigned>(d.year), 4);
    s.push_back('-');
    append_digits(s, d.month, 2);
    s.push_back('-');
    append_digits(s, d.day, 2);
}

std::string date_text(const morwick::CalendarDate& d) {
    std::string s;
    s.reserve(10);
    append_date(s, d);
    return s;
}

void append_time(std::string& s, const morwick::TimeOfDay& t) {
    append_digits(s, t.hour, 2);
    s.push_back(':');
    append_digits(s, t.minute, 2);
    s.push_back(':');
    append_digits(s, t.second, 2);
    append_fraction(s, t.nanosecond);
}

std::string time_text(const morwick::TimeOfDay& t) {
    std::string s;
    s.reserve(18);
    append_time(s, t);
    return s;
}

// Date, space, time in one buffer: a datetime column is one cell in every row.
std::string date_time_text(const morwick::LocalDateTime& v) {
    std::string s;
    s.reserve(30);
    append_date(s, v.date);
    s.push_back(' ');
    append_time(s, v.time);
    return s;
}

template <class T>
std::optional<T> read(const morwick::Row& row, std::size_t i) {
    auto v = row.get<T>(i);
    if (!v) return std::nullopt;  // another kind of value: treated like NULL
    return *v;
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
    using CT = morwick::ColumnType;
    switch (type) {
        case CT::Null:
            out.null();
            return;
        case CT::Bit:
        case CT::Bitn:
            if (auto v = read<bool>(row, i)) return void(out.boolean(*v));
            break;
        case CT::Int1:
        case CT::Int2:
        case CT::Int4:
        case CT::Int8:
        case CT::Intn:
            // The reads i64, i32, i16, u8 in turn: the one of the cell's own kind gives its value.
            if (const auto* c = cell_at(row, i)) {
                if (auto v = c->get<std::int64_t>()) return write_integer(out, *v);
                if (auto v = c->get<std::int32_t>()) return write_integer(out, *v);
                if (auto v = c->get<std::int16_t>()) return write_integer(out, *v);
                if (auto v = c->get<std::uint8_t>()) return write_integer(out, *v);
            }
            break;
        case CT::Float4:
        case CT::Float8:
        case CT::Floatn:
        case CT::Money:
        case CT::Money4:
            if (const auto* c = cell_at(row, i)) {
                if (auto v = c->get<double>()) return void(out.number(*v));
                if (auto v = c->get<float>()) return void(out.number(static_cast<double>(*v)));
            }
            break;
        case CT::Decimaln:
        case CT::Numericn:
            if (auto v = read<morwick::Numeric>(row, i)) return void(out.string(numeric_text(*v)));
            break;
        case CT::Datetime4:
        case CT::Datetime:
        case CT::Datetimen:
        case CT::Datetime2:
            if (auto v = read<morwick::LocalDateTime>(row, i))
                return void(out.string(date_time_text(*v)));
            break;
        case CT::Daten:
            if (auto v = read<morwick::CalendarDate>(row, i)) return void(out.string(date_text(*v)));
            break;
        case CT::Timen:
            if (auto v = read<morwick::TimeOfDay>(row, i)) return void(out.string(time_text(*v)));
            break;
        case CT::DatetimeOffsetn:
            if (auto v = read<morwick::OffsetDateTime>(row, i)) {
                int minutes = v->offset_seconds / 60;
                int a = minutes < 0 ? -minutes : minutes;
                return void(out.string(fmt::format("{}T{}{}{:02}:{:02}", date_text(v->local.date), time_text(v->local.time),
                                                   minutes < 0 ? '-' : '+', a / 60, a % 60)));
            }
            break;
        case CT::Guid:
            if (auto v = read<morwick::Uuid>(row, i)) return void(out.string(v->to_string()));
            break;
        case CT::BigVarBin:
        case CT::BigBinary:
        case CT::Image:
        case CT::Udt:
            if (auto v = read<morwick::ByteSpan>(row, i))
                return void(out.string(hex_encode({reinterpret_cast<const char*>(v->data()), v->size()})));
            break;
        case CT::BigVarChar:
        case CT::BigChar:
        case CT::NVarchar:
        case CT::NChar:
        case CT::Text:
        case CT::NText:
        case CT::SSVariant:
            if (auto v = read<std::string_view>(row, i)) return void(out.string(*v));
            break;
        case CT::Xml: {
            auto cells = row.cells();
            xml_cell_value(out, i < cells.size() ? cells[i].second : nullptr);
            return;
        }
    }
    out.null();
}

std::expected<std::vector<models::QueryResult>, DbError> collect_sets(morwick::QueryStream& stream) {
    Assembler sets;
    std::vector<morwick::ColumnType> column_types;
    for (;;) {
        auto item = stream.next();
        if (!item) return std::unexpected(DbError{"query failed: " + item.error().to_string(), class_of(item.error())});
        if (!*item) break;
        using K = morwick::QueryItem::Kind;
        switch ((*item)->kind()) {
            case K::Metadata: {
                const auto& columns = *(*item)->as_metadata().columns;
                std::vector<std::string> names;
                column_types.clear();
                for (const auto& c : columns) {
                    names.push_back(c.name);
                    column_types.push_back(c.type);
                }
                sets.new_set(std::move(names));
                break;
            }
            case K::Row: {
                const auto& row = (*item)->as_row();
                auto& set = sets.row_target();
                // Grown ahead of the row, in big steps: see json::reserve_for_append.
                json::reserve_for_append(set.rows.json, kRowHeadroom);
                if (set.rows.count > 0) set.rows.json.push_back(',');
                json::Writer w(set.rows.json);
                w.begin_array();
                for (std::size_t i = 0; i < column_types.size(); ++i) cell_to_json(w, row, i, column_types[i]);
                w.end_array();
                ++set.rows.count;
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

    std::expected<std::vector<models::QueryResult>, DbError> query(std::string_view sql, const Stop& stop) override {
        return run(stop, [&] { return client_.query(sql); });
    }
    std::expected<std::vector<models::QueryResult>, DbError> simple_query(std::string_view sql,
                                                                          const Stop& stop) override {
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
    std::expected<std::vector<models::QueryResult>, DbError> run(const Stop& stop, Send send) {
        if (stop_requested(stop)) return std::unexpected(DbError{"query failed: interrupted", DbErrorClass::Other});
        auto abort = client_.abort_handle();
        OnStop on_stop(stop, [abort] { abort.abort(); });
        auto stream = send();
        std::expected<std::vector<models::QueryResult>, DbError> sets =
            stream ? collect_sets(*stream)
                   : std::unexpected(DbError{"query failed: " + stream.error().to_string(), class_of(stream.error())});
        // A failure caused by a Stop is the Stop, not a lost connection: nothing may re-run it.
        if (!sets && stop_requested(stop)) return std::unexpected(DbError{"query failed: interrupted", DbErrorClass::Other});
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
