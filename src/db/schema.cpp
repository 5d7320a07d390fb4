// Reading a connection's tables and columns with one catalog query per engine, through the
// ordinary run (so it opens on demand and gets the one safe re-run).
#include <nlohmann/json.hpp>

#include "db/mod.hpp"
#include "db/schema_values.hpp"
#include "db/text.hpp"

namespace db {

std::string schema_sql(const models::ConnectionInfo& connection) {
    switch (connection.kind) {
        case models::DbKind::SqlServer:
            return "SELECT s.name AS schema_name, t.name AS table_name, c.name AS column_name, ty.name AS data_type, "
                   "c.is_nullable AS nullable FROM sys.tables t JOIN sys.schemas s ON s.schema_id = t.schema_id "
                   "JOIN sys.columns c ON c.object_id = t.object_id JOIN sys.types ty ON ty.user_type_id = "
                   "c.user_type_id ORDER BY s.name, t.name, c.column_id";
        case models::DbKind::Postgres:
            return "SELECT table_schema AS schema_name, table_name, column_name, data_type, (is_nullable = 'YES') "
                   "AS nullable FROM information_schema.columns WHERE table_schema NOT IN ('pg_catalog', "
                   "'information_schema') ORDER BY table_schema, table_name, ordinal_position";
        case models::DbKind::MySql: {
            std::string sql =
                "SELECT table_schema AS schema_name, table_name, column_name, data_type, (is_nullable = 'YES') AS "
                "nullable FROM information_schema.columns WHERE ";
            // The database name never enters the text: DATABASE() names it.
            sql += trim_ws(connection.database).empty()
                       ? "table_schema NOT IN ('information_schema', 'mysql', 'performance_schema', 'sys')"
                       : "table_schema = DATABASE()";
            sql += " ORDER BY table_schema, table_name, ordinal_position";
            return sql;
        }
        case models::DbKind::Sqlite:
            return "SELECT '' AS schema_name, m.name AS table_name, p.name AS column_name, p.type AS data_type, "
                   "(p.\"notnull\" = 0) AS nullable FROM sqlite_master AS m JOIN pragma_table_info(m.name) AS p "
                   "WHERE m.type IN ('table', 'view') AND m.name NOT LIKE 'sqlite_%' ORDER BY m.name, p.cid";
    }
    return {};
}

std::string as_str(const nlohmann::json& value) {
    if (value.is_null()) return {};
    if (value.is_string()) return value.get<std::string>();
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    return value.dump();
}

bool as_bool(const nlohmann::json& value) {
    if (value.is_boolean()) return value.get<bool>();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        return v <= static_cast<std::uint64_t>(INT64_MAX) && v != 0;  // above the signed range: false
    }
    if (value.is_number_integer()) return value.get<std::int64_t>() != 0;
    if (value.is_string()) {
        std::string text = value.get<std::string>();
        for (auto& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        return text == "1" || text == "yes" || text == "true";
    }
    return false;
}

std::vector<models::SchemaTable> schema_from_rows(const models::RowsJson& rows) {
    std::vector<models::SchemaTable> tables;
    const auto parsed = nlohmann::json::parse("[" + rows.json + "]", nullptr, false);
    if (!parsed.is_array()) return tables;
    for (const auto& row : parsed) {
        if (!row.is_array() || row.size() < 5) continue;
        models::SchemaColumn column{as_str(row[2]), as_str(row[3]), as_bool(row[4])};
        std::string schema_name = as_str(row[0]);
        std::string table_name = as_str(row[1]);
        models::SchemaTable* target = nullptr;
        if (!tables.empty() && tables.back().schema == schema_name && tables.back().name == table_name) {
            target = &tables.back();
        } else {
            for (auto& table : tables)
                if (table.schema == schema_name && table.name == table_name) {
                    target = &table;
                    break;
                }
        }
        if (!target) {
            tables.push_back(models::SchemaTable{std::move(schema_name), std::move(table_name), {}});
            target = &tables.back();
        }
        target->columns.push_back(std::move(column));
    }
    return tables;
}

std::expected<std::vector<models::SchemaTable>, std::string> schema(const std::shared_ptr<ConnManager>& manager,
                                                                    models::ConnectionInfo connection,
                                                                    const Stop& stop) {
    const std::string sql = schema_sql(connection);
    auto outcome = execute(manager, connection, sql, stop);
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (outcome->error) return std::unexpected(std::move(*outcome->error));
    if (outcome->results.empty()) return std::vector<models::SchemaTable>{};
    return schema_from_rows(outcome->results.front().rows);
}

}  // namespace db
