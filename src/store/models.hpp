#pragma once
// The records that the core and the page exchange and that the core keeps on disk, with their
// exact JSON forms: field order is key order, compact form for replies, pretty form for files.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/json_read.hpp"

namespace models {

enum class DbKind { SqlServer, Postgres, MySql, Sqlite };
enum class AuthMethod { Sql, AadInteractive };

std::string_view to_string(DbKind kind);        // "sqlserver", "postgres", "mysql", "sqlite"
std::string_view to_string(AuthMethod method);  // "sql", "aad_interactive"

struct ConnectionInfo {
    std::string id;
    std::string name;
    DbKind kind = DbKind::Postgres;
    std::string host;
    std::uint16_t port = 0;
    std::string database;
    std::string username;
    bool encrypt = false;
    AuthMethod auth_method = AuthMethod::Sql;
    std::string tenant_id;
    std::string client_id;
    std::optional<std::string> file_path;
    std::optional<std::string> color;
};

struct SaveConnectionRequest {
    std::optional<std::string> id;
    std::string name;
    DbKind kind = DbKind::Postgres;
    std::string host;
    std::optional<std::uint16_t> port;
    std::string database;
    std::string username;
    std::string password;
    bool encrypt = false;
    AuthMethod auth_method = AuthMethod::Sql;
    std::string tenant_id;
    std::string client_id;
    std::optional<std::string> file_path;
    std::optional<std::string> color;
};

struct Snippet {
    std::string id;
    std::string abbreviation;
    std::string description;
    std::string expansion;
};

struct SaveSnippetRequest {
    std::optional<std::string> id;
    std::string abbreviation;
    std::string description;
    std::string expansion;
};

// The rows of one result set, already serialised: `json` holds the rows as JSON arrays joined by
// ",", without the enclosing brackets, so cells are written once, straight from the engine.
struct RowsJson {
    std::string json;
    std::size_t count = 0;
};

struct QueryResult {
    std::vector<std::string> columns;
    // One lower-case type name per column, as the engine names it ("int8", "decimal", "nvarchar",
    // a SQLite column's declared type, "" where the engine gives none). Written only when it has
    // one name per column; a reader takes its absence as "unknown".
    std::vector<std::string> column_types;
    RowsJson rows;
    std::uint64_t duration_ms = 0;
    std::optional<std::uint64_t> rows_affected;
    std::vector<std::string> messages;
};

struct SchemaColumn {
    std::string name;
    std::string data_type;
    bool nullable = false;
};

struct SchemaTable {
    std::string schema;
    std::string name;
    std::vector<SchemaColumn> columns;
};

// Result sets already written as their JSON objects, joined by ",". A reply of many small sets
// keeps its finished sets so: as records each would cost several times its JSON. The run's
// duration is known only at its end, so each set's "duration_ms" value is left out and the
// offset where it goes is kept.
struct WrittenSets {
    std::string json;
    std::vector<std::size_t> holes;  // one a set
    std::uint64_t duration_ms = 0;   // what every written set carries
    std::size_t count() const { return holes.size(); }
    std::size_t held() const { return json.size() + holes.size() * sizeof(std::size_t); }
};

struct ExecOutcome {
    // The sets after `written` (all of them when nothing was written).
    std::vector<QueryResult> results;
    std::optional<std::string> error;
    WrittenSets written;
    std::size_t set_count() const { return written.count() + results.size(); }
    // The compact reply body of execute_query, e.g. {"results":[],"error":null}.
    static std::string body(ExecOutcome outcome);
    // The sets alone as a JSON array (the raw run's reply), e.g. [].
    static std::string sets_array(ExecOutcome outcome);
};

// An adapter holding more record sets than this writes them (see `pack`) before it adds one.
inline constexpr std::size_t kRecordSetsBeforePacking = 64;
// Moves every record set of `outcome` into its written sets, in order.
void pack(ExecOutcome& outcome);
// Adds `from`'s sets after `to`'s, packing `to` when it holds many record sets.
void append_sets(ExecOutcome& to, ExecOutcome from);

std::string default_tenant_id();      // "common"
std::string default_aad_client_id();  // the built-in public client identifier
std::string normalize_tenant_id(std::string_view tenant);
std::string normalize_client_id(std::string_view client);

// Readers: strict (repeated keys, exact types), object or array form; one error text on failure.
std::expected<std::vector<ConnectionInfo>, std::string> read_connections(std::string_view text);
std::expected<std::vector<Snippet>, std::string> read_snippets(std::string_view text);
std::expected<SaveConnectionRequest, std::string> read_save_connection_request(const nlohmann::json& value);
std::expected<SaveSnippetRequest, std::string> read_save_snippet_request(const nlohmann::json& value);
// The same from a tree that kept every member (json_read::parse_members), so that a key given
// twice is refused as the file readers refuse it.
std::expected<SaveConnectionRequest, std::string> read_save_connection_request(const json_read::Value& value);
std::expected<SaveSnippetRequest, std::string> read_save_snippet_request(const json_read::Value& value);

// Compact writers (command replies).
std::string to_json(const ConnectionInfo& value);
std::string to_json(const std::vector<ConnectionInfo>& values);
std::string to_json(const Snippet& value);
std::string to_json(const std::vector<Snippet>& values);
std::string to_json(const std::vector<QueryResult>& values);
std::string to_json(const std::vector<SchemaTable>& values);
void append_json(std::string& out, const QueryResult& value);

// Pretty writers (the files connections.json and snippets.json).
std::string to_pretty_json(const std::vector<ConnectionInfo>& values);
std::string to_pretty_json(const std::vector<Snippet>& values);

}  // namespace models
