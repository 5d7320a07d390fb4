#pragma once
// Placeholder: the connection manager of the database layer (at most one open engine handle per
// connection id). The database layer replaces this file.
namespace db {
class ConnManager {};
}  // namespace db
