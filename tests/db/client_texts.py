#!/usr/bin/env python3
"""Cell texts against each engine's own client, on this run's throwaway servers.

    client_texts.py DUNMARROW_INVOKE SERVERS_BASE     (run inside scripts/with-keyring.sh)

For PostgreSQL, MariaDB and SQLite a table of awkward values (decimals with their scale, NaN and
the infinities, a zone offset, JSON documents as written, BIT, dates before 1900, 38-digit
decimals, emoji, the text 'NULL' beside NULL, tabs, CR and LF) is read through
`dunmarrow-invoke execute_query` and through `psql -At`, `mariadb -B` and `sqlite3`; every cell's
text must be the client's. The reply's `column_types` are checked too. Tables carry this
process's id and are dropped at the end.
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers_env import load_servers  # noqa: E402

invoke, base = sys.argv[1], sys.argv[2]
servers = load_servers(base)
failures = []
table = f"client_texts_p{os.getpid()}"
NULL = object()  # a client's NULL, told apart from the text 'NULL' where the client can


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def single(cmd, args):
    done = subprocess.run([invoke, cmd, json.dumps(args)], capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"{cmd} failed: {done.stderr}")
    return done.stdout


def run_ours(conn_id, sql):
    """The first result set of the reply, its numbers kept as the text the core wrote."""
    reply = json.loads(single("execute_query", {"id": conn_id, "sql": sql}), parse_float=str, parse_int=str)
    check(reply["error"] is None, f"{sql}: {reply['error']}")
    return reply["results"][0]


def cell_text(value, engine):
    if value is None:
        return NULL
    if value is True or value is False:
        return ("t" if value else "f") if engine == "postgres" else str(int(value))
    return value  # strings, and numbers as their text


def compare(engine, columns, ours, theirs):
    check(len(ours) == len(theirs), f"{engine}: {len(ours)} rows, the client {len(theirs)}")
    for r, (mine, client) in enumerate(zip(ours, theirs)):
        for name, value, expected in zip(columns, mine, client):
            got = cell_text(value, engine)
            check(got == expected, f"{engine} row {r} column {name}: ours {got!r}, the client's {expected!r}")


# ---------------------------------------------------------------- PostgreSQL
pg_env = dict(os.environ, PGPASSWORD="dm_pass", PGOPTIONS="-c TimeZone=UTC -c DateStyle=ISO,MDY")
pg_client = ["psql", "-X", "-q", "-h", "127.0.0.1", "-p", servers["PG_PORT"], "-U", "dm_user", "-d", "dm_test"]


def psql(sql):
    done = subprocess.run(pg_client + ["-At", "-F", "\x1f", "-R", "\x1e", "-P", "null=\x01", "-c", sql],
                          capture_output=True, env=pg_env, timeout=60, check=True)
    records = done.stdout.decode("utf-8").rstrip("\n").split("\x1e")
    return [[NULL if f == "\x01" else f for f in record.split("\x1f")] for record in records if record != ""]


def psql_exec(sql):
    subprocess.run(pg_client + ["-v", "ON_ERROR_STOP=1", "-c", sql], env=pg_env, timeout=60, check=True,
                   capture_output=True)


pg_columns = {
    # name: (type, values)
    "n": ("numeric(10,2)", ["1.50", "3", "0.05", None]),
    "free": ("numeric", ["123456789012.345678900", "-0.0000000001", "0.0500", "12345678901234567890123456789012345678"]),
    "wide": ("numeric(38,10)", ["1234567890123456789012345678.0123456789", "0", "-1.5", "NaN"]),
    "special": ("numeric", ["NaN", "Infinity", "-Infinity", "10000"]),
    "f8": ("float8", ["NaN", "Infinity", "-Infinity", "1e100"]),
    "f4": ("float4", ["0.1", "-Infinity", "3.4e38", "-0"]),
    "tz": ("timetz", ["12:00:00+05:30", "23:59:59-03", "00:00:00+00", "10:15:30+14"]),
    "doc": ("json", ['{"b":1,"a":2}', '{"b": 1, "a": [1.50, 2e3]}', "null", '"t\\tx"']),
    "docb": ("jsonb", ['{"b":1,"aa":2,"a":123.4500}', "null", "[1, 2.50]", '"x"']),
    "d": ("date", ["1899-12-31", "0044-03-15 BC", "1000-01-01", "2024-02-29"]),
    "ts": ("timestamp", ["1850-06-01 12:00:00", "1899-12-31 23:59:59", "0044-03-15 10:00:00 BC", "2024-01-01 00:00:00"]),
    "t": ("text", ["emoji \U0001F600 \u00e9", "NULL", "tab\there", "cr\rlf\nboth\r\n"]),
    "i8": ("int8", ["9223372036854775807", "-9223372036854775808", "9007199254740993", "0"]),
}
rows = len(next(iter(pg_columns.values()))[1])


def pg_literal(v):
    return "NULL" if v is None else "'" + v.replace("'", "''") + "'"


psql_exec(f"DROP TABLE IF EXISTS {table}; CREATE TABLE {table} (k int, "
          + ", ".join(f"{name} {ty}" for name, (ty, _) in pg_columns.items()) + ")")
for r in range(rows):
    psql_exec(f"INSERT INTO {table} VALUES ({r}, "
              + ", ".join(f"{pg_literal(values[r])}::{ty}" for ty, values in pg_columns.values()) + ")")
psql_exec(f"INSERT INTO {table} (k, t) VALUES ({rows}, NULL)")

pg = json.loads(single("save_connection", {"req": {"name": "pg texts", "kind": "postgres", "host": "127.0.0.1",
                                                  "port": int(servers["PG_PORT"]), "database": "dm_test",
                                                  "username": "dm_user", "password": "dm_pass"}}))["id"]
pg_select = f"SELECT {', '.join(pg_columns)} FROM {table} ORDER BY k"
pg_set = run_ours(pg, pg_select)
compare("postgres", pg_set["columns"], pg_set["rows"], psql(pg_select))
check(pg_set.get("column_types") == ["numeric", "numeric", "numeric", "numeric", "float8", "float4", "timetz", "json",
                                     "jsonb", "date", "timestamp", "text", "int8"],
      f"postgres column_types: {pg_set.get('column_types')}")
# The text 'NULL' is a string, NULL is null, and a JSON null is the document "null", not NULL.
check(pg_set["rows"][1][11] == "NULL" and pg_set["rows"][4][11] is None, f"postgres NULL: {pg_set['rows']}")
check(pg_set["rows"][2][7] == "null" and pg_set["rows"][4][7] is None, f"postgres JSON null: {pg_set['rows']}")
psql_exec(f"DROP TABLE IF EXISTS {table}")

# ---------------------------------------------------------------- MariaDB
my_client = ["mariadb", "--no-defaults", "--default-character-set=utf8mb4", "-h", "127.0.0.1", "-P", servers["MY_PORT"], "-u", "dm_user",
             "-pdm_pass", "dm_test"]
BATCH_ESCAPES = {"0": "\0", "n": "\n", "t": "\t", "\\": "\\", "b": "\b", "r": "\r", "Z": "\x1a"}


def unescape(field):
    out, i = [], 0
    while i < len(field):
        if field[i] == "\\" and i + 1 < len(field) and field[i + 1] in BATCH_ESCAPES:
            out.append(BATCH_ESCAPES[field[i + 1]])
            i += 2
        else:
            out.append(field[i])
            i += 1
    return "".join(out)


def mariadb(sql):
    """`mariadb -B` rows; NULL and the text 'NULL' both print NULL there, so both read as NULL."""
    done = subprocess.run(my_client + ["-B", "-N", "-e", sql], capture_output=True, timeout=60, check=True)
    lines = done.stdout.decode("utf-8").split("\n")
    return [[NULL if f == "NULL" else unescape(f) for f in line.split("\t")] for line in lines if line != ""]


def my_exec(sql):
    done = subprocess.run(my_client + ["-e", sql], timeout=60, capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"mariadb failed: {done.stderr}")


my_exec(f"DROP TABLE IF EXISTS {table}; CREATE TABLE {table} (k INT, bits BIT(8), one BIT(1), d12 DECIMAL(12,10), "
        "d38 DECIMAL(38,10), d65 DECIMAL(65,0), fl FLOAT, db DOUBLE, doc JSON, dt DATE, dtt DATETIME, t TEXT, "
        "bu BIGINT UNSIGNED) DEFAULT CHARSET=utf8mb4")
my_exec(f"INSERT INTO {table} VALUES "
        "(0, b'10100101', b'1', 0, 1234567890123456789012345678.0123456789, "
        "99999999999999999999999999999999999999999999999999999999999999999, 0.1, 1e100, "
        "'{\"b\": 1, \"a\": 123.4500}', '1899-12-31', '1850-06-01 12:00:00', 'emoji \U0001F600 \u00e9', "
        "18446744073709551615),"
        "(1, b'0', b'0', -0.0000000001, -1.5, 0, -3.40282e38, -0.5, 'null', '1000-01-01', '0999-12-31 23:59:59', "
        "'tab\\there', 0),"
        "(2, NULL, NULL, 12.5, 0, 1, 1e-5, 2.2250738585072014e-308, '[1, 2.50, \"x\"]', NULL, NULL, "
        "'cr\\rlf\\nboth\\r\\n', NULL),"
        "(3, b'11111111', b'1', 0.0000000001, NULL, NULL, NULL, NULL, NULL, NULL, NULL, 'NULL', NULL)")
my = json.loads(single("save_connection", {"req": {"name": "my texts", "kind": "mysql", "host": "127.0.0.1",
                                                  "port": int(servers["MY_PORT"]), "database": "dm_test",
                                                  "username": "dm_user", "password": "dm_pass"}}))["id"]
my_names = "bits, one, d12, d38, d65, fl, db, doc, dt, dtt, t, bu"
my_set = run_ours(my, f"SELECT {my_names} FROM {table} ORDER BY k")
# The client prints BIT as its raw bytes; the value it stands for is what b+0 prints.
theirs = mariadb(f"SELECT bits+0, one+0, {my_names.split(', ', 2)[2]} FROM {table} ORDER BY k")
ours = [[None if v == "NULL" and my_set["columns"][c] == "t" else v for c, v in enumerate(row)]
        for row in my_set["rows"]]
compare("mariadb", my_set["columns"], ours, theirs)
check(my_set.get("column_types") == ["bit", "bit", "decimal", "decimal", "decimal", "float", "double", "json", "date",
                                     "datetime", "text", "bigint"], f"mariadb column_types: {my_set.get('column_types')}")
check(my_set["rows"][3][10] == "NULL" and my_set["rows"][2][0] is None, f"mariadb NULL: {my_set['rows']}")
check(my_set["rows"][1][7] == "null" and my_set["rows"][3][7] is None, f"mariadb JSON null: {my_set['rows']}")
my_exec(f"DROP TABLE IF EXISTS {table}")

# ---------------------------------------------------------------- SQLite
tmp = tempfile.mkdtemp(prefix="dunmarrow-texts-")
lite_path = os.path.join(tmp, "texts.db")
db = sqlite3.connect(lite_path)
db.execute("CREATE TABLE v (k INTEGER, i INTEGER, r REAL, n NUMERIC(38,10), t TEXT, d DATE, j JSON, x)")
db.executemany("INSERT INTO v VALUES (?, ?, ?, ?, ?, ?, ?, ?)", [
    (0, 9223372036854775807, 0.1, "1.50", "emoji \U0001F600 \u00e9", "1899-12-31", '{"b": 1, "a": 123.4500}', 100.0),
    (1, -9223372036854775808, 1e100, "12345678901234567890123456789012345678", "NULL", "0044-03-15", "null", 2.5),
    (2, 0, 100.0, "0.05", "tab\there", "1000-01-01", "[1, 2.50]", 1e-5),
    (3, None, -0.5, None, "cr\rlf\nboth\r\n", None, None, 0.25),
    (4, 1, 123456789012345.0, "3.00", None, "2024-02-29 10:00:00", "x", None),
])
db.commit()
db.close()
lite = json.loads(single("save_connection", {"req": {"name": "lite texts", "kind": "sqlite", "host": "",
                                                    "database": "", "username": "", "password": "",
                                                    "filePath": lite_path}}))["id"]
lite_select = "SELECT i, r, n, t, d, j, x FROM v ORDER BY k"
lite_set = run_ours(lite, lite_select)
done = subprocess.run(["sqlite3", "-list", "-separator", "\x1f", "-newline", "\x1e", "-nullvalue", "\x01", lite_path,
                       lite_select], capture_output=True, timeout=60, check=True)
theirs = [[NULL if f == "\x01" else f for f in record.split("\x1f")]
          for record in done.stdout.decode("utf-8").split("\x1e") if record != ""]
# A REAL the shell's 15 digits cannot give back exactly is shown exactly: the 38-digit NUMERIC.
check(lite_set["rows"][1][2] == "1.2345678901234568e+37" and theirs[1][2] == "1.23456789012346e+37",
      f"sqlite 38 digits: ours {lite_set['rows'][1][2]!r}, the shell's {theirs[1][2]!r}")
theirs[1][2] = lite_set["rows"][1][2]
compare("sqlite", lite_set["columns"], lite_set["rows"], theirs)
check(lite_set.get("column_types") == ["integer", "real", "numeric(38,10)", "text", "date", "json", ""],
      f"sqlite column_types: {lite_set.get('column_types')}")
check(lite_set["rows"][1][3] == "NULL" and lite_set["rows"][4][3] is None, f"sqlite NULL: {lite_set['rows']}")

if failures:
    print(f"{len(failures)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("client texts: every cell as the engine's own client shows it")
