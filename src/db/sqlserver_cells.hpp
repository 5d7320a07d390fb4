#pragma once
// The SQL Server adapter's conversions of one reply: result sets from the wire client's item
// stream, and one cell as a JSON value.
#include <expected>
#include <vector>

#include "db/errors.hpp"
#include "base/json_writer.hpp"
#include "store/models.hpp"
#include "morwick/query.hpp"

namespace db::sqlserver {

// Drains the stream into result sets: messages and "(N rows affected)" attached to the set
// they follow, rows converted as they arrive; past a few sets the finished ones are kept
// written (models::pack). A stream error fails the whole reply.
std::expected<models::ExecOutcome, DbError> collect_sets(morwick::QueryStream& stream);
// Cell i of the row as JSON, chosen by the column's type; NULL and unreadable cells are null.
void cell_to_json(json::Writer& out, const morwick::Row& row, std::size_t i, morwick::ColumnType type);
void xml_cell_value(json::Writer& out, const morwick::ColumnData* cell);

}  // namespace db::sqlserver
