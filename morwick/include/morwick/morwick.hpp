#pragma once
// A TDS 7.4 client for SQL Server and Azure SQL.
#include "morwick/client.hpp"
#include "morwick/config.hpp"
#include "morwick/error.hpp"
#include "morwick/from_sql.hpp"
#include "morwick/query.hpp"
#include "morwick/types.hpp"
#include "morwick/version.hpp"
