#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "db/cell_checks.hpp"
#include "db/pool.hpp"
#include "db/reply_limit.hpp"
#include "db/text.hpp"

namespace db::sqlite {
namespace {

// Room made before each row is written; a longer row simply grows the buffer as it goes.
constexpr std::size_t kRowHeadroom = 4096;

// How long a statement waits for a database that another connection has locked.
constexpr auto kBusyTimeout = std::chrono::seconds(5);

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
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

std::string_view column_bytes(sqlite3_stmt* statement, int column, bool as_text) {
    const void* data = as_text ? static_cast<const void*>(sqlite3_column_text(statement, column))
                               : sqlite3_column_blob(statement, column);
    const int size = sqlite3_column_bytes(statement, column);
    if (!data || size <= 0) return {};
    return {static_cast<const char*>(data), static_cast<std::size_t>(size)};
}

// A REAL as the sqlite3 shell shows it ("%!.15g": "100.0", "1.0e+100", "1.0e-05") whenever those
// 15 digits give the stored value back; otherwise the same layout with the shortest digits that
// do, so no digit of the value is lost. The shortest digits come from to_chars: when there are
// at most 15 of them they are exactly what 15-digit rounding gives.
void write_real(json::Writer& out, double value) {
    if (std::isinf(value)) {
        out.string(value < 0 ? "-Inf" : "Inf");  // as the shell shows them, never as null
        return;
    }
    char shortest[32];
    auto end = std::to_chars(shortest, shortest + sizeof shortest, value, std::chars_format::scientific).ptr;
    if (value != 0 && std::fabs(value) < DBL_MIN) {
        // Subnormals hold fewer digits, so their shortest text can be shorter than the 15-digit
        // rounding: take that rounding itself when it reads back as the value.
        char rounded[32];
        const int n = std::snprintf(rounded, sizeof rounded, "%.14e", value);
        if (n > 0 && std::strtod(rounded, nullptr) == value) {
            std::string_view r(rounded, static_cast<std::size_t>(n));
            const auto mark = r.find('e');
            auto mantissa = r.substr(0, mark);
            while (mantissa.ends_with('0')) mantissa.remove_suffix(1);
            if (mantissa.ends_with('.')) mantissa.remove_suffix(1);
            std::string joined = std::string(mantissa) + std::string(r.substr(mark));
            std::memcpy(shortest, joined.data(), joined.size());
            end = shortest + joined.size();
        }
    }
    // "-d.ddde-XX": the sign, the digits without the point, the exponent.
    std::string_view text(shortest, static_cast<std::size_t>(end - shortest));
    const bool negative = value < 0;  // the shell writes -0.0 as 0.0
    if (text.front() == '-') text.remove_prefix(1);
    const auto e = text.find('e');
    char digits[24];
    std::size_t count = 0;
    for (const char c : text.substr(0, e))
        if (c != '.') digits[count++] = c;
    int exponent = 0;
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), exponent);
    const int precision = count <= 15 ? 15 : 17;
    char buffer[48];
    char* p = buffer;
    if (negative) *p++ = '-';
    auto put_digits = [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) *p++ = i < count ? digits[i] : '0';
    };
    if (exponent < -4 || exponent >= precision) {
        *p++ = digits[0];
        *p++ = '.';
        if (count > 1) put_digits(1, count);
        else *p++ = '0';
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        const int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude < 10) *p++ = '0';
        p = std::to_chars(p, buffer + sizeof buffer, magnitude).ptr;
    } else if (exponent >= 0) {
        const auto whole = static_cast<std::size_t>(exponent) + 1;
        put_digits(0, whole);
        *p++ = '.';
        if (count > whole) put_digits(whole, count);
        else *p++ = '0';
    } else {
        *p++ = '0';
        *p++ = '.';
        for (int k = -1; k > exponent; --k) *p++ = '0';
        put_digits(0, count);
    }
    out.raw(std::string_view(buffer, static_cast<std::size_t>(p - buffer)));
}

struct BusyContext {
    const Stop* stop;
    Clock::time_point started;
};

}  // namespace

Pool::~Pool() {
    if (db_) sqlite3_close_v2(db_);
}

Pool::Lease::~Lease() {
    if (!pool_) return;
    {
        std::lock_guard lock(pool_->mutex_);
        pool_->busy_ = false;
    }
    pool_->changed_.notify_all();
}

std::expected<Pool::Lease, DriverError> Pool::acquire_until(Deadline deadline, const Stop& stop) {
    OnStop wake(stop, [this] {
        std::lock_guard lock(mutex_);
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stop_requested(stop)) return std::unexpected(DriverError{DriverError::Kind::Other, "interrupted"});
        if (!busy_) {
            busy_ = true;
            return Lease(this);
        }
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && Clock::now() >= deadline)
            return std::unexpected(DriverError{DriverError::Kind::Other, kPoolTimeoutText});
    }
}

std::expected<std::shared_ptr<Pool>, std::string> connect(const models::ConnectionInfo& connection) {
    const std::string path(trim_ws(connection.file_path.value_or("")));
    if (path.empty()) return std::unexpected(std::string("SQLite database file path is required"));
    sqlite3* db = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return std::unexpected("SQLite connect failed: " + text);
    }
    sqlite3_extended_result_codes(db, 1);
    char* message = nullptr;
    if (sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        sqlite3_close_v2(db);
        return std::unexpected("SQLite connect failed: " + text);
    }
    // Opening is lazy in SQLite: read the schema now, so a file that is not a database fails here.
    if (sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, &message) != SQLITE_OK) {
        std::string text = message ? message : sqlite3_errmsg(db);
        sqlite3_free(message);
        sqlite3_close_v2(db);
        return std::unexpected("SQLite connect failed: " + text);
    }
    return std::make_shared<Pool>(db);
}

std::string_view type_name(const char* declared_type) {
    if (!declared_type) return "NULL";
    const std::string t = lower_ascii(declared_type);
    if (t == "int4" || t == "int8") return "INTEGER";
    if (t == "bool" || t == "boolean") return "BOOLEAN";
    if (t == "date") return "DATE";
    if (t == "time") return "TIME";
    if (t == "datetime" || t == "timestamp") return "DATETIME";
    if (t.find("int") != std::string::npos) return "INTEGER";
    if (t.find("char") != std::string::npos || t.find("clob") != std::string::npos ||
        t.find("text") != std::string::npos)
        return "TEXT";
    if (t.find("blob") != std::string::npos) return "BLOB";
    if (t.find("real") != std::string::npos || t.find("floa") != std::string::npos ||
        t.find("doub") != std::string::npos)
        return "REAL";
    return "NULL";
}

namespace {

// The declared types that change how a cell is written, decided once per column.
enum class Declared { Integer, Real, Text, Blob, Other };

Declared declared_of(std::string_view type) {
    if (type == "INTEGER") return Declared::Integer;
    if (type == "REAL") return Declared::Real;
    if (type == "TEXT") return Declared::Text;
    if (type == "BLOB") return Declared::Blob;
    return Declared::Other;
}

void write_cell(json::Writer& out, sqlite3_stmt* statement, int column, Declared type) {
    const int storage = sqlite3_column_type(statement, column);
    if (storage == SQLITE_NULL) {
        out.null();
        return;
    }
    // A value whose storage class does not match its column's declared type is shown in its own
    // text form (blobs in hex), never as null: a stored value must not look like a missing one.
    auto as_text_form = [&] { write_text_or_hex(out, column_bytes(statement, column, true)); };
    auto as_hex = [&] {
        std::string hex;
        append_hex(hex, column_bytes(statement, column, storage != SQLITE_BLOB));
        out.string(hex);
    };
    auto as_number = [&] { write_real(out, sqlite3_column_double(statement, column)); };
    switch (type) {
        case Declared::Integer:
            if (storage == SQLITE_INTEGER) out.integer(sqlite3_column_int64(statement, column));
            else if (storage == SQLITE_BLOB) as_hex();
            else as_text_form();
            return;
        case Declared::Real:
            if (storage == SQLITE_FLOAT) as_number();
            else if (storage == SQLITE_BLOB) as_hex();
            else as_text_form();
            return;
        case Declared::Text:
            if (storage == SQLITE_BLOB) as_hex();
            else as_text_form();
            return;
        case Declared::Blob:
            if (storage == SQLITE_BLOB || storage == SQLITE_TEXT) as_hex();
            else as_text_form();
            return;
        case Declared::Other:
            switch (storage) {
                case SQLITE_INTEGER: out.integer(sqlite3_column_int64(statement, column)); break;
                case SQLITE_FLOAT: as_number(); break;
                case SQLITE_TEXT: as_text_form(); break;
                default: as_hex(); break;
            }
            return;
    }
}

}  // namespace

void cell_to_json(json::Writer& out, sqlite3_stmt* statement, int column, std::string_view type) {
    write_cell(out, statement, column, declared_of(type));
}

std::expected<models::ExecOutcome, DbError> execute(Pool& pool, std::string_view sql, const Stop& stop) {
    auto lease = pool.acquire_until(Clock::now() + POOL_ACQUIRE_TIMEOUT, stop);
    if (!lease) {
        const auto& error = lease.error();
        return std::unexpected(DbError{"query failed: " + error.text, classify_driver_error(error)});
    }
    sqlite3* db = lease->db();
    OnStop interrupt(stop, [db] { sqlite3_interrupt(db); });
    BusyContext busy{&stop, Clock::now()};
    sqlite3_busy_handler(
        db,
        [](void* raw, int) -> int {
            auto* context = static_cast<BusyContext*>(raw);
            if (stop_requested(*context->stop)) return 0;
            if (Clock::now() - context->started >= kBusyTimeout) return 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            return 1;
        },
        &busy);
    struct BusyReset {
        sqlite3* db;
        ~BusyReset() { sqlite3_busy_handler(db, nullptr, nullptr); }
    } busy_reset{db};

    const std::size_t limit = reply_limit_bytes();
    auto failure = [&]() {
        return std::unexpected(DbError{"query failed: " + std::string(sqlite3_errmsg(db)), DbErrorClass::Other});
    };

    models::QueryResult result;
    bool have_columns = false;
    json::Writer writer(result.rows.json);
    const char* cursor = sql.data();
    const char* const end = sql.data() + sql.size();
    std::vector<Declared> types;
    while (cursor < end) {
        if (stop_requested(stop)) return std::unexpected(DbError{"query failed: interrupted", DbErrorClass::Other});
        sqlite3_stmt* statement = nullptr;
        const char* tail = nullptr;
        if (sqlite3_prepare_v2(db, cursor, static_cast<int>(end - cursor), &statement, &tail) != SQLITE_OK)
            return failure();
        cursor = tail;
        if (!statement) continue;  // white space or a comment
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } finalize{statement};
        const int count = sqlite3_column_count(statement);
        if (count > 0 && !have_columns) {
            // A query's column names are kept even when it returns no rows.
            have_columns = true;
            for (int c = 0; c < count; ++c) {
                const char* name = sqlite3_column_name(statement, c);
                result.columns.push_back(valid_utf8(name ? name : ""));
            }
        }
        types.clear();
        for (int c = 0; c < count; ++c) {
            const char* declared = sqlite3_column_decltype(statement, c);
            types.push_back(declared_of(type_name(declared)));
            // The first statement with columns names them; its declared types go with them.
            if (result.column_types.size() < result.columns.size())
                result.column_types.push_back(declared ? lower_ascii(declared) : std::string());
        }
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) return failure();
            // Grown ahead of the row, in big steps: see json::reserve_for_append.
            json::reserve_for_append(result.rows.json, kRowHeadroom);
            if (result.rows.count > 0) result.rows.json.push_back(',');
            writer.begin_array();
            for (int c = 0; c < count; ++c) write_cell(writer, statement, c, types[static_cast<std::size_t>(c)]);
            writer.end_array();
            ++result.rows.count;
            if (result.rows.json.size() > limit)
                return std::unexpected(DbError{"query failed: " + reply_too_large_text(limit), DbErrorClass::Other});
        }
    }
    models::ExecOutcome outcome;
    outcome.results.push_back(std::move(result));
    return outcome;
}

}  // namespace db::sqlite
