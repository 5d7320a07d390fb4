#!/usr/bin/env python3
"""The database commands end to end through dunmarrow-invoke and the real Secret Service.

    invoke_e2e.py DUNMARROW_INVOKE SERVERS_BASE     (run inside scripts/with-keyring.sh)

SERVERS_BASE is the folder given to `db_servers.sh start-run`: this run's servers are in
SERVERS_BASE/ctest-<pid of the ctest above us> (or SERVERS_BASE/by-hand). Every table made here
carries this process's id and is dropped at the end, so runs one after another (or at the same
time) against the same servers never see each other's tables.

Saves a PostgreSQL, a MariaDB and a SQLite connection, opens them (tables come back), runs SQL
(cells come back), stops a long statement, refreshes a schema and tests wrong passwords.
"""
import json
import os
import sqlite3
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from servers_env import load_servers  # noqa: E402



invoke, base = sys.argv[1], sys.argv[2]
servers = load_servers(base)
failures = []
tag = f"p{os.getpid()}"
items, later = f"e2e_items_{tag}", f"e2e_later_{tag}"


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message, file=sys.stderr)


def single(cmd, args):
    done = subprocess.run([invoke, cmd, json.dumps(args)], capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise SystemExit(f"{cmd} failed: {done.stderr}")
    return json.loads(done.stdout)


def batch(lines):
    text = "\n".join(json.dumps(line) for line in lines) + "\n"
    done = subprocess.run([invoke, "--batch"], input=text, capture_output=True, text=True, timeout=120)
    if done.returncode != 0:
        raise SystemExit(f"batch failed: {done.stderr}")
    return [json.loads(line) for line in done.stdout.splitlines() if line.strip()]


def pg_admin(sql):
    done = subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(servers["PG_BIN"], "psql"), "-X", "-q",
                           "-At", "-v", "ON_ERROR_STOP=1", "-h", servers["PG_SOCK"], "-p", servers["PG_PORT"],
                           "-U", "postgres", "-d", "dm_test", "-c", sql],
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout.strip()


def my_admin(sql):
    done = subprocess.run(["mariadb", "--no-defaults", "-N", "-B", "-S", servers["MY_SOCK"], "-u", "root", "-e", sql],
                          capture_output=True, text=True, timeout=60, check=True)
    return done.stdout.strip()


def running(kind, marker):
    """How many statements containing marker the server runs for other sessions."""
    if kind == "pg":
        return int(pg_admin(f"SELECT count(*) FROM pg_stat_activity WHERE query LIKE '%{marker}%' "
                            "AND pid <> pg_backend_pid() AND state = 'active'"))
    return int(my_admin(f"SELECT count(*) FROM information_schema.processlist WHERE info LIKE '%{marker}%' "
                        "AND id <> CONNECTION_ID()"))


def wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return condition()


def q(conn_id, sql, **extra):
    line = {"cmd": "execute_query", "args": {"id": conn_id, "sql": sql}}
    line.update(extra)
    return line


tmp = tempfile.mkdtemp(prefix="dunmarrow-e2e-")
lite_path = os.path.join(tmp, "e2e.db")
db = sqlite3.connect(lite_path)
db.executescript("CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT, data BLOB);"
                 "INSERT INTO notes VALUES (1, 'hello', x'00ff');")
db.close()

common = {"host": "127.0.0.1", "database": "dm_test", "username": "dm_user", "password": "dm_pass"}
pg = single("save_connection", {"req": dict(common, name="pg e2e", kind="postgres", port=int(servers["PG_PORT"]))})["id"]
my = single("save_connection", {"req": dict(common, name="my e2e", kind="mysql", port=int(servers["MY_PORT"]))})["id"]
lite = single("save_connection", {"req": {"name": "lite e2e", "kind": "sqlite", "host": "", "database": "",
                                          "username": "", "password": "", "filePath": lite_path}})["id"]

replies = batch([
    q(pg, f"DROP TABLE IF EXISTS {items}"),
    q(pg, f"CREATE TABLE {items}(id int PRIMARY KEY, price numeric(12,2), seen timestamptz, doc jsonb)"),
    q(pg, f"INSERT INTO {items} VALUES (1, 9.99, '2024-05-01 10:00:00+02', '{{\"z\": 1, \"a\": 2}}')"),
    q(my, f"DROP TABLE IF EXISTS {items}"),
    q(my, f"CREATE TABLE {items}(id INT UNSIGNED PRIMARY KEY, price DECIMAL(12,2), flag TINYINT(1))"),
    q(my, f"INSERT INTO {items} VALUES (4294967295, 9.99, 1)"),
    {"cmd": "open_connection", "args": {"id": pg}},
    {"cmd": "open_connection", "args": {"id": my}},
    {"cmd": "open_connection", "args": {"id": lite}},
    q(pg, f"SELECT * FROM {items}"),
    q(my, f"SELECT * FROM {items}"),
    q(lite, "SELECT * FROM notes"),
])
for r in replies[:6]:
    check("ok" in r and r["ok"]["error"] is None, f"setup statement failed: {r}")
pg_tables, my_tables, lite_tables = (r.get("ok") for r in replies[6:9])
check(any(t["schema"] == "public" and t["name"] == items for t in pg_tables or []), f"pg tables: {pg_tables}")
check(any(t["schema"] == "dm_test" and t["name"] == items for t in my_tables or []), f"my tables: {my_tables}")
check(lite_tables == [{"schema": "", "name": "notes", "columns": [
    {"name": "id", "data_type": "INTEGER", "nullable": True},
    {"name": "body", "data_type": "TEXT", "nullable": True},
    {"name": "data", "data_type": "BLOB", "nullable": True}]}], f"sqlite tables: {lite_tables}")
pg_rows = replies[9]["ok"]["results"][0]
check(pg_rows["columns"] == ["id", "price", "seen", "doc"], f"pg columns: {pg_rows}")
check(pg_rows["rows"] == [[1, "9.99", "2024-05-01T08:00:00+00:00", '{"a": 2, "z": 1}']], f"pg rows: {pg_rows}")
check(pg_rows["column_types"] == ["int4", "numeric", "timestamptz", "jsonb"], f"pg types: {pg_rows}")
check(pg_rows["rows_affected"] is None and pg_rows["messages"] == [], f"pg set: {pg_rows}")
my_rows = replies[10]["ok"]["results"][0]
check(my_rows["rows"] == [[4294967295, "9.99", 1]], f"my rows: {my_rows}")
lite_rows = replies[11]["ok"]["results"][0]
check(lite_rows["rows"] == [[1, "hello", "0x00FF"]], f"sqlite rows: {lite_rows}")

# Stop of a long statement on each server engine, once the server runs it; SQLite refuses.
for kind, conn_id, sleep in (("pg", pg, "SELECT pg_sleep(30)"), ("my", my, "SELECT SLEEP(30)")):
    marker = f"stop_{tag}_{kind}"
    tool = subprocess.Popen([invoke, "--batch"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    tool.stdin.write(json.dumps(q(conn_id, f"{sleep} /*{marker}*/", **{"async": True, "id": "slow"})) + "\n")
    tool.stdin.flush()
    check(wait_until(lambda: running(kind, marker) > 0, 30), f"{kind}: the long statement never ran")
    stopped = time.monotonic()
    tool.stdin.write(json.dumps({"cmd": "cancel_query", "args": {"id": conn_id}}) + "\n")
    out, _ = tool.communicate(timeout=60)
    took = time.monotonic() - stopped
    replies = [json.loads(line) for line in out.splitlines() if line.strip()]
    by_id = {r.get("id"): r for r in replies}
    check(by_id.get("slow") == {"id": "slow", "err": "cancelled: query cancelled by user"}, f"stop: {replies}")
    check(by_id.get(None) == {"ok": None}, f"cancel reply: {replies}")
    check(took < 3, f"stop took {took:.1f} s")
    check(wait_until(lambda: running(kind, marker) == 0, 5), f"{kind}: the server still runs the statement")
replies = batch([{"cmd": "cancel_query", "args": {"id": lite}}])
check(replies == [{"err": "Cancelling a running query isn't supported for SQLite (in-process engine)."}],
      f"sqlite cancel: {replies}")

# refresh_schema reads again even while the cached schema is young.
replies = batch([
    {"cmd": "open_connection", "args": {"id": pg}},
    q(pg, f"CREATE TABLE {later}(x int)"),
    {"cmd": "open_connection", "args": {"id": pg}},
    {"cmd": "refresh_schema", "args": {"id": pg}},
    {"cmd": "open_connection", "args": {"id": pg}},
])
names = lambda r: {t["name"] for t in r.get("ok", [])}
check(later not in names(replies[2]), "open within 299 s reuses the cached schema")
check(later in names(replies[3]), f"refresh_schema re-reads: {replies[3]}")
check(later in names(replies[4]), "refresh_schema replaced the cached entry")
check(batch([{"cmd": "refresh_schema", "args": {"id": "nope"}}]) == [{"err": "unknown connection id: nope"}],
      "refresh of an unknown id")

# A wrong password fails at once with the client's text; the right one answers null.
for kind, port, prefix in (("postgres", servers["PG_PORT"], "PostgreSQL connect failed: "),
                           ("mysql", servers["MY_PORT"], "MySQL connect failed: ")):
    req = dict(common, name="t", kind=kind, port=int(port), password="wrong")
    started = time.monotonic()
    replies = batch([{"cmd": "test_connection_params", "args": {"req": req}}])
    took = time.monotonic() - started
    err = replies[0].get("err", "")
    check(err.startswith(prefix) and ("password authentication failed" in err or "Access denied" in err),
          f"wrong password: {replies}")
    check(took < 3, f"wrong password took {took:.1f} s")
    req["password"] = "dm_pass"
    check(batch([{"cmd": "test_connection_params", "args": {"req": req}}]) == [{"ok": None}], "right password")

# Closing forgets the connection; the next run opens it again.
replies = batch([{"cmd": "close_connection", "args": {"id": pg}}, q(pg, "SELECT 1 AS one")])
check(replies[0] == {"ok": None} and replies[1]["ok"]["results"][0]["rows"] == [[1]], f"close then run: {replies}")

# What this run made on the servers goes with it.
pg_admin(f"DROP TABLE IF EXISTS {items}; DROP TABLE IF EXISTS {later}")
my_admin(f"DROP TABLE IF EXISTS dm_test.{items}")

if failures:
    print(f"{len(failures)} check(s) failed", file=sys.stderr)
    sys.exit(1)
print("invoke end to end: all checks passed")
