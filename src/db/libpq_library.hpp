// libpq, loaded when a PostgreSQL connection is first opened rather than at program start.
//
// libpq brings some twenty libraries of its own (LDAP, Kerberos, SASL, GnuTLS); mapping and
// relocating them costs every start of the program about 10 ms, a run on MySQL or SQLite
// included. The core calls libpq's functions by their usual names: libpq_library.cpp defines
// each of them as a forward into the library once it is loaded.
#pragma once

#include <expected>
#include <string>

namespace db::libpq {

// Loads libpq (once per process). Every use of libpq starts from a connection, so opening one
// calls this first; its failure is the text the open fails with.
std::expected<void, std::string> load();

}  // namespace db::libpq
